// Opening the diagnostics report as the user does, through the channel to
// the runner, in a 600x700 window with the application's faces, then
// scrolling it and resizing the window: the longest time the main thread
// stays busy in one go, each step painted before the next. The steps: from
// the press until the dialog shows the whole report; the scroll bar dragged
// to the middle, three wheel notches there, to the end, a notch back, to a
// quarter and to the top; the window narrowed from 480 to 300 px wide and
// widened again, 30 px a step (the dialog is 420 px wide where it fits).
//
// The core log, 524,288 characters of it (what the report keeps of one),
// comes in these shapes:
//   0  one line (the floor of the ordinary report)
//   1  connection lines (the ordinary report)
//   2-8  one line of "=", of "x", of Hebrew letters, of Thai (broken by a
//      dictionary), of zero-width spaces, of letters under four marks each,
//      of control characters
//   9, 10  empty lines, lines of one letter (half a million and a quarter)
//   11 connection lines and then 256 KiB of NUL bytes (a log whose end a
//      power loss left unwritten)
//   12 a mix: connection lines, lines of 64 Ki "=" and "x", a line of
//      Hebrew letters, zero-width spaces and marks, NUL runs between them
// Goal: absolute, no step over 16 ms (one frame); each other shape
// beside the ordinary report at most 1.5 times its longest step (2.5 times
// for Thai, zero-width spaces, marks and control characters). The open,
// scroll and resize steps are printed apart beside the ordinary report's.
//
// A step is read on the main thread's own CPU clock, which the machine's
// load disturbs least, and on the wall clock beside it (a counter).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QThread>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/spawn.h"
#include "app/connection/vpn_bridge.h"
#include "app/testing/fake_vpn_host.h"
#include "app/testing/paint_counter.h"
#include "app/ui/diagnostics_dialog.h"
#include "app/ui/fonts.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/theme.h"
#include "bench/widget_bench_main.h"
#include "bridge/engine.h"
#include "testing/temp_home.h"

