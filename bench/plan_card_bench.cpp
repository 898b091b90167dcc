// A plan card whose description holds one huge line (64 KiB, as much as the
// panel's description may carry), resized across ten widths, each width laid
// out and painted before the next, as a user dragging the window's edge
// sees it: the longest step by the main thread's CPU clock (a shared, busy
// machine stretches the wall clock, given as a counter). Two such lines: Latin letters without a blank (every width
// breaks it anywhere), and Hebrew mixed with Latin (text of both
// directions). The floor is the same card with a one-line description,
// resized the same way. Goal: every step within one frame (16 ms); the
// ratio to the floor is printed beside it.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/screens/plans/plan_card.h"
#include "app/ui/fonts.h"
#include "bench/widget_bench_main.h"

namespace tarnwick::bench {
namespace {

constexpr double kFrameMs = 16;
constexpr int kLineChars = 64 * 1024;

QString repeatedTo(const QString& piece, int size) {
  QString text;
  text.reserve(size + piece.size());
  while (text.size() < size) text += piece;
  text.truncate(size);
  return text;
}

QString latinWithoutBlanks() { return repeatedTo(QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789"), kLineChars); }

QString hebrewAndLatin() {
  return repeatedTo(QStringLiteral("שלום עולם plan traffic מנוי חודשי 200 GB speed מהירות "), kLineChars);
}

app::Plan planWith(const QString& line) {
  app::Plan plan;
  plan.id = 1;
  plan.name = QStringLiteral("Standard");
  plan.transferEnable = 200;
  plan.prices = {{QStringLiteral("month_price"), 1990}};
  plan.content = QStringLiteral("<p>") + line + QStringLiteral("</p><p>Up to <b>200 GB</b></p>");
  return plan;
}

struct Step {
  double cpuMs = 0;
  double wallMs = 0;
};

// Shows the card (not timed), then resizes it across ten widths; the
// longest step.
Step resizeAcross(const QString& line) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(16, 16, 16, 16);
  column->addWidget(new app::PlanCard(planWith(line), [](const app::Plan&) {}));
  column->addStretch(1);
  window.resize(760, 900);
  window.show();
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  window.repaint();
  Step longest;
  for (int w = 300; w <= 750; w += 50) {
    QElapsedTimer took;
    took.start();
    const double cpu = ThreadCpuNs();
    window.resize(w, 900);
    QApplication::processEvents();
    window.repaint();
    longest.cpuMs = std::max(longest.cpuMs, (ThreadCpuNs() - cpu) / 1e6);
    longest.wallMs = std::max(longest.wallMs, static_cast<double>(took.nsecsElapsed()) / 1e6);
  }
  return longest;
}

void resizeBench(benchmark::State& state, const QString& line) {
  // The application's own faces, as it measures its text with them.
  static const bool fonts = (app::installFonts(), true);
  (void)fonts;
  for (auto _ : state) {
    const Step longest = resizeAcross(line);
    state.SetIterationTime(longest.cpuMs / 1e3);
    state.counters["wall_ms"] = longest.wallMs;
  }
}

void BM_PlanCardResize64KiBLatin(benchmark::State& state) { resizeBench(state, latinWithoutBlanks()); }
void BM_PlanCardResize64KiBHebrewLatin(benchmark::State& state) { resizeBench(state, hebrewAndLatin()); }
void BM_PlanCardResizeOneLine(benchmark::State& state) {
  resizeBench(state, QStringLiteral("Unlimited devices, every server"));
}

BENCHMARK(BM_PlanCardResize64KiBLatin)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_PlanCardResize64KiBHebrewLatin)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_PlanCardResizeOneLine)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
}  // namespace tarnwick::bench

int main(int argc, char** argv) {
  using namespace tarnwick::bench;
  return RunWidgetBench(
      argc, argv,
      {{"BM_PlanCardResize64KiBLatin", "BM_PlanCardResizeOneLine", 0,
        "longest step, main thread's CPU; no ratio goal, under 16 ms"},
       {"BM_PlanCardResize64KiBHebrewLatin", "BM_PlanCardResizeOneLine", 0,
        "longest step, main thread's CPU; no ratio goal, under 16 ms"}},
      [](const FigureReporter& reporter) {
        PrintTimeGoal(reporter, "BM_PlanCardResize64KiBLatin", "longest resize step", kFrameMs);
        PrintTimeGoal(reporter, "BM_PlanCardResize64KiBHebrewLatin", "longest resize step", kFrameMs);
      });
}
