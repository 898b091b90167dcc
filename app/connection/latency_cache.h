#pragma once

// The persisted latency cache: the results of the last round (and later
// retests) as one JSON text in the secure preference "latency_cache", so
// that a restart within half an hour shows them again.
//
//   {"v": 1, "roundAt": 1750000000000 | null,
//    "e": {"<tag>": [<delay ms, -1 failed>, <measured at, epoch ms>, "<machine fp>"]}}
//
// A stored result counts only for the same machine: the fingerprint of the
// server's connection key must match what the current list gives the tag,
// so a name that now points at another machine brings nothing back.
// Reading and writing it, and the expiry of results in memory, are steps of
// LatencyRound (latency_cache.cpp).

#include <QMap>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace tarnwick::app {

namespace latency_cache {
inline constexpr int kVersion = 1;
// A stored result is valid from 30 minutes before now to 60 s after it.
inline constexpr qint64 kMaxAgeMs = 1'800'000;
inline constexpr qint64 kFutureSlackMs = 60'000;
// When a result in memory expires, the ones older than this go with it.
inline constexpr qint64 kPruneCutAgeMs = kMaxAgeMs - 120'000;
}  // namespace latency_cache

struct ParsedLatencyCache {
  QMap<QString, int> delays;
  QMap<QString, qint64> measuredAt;
  std::optional<qint64> roundAt;
};

// The first 24 lower-case hexadecimal digits of the SHA-256 of the
// connection key's UTF-8 bytes.
QString machineFp(const QString& connKey);

// Reads a cache text against the current list (tag -> machine fingerprint)
// at `nowMs`; nothing when it is not a version-1 cache. Entries of another
// machine, of a tag the list does not hold, of malformed shape or outside
// the time window are left out.
std::optional<ParsedLatencyCache> parseLatencyCache(const QString& text,
                                                    const QMap<QString, QString>& tagFps,
                                                    qint64 nowMs);

}  // namespace tarnwick::app