namespace tarnwick::bench {
namespace {

constexpr qsizetype kCoreLog = 524'288;
constexpr double kFrameMs = 16;
// The ratio goals beside the ordinary report: text whose letters cost more
// to shape and draw than Latin ones (Hebrew letters, marks and control
// characters drawn from the fallback faces, zero-width characters, Thai
// broken by a dictionary) has the wider one.
constexpr double kRatioGoal = 1.5;
constexpr double kCostlyTextRatioGoal = 2.5;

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

QString Line(const QString& piece, qsizetype length) {
  return piece.repeated(length / piece.size() + 1).left(length);
}

const QString kHebrew = QStringLiteral("\u05d0\u05d1\u05d2\u05d3\u05d4\u05d5\u05d6\u05d7");
// Thai, whose places to break a line come from a dictionary.
const QString kThai =
    QStringLiteral("\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e04\u0e23\u0e31\u0e1a");
const QString kZeroWidthSpace = QStringLiteral("\u200b");
const QString kUnderMarks = QStringLiteral("a\u0301\u0302\u0303\u0304");

struct Shape {
  const char* name;
  QString (*coreLog)();
  double goal = kRatioGoal;
};

const Shape kShapes[] = {
    {"one line", [] { return QStringLiteral("one line of core log\n"); }},
    {"connection lines", [] { return ConnectionLines(kCoreLog); }},
    {"one line of =", [] { return Line(QStringLiteral("="), kCoreLog); }},
    {"one line of x", [] { return Line(QStringLiteral("x"), kCoreLog); }},
    {"one line of Hebrew", [] { return Line(kHebrew, kCoreLog); }, kCostlyTextRatioGoal},
    {"one line of Thai", [] { return Line(kThai, kCoreLog); }, kCostlyTextRatioGoal},
    {"one line of zero-width spaces", [] { return Line(kZeroWidthSpace, kCoreLog); },
     kCostlyTextRatioGoal},
    {"one line of letters under marks", [] { return Line(kUnderMarks, kCoreLog); },
     kCostlyTextRatioGoal},
    {"one line of control characters", [] { return Line(QStringLiteral("\u0001"), kCoreLog); },
     kCostlyTextRatioGoal},
    {"empty lines", [] { return Line(QStringLiteral("\n"), kCoreLog); }},
    {"lines of one letter", [] { return Line(QStringLiteral("x\n"), kCoreLog); }},
    {"lines, then 256 KiB of NUL",
     [] { return ConnectionLines(kCoreLog / 2) + QString(kCoreLog / 2, QChar(0)); }},
    {"a mix",
     [] {
       const QString nuls(4096, QChar(0));
       return ConnectionLines(kCoreLog / 4) + Line(QStringLiteral("="), 65'536) + nuls +
              ConnectionLines(kCoreLog / 8) + Line(QStringLiteral("x"), 65'536) + u'\n' +
              Line(kHebrew, 32'768) + Line(kZeroWidthSpace, 16'384) + Line(kUnderMarks, 16'384) +
              nuls + u'\n' + ConnectionLines(kCoreLog / 8);
     }},
};
constexpr int kOrdinary = 1;

// The longest step of each kind, on the main thread's CPU clock, and the
// longest of all on the wall clock.
struct Steps {
  double openMs = 0;
  double scrollMs = 0;
  double resizeMs = 0;
  double wallMs = 0;
  bool painted = true;  // every scroll and resize step repainted the report
};

// Opens the report over a page with `coreLog` as the runner's answer, then
// scrolls it and resizes the window. Nothing when the report did not show.
std::optional<Steps> OpenScrollResize(const QString& coreLog) {
  tarnwick::testing::TempHome home;
  bridge::Engine engine;
  app::FakeVpnHost runner(engine);
  app::VpnBridge vpn(engine.appMessenger());
  runner.script("neLog", app::ScriptedAnswer::value(coreLog.toStdString()));
  app::RootPageStack stack;
  stack.resize(600, 700);
  stack.setPage(new QWidget);
  stack.show();
  QApplication::processEvents();

  Steps steps;
  const auto step = [&](double& longestMs, auto work) {
    QElapsedTimer took;
    took.start();
    const double cpuStart = ThreadCpuNs();
    work();
    QApplication::processEvents();
    longestMs = std::max(longestMs, (ThreadCpuNs() - cpuStart) / 1e6);
    steps.wallMs = std::max(steps.wallMs, static_cast<double>(took.nsecsElapsed()) / 1e6);
  };
  step(steps.openMs, [&] {
    app::spawn(app::DiagnosticsDialog::show(stack.page(), vpn, [](const QString&) { return true; }),
               "bench");
  });
  QPlainTextEdit* view = nullptr;
  QElapsedTimer waiting;
  waiting.start();
  const auto shown = [&] {
    view = stack.top() ? stack.top()->findChild<QPlainTextEdit*>(
                             QString::fromLatin1(app::DiagnosticsDialog::kReportName))
                       : nullptr;
    if (!view) return false;
    // The report ends with the log file's section: a header, then one line
    // (in the view's last block, or the header ends the block before).
    const QString header = QStringLiteral("==== 完整日志文件 ====");
    const QTextBlock last = view->document()->lastBlock();
    const QString end = last.text().contains(header)
                            ? last.text()
                            : last.previous().text() + QChar::LineSeparator + last.text();
    const qsizetype at = end.lastIndexOf(header);
    return at >= 0 && end.size() > at + header.size() + 1;
  };
  while (!shown() && waiting.elapsed() < 60'000) {
    QThread::msleep(1);
    step(steps.openMs, [] {});
  }
  if (!shown()) return std::nullopt;

  app::PaintCounter paints{view->viewport()};
  const auto painted = [&] {
    if (paints.of(view->viewport()) == 0) steps.painted = false;
    paints.reset();
  };
  QScrollBar* bar = view->verticalScrollBar();
  const int notch = 3 * bar->singleStep();
  const std::function<int()> scrolls[] = {
      [&] { return bar->maximum() / 2; },    // dragged to the middle
      [&] { return bar->value() + notch; },  // three wheel notches
      [&] { return bar->value() + notch; },
      [&] { return bar->value() + notch; },
      [&] { return bar->maximum(); },        // dragged to the end
      [&] { return bar->value() - notch; },  // a notch back
      [&] { return bar->maximum() / 4; },    // to a quarter
      [] { return 0; },                      // and to the top
  };
  for (const std::function<int()>& to : scrolls) {
    const int from = bar->value();
    step(steps.scrollMs, [&] { bar->setValue(to()); });
    if (bar->value() != from) painted();
    paints.reset();
  }
  std::vector<int> widths;
  for (int w = 480; w >= 300; w -= 30) widths.push_back(w);
  for (int w = 330; w <= 480; w += 30) widths.push_back(w);
  for (const int w : widths) {
    step(steps.resizeMs, [&] { stack.resize(w, 700); });
    painted();
  }

  for (app::OverlayRoute* route : stack.routes()) route->remove();
  QApplication::processEvents();
  // The closed routes delete themselves back in the event loop, which
  // processEvents() is not: delivered as the running program's loop does.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return steps;
}

// range(0): the shape. The time of an iteration is its longest step.
void BM_OpenReport(benchmark::State& state) {
  // The application's own faces and theme, as it lays its text out.
  static const bool styled = [] {
    app::installFonts();
    app::installTheme(0xFFA8321F);
    return true;
  }();
  (void)styled;
  const QString coreLog = kShapes[state.range(0)].coreLog();
  Steps longest;
  for (auto _ : state) {
    const std::optional<Steps> steps = OpenScrollResize(coreLog);
    if (!steps) {
      state.SkipWithError("the report did not show");
      break;
    }
    if (!steps->painted) {
      state.SkipWithError("a scroll or resize step did not repaint the report");
      break;
    }
    state.SetIterationTime(std::max({steps->openMs, steps->scrollMs, steps->resizeMs}) / 1e3);
    longest.openMs = std::max(longest.openMs, steps->openMs);
    longest.scrollMs = std::max(longest.scrollMs, steps->scrollMs);
    longest.resizeMs = std::max(longest.resizeMs, steps->resizeMs);
    longest.wallMs = std::max(longest.wallMs, steps->wallMs);
  }
  state.counters["open_ms"] = longest.openMs;
  state.counters["scroll_ms"] = longest.scrollMs;
  state.counters["resize_ms"] = longest.resizeMs;
  state.counters["longest_wall_ms"] = longest.wallMs;
  state.SetLabel(kShapes[state.range(0)].name);
}
BENCHMARK(BM_OpenReport)
    ->DenseRange(0, int(std::size(kShapes)) - 1)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

std::string NameOf(int shape) { return "BM_OpenReport/" + std::to_string(shape); }

}  // namespace
}  // namespace tarnwick::bench

int main(int argc, char** argv) {
  using namespace tarnwick::bench;
  const std::string ordinary = NameOf(kOrdinary);
  std::vector<Figure> figures = {
      {ordinary, NameOf(0), 0, "connection lines beside one line; no ratio goal, under 16 ms"}};
  for (int shape = kOrdinary + 1; shape < int(std::size(kShapes)); ++shape) {
    figures.push_back(
        {NameOf(shape), ordinary, kShapes[shape].goal,
         std::string(kShapes[shape].name) + " beside connection lines, longest step"});
  }
  return RunWidgetBench(argc, argv, figures, [&](const FigureReporter& reporter) {
    for (int shape = kOrdinary; shape < int(std::size(kShapes)); ++shape) {
      PrintTimeGoal(reporter, NameOf(shape), "step (the longest of an open, scroll or resize)",
                    kFrameMs);
    }
    for (int shape = kOrdinary + 1; shape < int(std::size(kShapes)); ++shape) {
      for (const char* counter : {"open_ms", "scroll_ms", "resize_ms"}) {
        PrintCountedFigure(reporter, NameOf(shape), ordinary, counter, "%.2f ms", kFrameMs,
                           "beside connection lines, goal < 16 ms");
      }
    }
  });
}
