/*
 * Keeps one process-wide record of the local clock's error, fed from two sides. Date headers fill
 * in a rough value until a measurement is stored; from then on they are ignored. Only a
 * measurement sets the two start times, so clockSkewIsStale() reports a skew from a header as
 * stale.
 */
#include "app/net/clock_skew.h"

#include <cstdlib>
#include <limits>

#include "app/async/current_scheduler.h"
#include "app/net/http_date.h"

namespace tarnwick::app {

namespace {

constexpr qint64 kStaleAfterMs = 600'000;
constexpr qint64 kWallDriftMs = 5'000;

struct SkewRecord {
  std::optional<int> seconds;
  std::optional<QString> source;
  std::optional<qint64> measuredAtWallMs;
  // The stopwatch: steady-clock start of the last measurement, when running.
  std::optional<qint64> monoStartMs;
};

// Created on first use and shared without a lock, so callers must not use it from several threads
// at once.
SkewRecord& record() {
  static SkewRecord r;
  return r;
}

const QString kNtp = QStringLiteral("ntp");

}  // namespace

std::optional<int> clockSkewSeconds() { return record().seconds; }
std::optional<QString> clockSkewSource() { return record().source; }
std::optional<qint64> clockSkewMeasuredAt() { return record().measuredAtWallMs; }

void recordClockSkewFromDate(const std::optional<QString>& date) {
  auto& r = record();
  // Holds even when the measurement has gone stale; only a new measurement or a reset changes the
  // value then.
  if (!date || date->isEmpty() || r.source == kNtp) return;
  const auto serverMs = parseHttpDate(*date);
  if (!serverMs) return;
  // Truncated toward zero, as integer division does.
  const qint64 seconds = (scheduler().wallMs() - *serverMs) / 1000;
  // A date that far off is garbage; narrowing it would wrap into a skew
  // that looks plausible.
  if (seconds < std::numeric_limits<int>::min() || seconds > std::numeric_limits<int>::max()) {
    return;
  }
  r.seconds = static_cast<int>(seconds);
  r.source = QStringLiteral("http");
}

void recordClockSkewFromCheck(int seconds) {
  auto& r = record();
  r.seconds = seconds;
  r.source = kNtp;
  // Both clocks are read at the same moment, so that later differences between them show a changed
  // wall clock.
  r.measuredAtWallMs = scheduler().wallMs();
  r.monoStartMs = scheduler().steadyMs();
}

bool clockSkewIsStale() {
  const auto& r = record();
  if (!r.seconds || !r.measuredAtWallMs || !r.monoStartMs) return true;
  const qint64 monoElapsed = scheduler().steadyMs() - *r.monoStartMs;
  const qint64 wallElapsed = scheduler().wallMs() - *r.measuredAtWallMs;
  // Setting the wall clock 60 s forward right after a measurement gives 60,000 against 0, so the
  // old skew no longer applies. A drift of exactly 5,000 ms still passes.
  if (std::abs(wallElapsed - monoElapsed) > kWallDriftMs) return true;
  return monoElapsed >= kStaleAfterMs;
}

qint64 clockCorrectionMs() {
  const auto seconds = record().seconds;
  // The long long factor keeps the product out of int range trouble; a skew of -7 gives +7000.
  return seconds ? -1000LL * *seconds : 0;
}

void resetClockSkewForTesting() { record() = SkewRecord{}; }

}  // namespace tarnwick::app
