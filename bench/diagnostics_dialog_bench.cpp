// Opening the diagnostics report as the user does, through the channel to
// the runner, with a full core log (524,288 characters of connection lines,
// what the report keeps of it): the longest time the main thread stays busy
// in one go from the press until the dialog shows the whole report, each
// step painted before the next. The floor is the same with a core log of one
// line. The goal is absolute: no step over 16 ms (one frame); the scrub runs
// on a worker thread and the report goes into its view a piece at a time.
//
// A step is read on the main thread's own CPU clock, which the machine's
// load disturbs least, and on the wall clock beside it (a counter).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QThread>
#include <algorithm>

#include "app/async/spawn.h"
#include "app/connection/vpn_bridge.h"
#include "app/testing/fake_vpn_host.h"
#include "app/ui/diagnostics_dialog.h"
#include "app/ui/overlay_routes.h"
#include "bench/widget_bench_main.h"
#include "bridge/engine.h"
#include "testing/temp_home.h"

namespace tarnwick::bench {
namespace {

constexpr qsizetype kCoreLog = 524'288;
constexpr double kFrameMs = 16;

QString ConnectionLines(qsizetype length) {
  QString text;
  for (int i = 0; text.size() < length; ++i) {
    text += QStringLiteral("time=\"2026-12-17T03:%1:%2Z\" level=info msg=\"[TCP] "
                           "127.0.0.1:%3 --> www.site%4.com:443 match Match using proxy\"\n")
                .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                .arg(i % 60, 2, 10, QLatin1Char('0'))
                .arg(40001 + i % 20000)
                .arg(i % 97);
  }
  text.truncate(text.lastIndexOf(u'\n', length - 1) + 1);
  return text;
}

// Opens the report over a page with `coreLog` as the runner's answer and
// keeps the longest main-thread step until the whole report is in view.
void BM_OpenReport(benchmark::State& state) {
  const QString coreLog =
      state.range(0) == 0 ? QStringLiteral("one line of core log\n") : ConnectionLines(kCoreLog);
  double longestWallMs = 0;
  for (auto _ : state) {
    tarnwick::testing::TempHome home;
    bridge::Engine engine;
    app::FakeVpnHost runner(engine);
    app::VpnBridge vpn(engine.appMessenger());
    runner.script("neLog", app::ScriptedAnswer::value(coreLog.toStdString()));
    app::RootPageStack stack;
    stack.resize(1000, 800);
    stack.setPage(new QWidget);
    stack.show();
    QApplication::processEvents();

    double longestCpuMs = 0;
    const auto step = [&](auto work) {
      QElapsedTimer took;
      took.start();
      const double cpuStart = ThreadCpuNs();
      work();
      QApplication::processEvents();
      longestCpuMs = std::max(longestCpuMs, (ThreadCpuNs() - cpuStart) / 1e6);
      longestWallMs = std::max(longestWallMs, static_cast<double>(took.nsecsElapsed()) / 1e6);
    };
    step([&] {
      app::spawn(app::DiagnosticsDialog::show(stack.page(), vpn, [](const QString&) { return true; }),
                 "bench");
    });
    QElapsedTimer waiting;
    waiting.start();
    const auto shown = [&] {
      auto* view = stack.top() ? stack.top()->findChild<QPlainTextEdit*>(
                                     QString::fromLatin1(app::DiagnosticsDialog::kReportName))
                               : nullptr;
      // The report ends with the log file's section: a header, then one line.
      return view && view->document()->lastBlock().previous().text() ==
                         QStringLiteral("==== 完整日志文件 ====");
    };
    while (!shown() && waiting.elapsed() < 20'000) {
      QThread::msleep(1);
      step([] {});
    }
    if (!shown()) {
      state.SkipWithError("the report did not show");
      break;
    }
    state.SetIterationTime(longestCpuMs / 1e3);
    for (app::OverlayRoute* route : stack.routes()) route->remove();
    QApplication::processEvents();
    // The closed routes delete themselves back in the event loop, which
    // processEvents() is not: delivered as the running program's loop does.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  state.counters["longest_wall_ms"] = longestWallMs;
}
BENCHMARK(BM_OpenReport)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(
    benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick::bench

int main(int argc, char** argv) {
  using namespace tarnwick::bench;
  return RunWidgetBench(
      argc, argv,
      {{"BM_OpenReport/1", "BM_OpenReport/0", 0,
        "longest main-thread step; no ratio goal, under 16 ms"}},
      [](const FigureReporter& reporter) {
        PrintTimeGoal(reporter, "BM_OpenReport/1", "step (the longest of an open)", kFrameMs);
      });
}
