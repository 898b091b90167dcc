// The latency cache is read back from the preference file at start. Only
// results of servers in the current list, of the same machine and inside the
// time window come back; a failed result reads as -1 and no delay as less;
// a round time comes back only with results and inside the window.

#include "app/connection/latency_cache.h"
#include "fuzz/fuzz_target.h"

using namespace tarnwick::app;

namespace {

constexpr qint64 kNowMs = 1'749'988'800'000;
constexpr qint64 kOldestMs = kNowMs - 1'800'000;
constexpr qint64 kNewestMs = kNowMs + 60'000;

bool inWindow(qint64 at) { return at >= kOldestMs && at <= kNewestMs; }

}  // namespace

TARNWICK_FUZZ_ENTRY {
  static const QMap<QString, QString> fps = {
      {QStringLiteral("A"), QStringLiteral("0123456789abcdef01234567")},
      {QStringLiteral("B"), QStringLiteral("89abcdef0123456789abcdef")},
      {QStringLiteral("香港 01"), QStringLiteral("fedcba9876543210fedcba98")},
  };
  const auto parsed = parseLatencyCache(tarnwick::fuzz::textOf(data, size), fps, kNowMs);
  if (!parsed) return 0;
  FUZZ_CHECK(parsed->delays.keys() == parsed->measuredAt.keys());
  for (auto it = parsed->delays.cbegin(); it != parsed->delays.cend(); ++it) {
    FUZZ_CHECK(fps.contains(it.key()));
    FUZZ_CHECK(it.value() >= -1);
    FUZZ_CHECK(inWindow(parsed->measuredAt.value(it.key())));
  }
  if (parsed->roundAt) {
    FUZZ_CHECK(!parsed->delays.isEmpty());
    FUZZ_CHECK(inWindow(*parsed->roundAt));
  }
  return 0;
}
