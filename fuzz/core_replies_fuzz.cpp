// What the proxy core answers: the traffic counters of its controller and
// the lines of its latency test. A body or line reads the same however its
// JSON is laid out (here: compacted by a second reader); a result names a
// server and carries a delay, a closing line no server; and the counters of
// a body are whole numbers that the rate arithmetic takes without fault.

#include "app/base/json_text.h"
#include "app/connection/core_controller_client.h"
#include "app/connection/core_latency_line.h"
#include "app/connection/fast_tick.h"
#include "fuzz/fuzz_target.h"

using namespace tarnwick::app;

namespace {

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
    TrafficRateMeter meter;
    meter.add(0, 0, 0);
    meter.add(traffic->upTotal, traffic->downTotal, 1000);
    meter.add(-(traffic->downTotal / 2), traffic->upTotal / 3, 1001);
    meter.add(traffic->downTotal, traffic->upTotal, 2001);
  }

  const CoreLatencyLine line = readCoreLatencyLine(text);
  if (line.kind == CoreLatencyLine::Kind::result) FUZZ_CHECK(!line.tag.isEmpty());
  if (line.kind != CoreLatencyLine::Kind::result) FUZZ_CHECK(line.tag.isEmpty());
  if (line.kind == CoreLatencyLine::Kind::ignored) FUZZ_CHECK(line.error.isEmpty());
  if (json) FUZZ_CHECK(readCoreLatencyLine(json_text::compact(*json)) == line);
  return 0;
}
