// One call across a method channel from the application's side to the
// runner's handler and its answer back, beside the same two hops as queued
// Qt calls with no encoding in between.

#include <QApplication>
#include <QObject>
#include <memory>
#include <optional>

#include "bench/bench_figures.h"
#include "bridge/channel_names.h"
#include "bridge/engine.h"
#include "bridge/method_channel.h"

namespace tarnwick::bench {
namespace {

using namespace tarnwick::bridge;

void BM_ChannelRoundTrip(benchmark::State& state) {
  Engine engine;
  MethodChannel host(engine.hostMessenger(), kVpnChannel);
  MethodChannel app(engine.appMessenger(), kVpnChannel);
  host.setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    result->success(EncodableMap{{"echo", call.arguments}});
  });
  const EncodableValue args = EncodableMap{{"tag", "节点 1"}, {"n", std::int64_t{42}}};
  for (auto _ : state) {
    bool answered = false;
    app.invokeMethod("switchNode", args, [&](const MethodReply&) { answered = true; });
    while (!answered) QCoreApplication::processEvents();
  }
}

void BM_QueuedCallFloor(benchmark::State& state) {
  QObject there;
  QObject back;
  for (auto _ : state) {
    bool answered = false;
    QMetaObject::invokeMethod(
        &there,
        [&] { QMetaObject::invokeMethod(&back, [&] { answered = true; }, Qt::QueuedConnection); },
        Qt::QueuedConnection);
    while (!answered) QCoreApplication::processEvents();
  }
}

BENCHMARK(BM_ChannelRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueuedCallFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnwick::bench

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  return tarnwick::bench::RunWithFigures(
      argc, argv, {{"BM_ChannelRoundTrip", "BM_QueuedCallFloor", 0, "no goal set; two hops each"}});
}
