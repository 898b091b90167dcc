// What the proxy core answers: the traffic counters of its controller and
// the lines of its latency test. A body or line reads the same however its
// JSON is laid out (here: compacted by a second reader); a result names a
// server and carries a delay, a closing line no server; and the rates made
// from the counters of a body are never negative or absurd: each is the
// growth of its counter per second, exactly as wide integers give it, and
// there is none when a counter went down or its growth cannot be counted.

#include <limits>
#include <optional>

#include "app/base/json_text.h"
#include "app/connection/core_controller_client.h"
#include "app/connection/core_latency_line.h"
#include "app/connection/fast_tick.h"
#include "fuzz/fuzz_target.h"

using namespace tarnwick::app;

namespace {

// The rates a reading should give after `before`, `elapsedMs` later, in
// 128-bit arithmetic: nothing for no time passed, a counter that went down,
// or a growth that cannot be counted in 64 bits.
std::optional<TrafficRateMeter::Rates> expectedRates(const CtlTraffic& before,
                                                     const CtlTraffic& now, qint64 elapsedMs) {
  if (elapsedMs <= 0) return std::nullopt;
  const auto rate = [elapsedMs](qint64 total, qint64 previous) -> std::optional<qint64> {
    const __int128 grown = __int128(total) - previous;
    if (grown < 0) return std::nullopt;
    const __int128 scaled = grown * 1000;
    if (scaled > std::numeric_limits<qint64>::max()) return std::nullopt;
    return qint64(scaled / elapsedMs);
  };
  const auto up = rate(now.upTotal, before.upTotal);
  const auto down = rate(now.downTotal, before.downTotal);
  if (!up || !down) return std::nullopt;
  return TrafficRateMeter::Rates{*up, *down};
}

bool operator==(const CoreLatencyLine& a, const CoreLatencyLine& b) {
  return a.kind == b.kind && a.error == b.error && a.tag == b.tag && a.delay == b.delay &&
         a.reason == b.reason && a.total == b.total && a.timedOut == b.timedOut;
}

}  // namespace

TARNWICK_FUZZ_ENTRY {
  const QByteArray bytes = tarnwick::fuzz::byteArrayOf(data, size);
  const QString text = tarnwick::fuzz::textOf(data, size);
  const auto json = json_text::parse(text);

  const std::optional<CtlTraffic> traffic = readCtlTraffic(bytes);
  if (traffic) {
    const auto body = nlohmann::ordered_json::parse(bytes.constBegin(), bytes.constEnd(), nullptr,
                                                     false);
    FUZZ_CHECK(body.is_object());
    FUZZ_CHECK(readCtlTraffic(json_text::compact(body).toUtf8()) == traffic);
    // Readings of the body's counters and of figures made from them, at
    // times a second, a millisecond, no time and a long time apart.
    const CtlTraffic t = *traffic;
    const struct {
      CtlTraffic counters;
      qint64 atMs;
    } readings[] = {
        {{0, 0}, 0},
        {t, 1000},
        {{-(t.downTotal / 2), t.upTotal / 3}, 1001},
        {{t.downTotal, t.upTotal}, 2001},
        {{t.downTotal, t.upTotal}, 2001},
        {{t.upTotal / 2, t.downTotal / 2}, 3001},
        {t, std::numeric_limits<qint64>::max() / 2},
    };
    TrafficRateMeter meter;
    const CtlTraffic* before = nullptr;
    qint64 beforeAt = 0;
    for (const auto& r : readings) {
      const auto rates = meter.add(r.counters.upTotal, r.counters.downTotal, r.atMs);
      if (before == nullptr) {
        FUZZ_CHECK(!rates);
      } else {
        FUZZ_CHECK(rates == expectedRates(*before, r.counters, r.atMs - beforeAt));
        if (rates) FUZZ_CHECK(rates->up >= 0 && rates->down >= 0);
      }
      before = &r.counters;
      beforeAt = r.atMs;
    }
  }

  const CoreLatencyLine line = readCoreLatencyLine(text);
  if (line.kind == CoreLatencyLine::Kind::result) FUZZ_CHECK(!line.tag.isEmpty());
  if (line.kind != CoreLatencyLine::Kind::result) FUZZ_CHECK(line.tag.isEmpty());
  if (line.kind == CoreLatencyLine::Kind::ignored) FUZZ_CHECK(line.error.isEmpty());
  if (json) FUZZ_CHECK(readCoreLatencyLine(json_text::compact(*json)) == line);
  return 0;
}
