// A plan card whose description holds one huge line (64 KiB, as much as the
// panel's description may carry), resized across ten widths, each width laid
// out and painted once by the event loop before the next, as a user dragging
// the window's edge sees it: the longest step by the main thread's CPU clock (a shared, busy
// machine stretches the wall clock, given as a counter). Two such lines: Latin letters without a blank (every width
// breaks it anywhere), and Hebrew mixed with Latin (text of both
// directions). Then descriptions of 64 KiB made of many small pieces, each
// shape one the reader takes apart differently: unclosed list items,
// closed paragraphs, headings, a JSON feature list, empty comments, empty
// title elements; the card is built and shown (laid out and painted) 420 px
// wide, then resized the same way, and the longest of those steps counts
// (the build alone and the longest resize are counters). The floor is the
// same card with a one-line description, resized the same way. Goal: every
// step within one frame (16 ms); the ratio to the floor is printed beside it.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/screens/plans/plan_card.h"
#include "app/testing/paint_counter.h"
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

app::Plan planWith(const QString& description) {
  app::Plan plan;
  plan.id = 1;
  plan.name = QStringLiteral("Standard");
  plan.transferEnable = 200;
  plan.prices = {{QStringLiteral("month_price"), 1990}};
  plan.content = description;
  return plan;
}

QString oneLongLine(const QString& line) {
  return QStringLiteral("<p>") + line + QStringLiteral("</p><p>Up to <b>200 GB</b></p>");
}

// `piece` repeated to at most 64 KiB, between `before` and `after`.
QString piecesOf(const QString& piece, const QString& before = {}, const QString& after = {}) {
  QString text = before;
  while (text.size() + piece.size() + after.size() <= kLineChars) text += piece;
  return text + after;
}

struct Steps {
  double buildCpuMs = 0;  // built, shown and painted
  double resizeCpuMs = 0;  // the longest resize
  double wallMs = 0;       // the longest step on the wall clock
  bool everyStepPainted = true;
};

// Builds and shows the card in a window that gives it `cardWidth`, then
// resizes it across ten widths. Each step ends with the paint the event loop
// makes of it, once, as on screen; a step without it fails the benchmark.
Steps showAndResize(const QString& description, int cardWidth) {
  constexpr int kPad = 16;
  Steps steps;
  QElapsedTimer took;
  app::PlanCard* card = nullptr;
  // The card's paints, so a step is known to hold its paint.
  std::unique_ptr<app::PaintCounter> paints;
  const auto time = [&](double& cpuMs, auto&& step) {
    took.start();
    const double cpu = ThreadCpuNs();
    step();
    cpuMs = std::max(cpuMs, (ThreadCpuNs() - cpu) / 1e6);
    steps.wallMs = std::max(steps.wallMs, static_cast<double>(took.nsecsElapsed()) / 1e6);
    if (paints->of(card) == 0) steps.everyStepPainted = false;
    paints->reset();
  };
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(kPad, kPad, kPad, kPad);
  window.resize(cardWidth + 2 * kPad, 900);
  time(steps.buildCpuMs, [&] {
    card = new app::PlanCard(planWith(description), [](const app::Plan&) {});
    paints = std::make_unique<app::PaintCounter>(std::initializer_list<QWidget*>{card});
    column->addWidget(card);
    column->addStretch(1);
    window.show();
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  });
  for (int w = 300; w <= 750; w += 50) {
    time(steps.resizeCpuMs, [&] {
      window.resize(w, 900);
      QApplication::processEvents();
    });
  }
  return steps;
}

// Each iteration shows and resizes a new card; its time is the longest
// resize, or with `buildCounts` the longest of that and the build.
void cardBench(benchmark::State& state, const QString& description, int cardWidth, bool buildCounts) {
  // The application's own faces, as it measures its text with them.
  static const bool fonts = (app::installFonts(), true);
  (void)fonts;
  for (auto _ : state) {
    const Steps steps = showAndResize(description, cardWidth);
    if (!steps.everyStepPainted) {
      state.SkipWithError("a step ended without painting the card");
      break;
    }
    state.SetIterationTime((buildCounts ? std::max(steps.buildCpuMs, steps.resizeCpuMs) : steps.resizeCpuMs) / 1e3);
    state.counters["build_ms"] = steps.buildCpuMs;
    state.counters["resize_ms"] = steps.resizeCpuMs;
    state.counters["wall_ms"] = steps.wallMs;
  }
}

