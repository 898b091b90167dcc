#pragma once

// The panel's proof of work: a challenge from "auth/challenge", the search
// for the number whose hash matches it, and the header that carries the
// solution ("X-VX-Pow").
//
// The search runs off the UI thread: solvePowInBackground starts a worker
// thread for one challenge (onWorker) and the UI thread awaits its number
// without blocking.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

namespace tarnwick::app {

struct PowChallenge {
  static constexpr char kHeader[] = "X-VX-Pow";
  static constexpr qint64 kMaxNumber = 5'000'000;
  static constexpr std::chrono::seconds kSearchLimit{10};

  QString algorithm;  // as received; "SHA-256" in any letter case
  QString challenge;  // 64 lower-case hexadecimal digits
  qint64 maxnumber = 0;
  QString salt;       // 1 to 256 characters
  QString signature;  // as received; 64 hexadecimal digits

  // The data of an "auth/challenge" reply; nothing unless every rule holds.
  // A bound above kMaxNumber is lowered to it.
  static std::optional<PowChallenge> fromJson(const nlohmann::ordered_json& data);

  // The header value for a found number: base64 of the compact JSON
  // {"algorithm","challenge","number","salt","signature"}.
  QString header(qint64 number) const;
};

// Searches 0..maxnumber for the number n whose SHA-256 of salt followed by
// n in decimal is the challenge. Gives up after `limit` (the clock is read
// every 4096 tries). Runs on the calling thread.
std::optional<qint64> solvePow(const PowChallenge& challenge,
                               std::chrono::nanoseconds limit = PowChallenge::kSearchLimit);

// solvePow on a worker thread of its own, awaited without blocking. The
// worker gets the challenge by value and hands back only the number.
QCoro::Task<std::optional<qint64>> solvePowInBackground(
    PowChallenge challenge, std::chrono::nanoseconds limit = PowChallenge::kSearchLimit);

}  // namespace tarnwick::app