// A card with one long line, shown in a 760 px window: its resizes.
void resizeBench(benchmark::State& state, const QString& description) {
  cardBench(state, description, 760 - 32, false);
}

// A card of many pieces built and shown at 420 px, then resized.
void shapeBench(benchmark::State& state, const QString& description) { cardBench(state, description, 420, true); }

void BM_PlanCardResize64KiBLatin(benchmark::State& state) { resizeBench(state, oneLongLine(latinWithoutBlanks())); }
void BM_PlanCardResize64KiBHebrewLatin(benchmark::State& state) { resizeBench(state, oneLongLine(hebrewAndLatin())); }
void BM_PlanCardResizeOneLine(benchmark::State& state) {
  resizeBench(state, oneLongLine(QStringLiteral("Unlimited devices, every server")));
}

void BM_PlanCard64KiBListItems(benchmark::State& state) { shapeBench(state, piecesOf(QStringLiteral("<li>ab"))); }
void BM_PlanCard64KiBParagraphs(benchmark::State& state) { shapeBench(state, piecesOf(QStringLiteral("<p>ab</p>"))); }
void BM_PlanCard64KiBHeadings(benchmark::State& state) { shapeBench(state, piecesOf(QStringLiteral("<h3>a</h3>"))); }
void BM_PlanCard64KiBFeatures(benchmark::State& state) {
  shapeBench(state, piecesOf(QStringLiteral(R"({"feature":"a","support":true},)"), QStringLiteral("["),
                             QStringLiteral(R"({"feature":"a","support":true}])")));
}
void BM_PlanCard64KiBComments(benchmark::State& state) { shapeBench(state, piecesOf(QStringLiteral("<!---->"))); }
void BM_PlanCard64KiBTitles(benchmark::State& state) {
  shapeBench(state, piecesOf(QStringLiteral("<title></title>")));
}

BENCHMARK(BM_PlanCardResize64KiBLatin)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_PlanCardResize64KiBHebrewLatin)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_PlanCardResizeOneLine)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_PlanCard64KiBListItems)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_PlanCard64KiBParagraphs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_PlanCard64KiBHeadings)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_PlanCard64KiBFeatures)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_PlanCard64KiBComments)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_PlanCard64KiBTitles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

constexpr const char* kShapes[] = {"BM_PlanCard64KiBListItems", "BM_PlanCard64KiBParagraphs",
                                   "BM_PlanCard64KiBHeadings",  "BM_PlanCard64KiBFeatures",
                                   "BM_PlanCard64KiBComments",  "BM_PlanCard64KiBTitles"};

}  // namespace
}  // namespace tarnwick::bench

int main(int argc, char** argv) {
  using namespace tarnwick::bench;
  const char* kNote = "longest step, main thread's CPU; no ratio goal, under 16 ms";
  std::vector<Figure> figures = {{"BM_PlanCardResize64KiBLatin", "BM_PlanCardResizeOneLine", 0, kNote},
                                 {"BM_PlanCardResize64KiBHebrewLatin", "BM_PlanCardResizeOneLine", 0, kNote}};
  for (const char* shape : kShapes) {
    figures.push_back({shape, "BM_PlanCardResizeOneLine", 0,
                       "longest of build+show and each resize, main thread's CPU; no ratio goal, under 16 ms"});
  }
  return RunWidgetBench(argc, argv, figures, [](const FigureReporter& reporter) {
    PrintTimeGoal(reporter, "BM_PlanCardResize64KiBLatin", "longest resize step", kFrameMs);
    PrintTimeGoal(reporter, "BM_PlanCardResize64KiBHebrewLatin", "longest resize step", kFrameMs);
    for (const char* shape : kShapes) {
      PrintTimeGoal(reporter, shape, "longest step (build+show or a resize)", kFrameMs);
      PrintCountedFigure(reporter, shape, "BM_PlanCardResizeOneLine", "build_ms", "%.2f ms", kFrameMs,
                         "built and shown at 420 px (floor: the one-line card at 728 px), goal < 16 ms");
      PrintCountedFigure(reporter, shape, "BM_PlanCardResizeOneLine", "resize_ms", "%.2f ms", kFrameMs,
                         "longest resize, goal < 16 ms");
    }
  });
}
