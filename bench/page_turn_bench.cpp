// One frame of the page turn at 1120x820, at pixel ratio 1 and 2, painted
// into an image as a window's backing store receives it, the frames cycling
// through a whole turn; beside the floor of any frame that shows a page: one
// full-size image draw into the same target. A frame must stay under 16 ms
// to keep up with the display; that goal is absolute and printed apart.
//
// A frame is read by the processor time of all the process's threads: the
// main thread's own and that of any helper the raster engine hands work to
// and waits for. On an idle machine that is at most what the frame takes;
// on a shared one the wall clock adds the time the threads sat runnable
// while others ran, which says how busy the machine was, not what a frame
// costs. The main thread's own time and the wall clock's are printed
// beside it.
//
// The mean hides the frames that miss: a turn runs through eight turns'
// worth of frames, and beside the mean the figures give the 90th
// percentile, the worst single frame, and the worst position of the turn
// (each position's median over the turns, so one hiccup of a busy machine
// does not make it), each by all threads' CPU and by the wall clock. The
// 16 ms goal is read on the worst frame by all threads' CPU.

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/page_curl.h"
#include "bench/bench_figures.h"

namespace tarnwick::bench {
namespace {

constexpr QSize kArea(1120, 820);
constexpr int kFramesPerTurn = 40;
constexpr int kTurns = 8;
constexpr double kFrameGoalMs = 16;

double CpuMs(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size()))) - 1;
  return values[std::min(at, values.size() - 1)];
}

// The slowest position of the turn: each position's median over the turns.
double WorstPosition(const std::vector<double>& frameMs) {
  double worst = 0;
  for (int position = 0; position < kFramesPerTurn; ++position) {
    std::vector<double> atPosition;
    for (std::size_t i = position; i < frameMs.size(); i += kFramesPerTurn) {
      atPosition.push_back(frameMs[i]);
    }
    worst = std::max(worst, MedianOf(atPosition));
  }
  return worst;
}

// Each iteration's time is the processor time of all threads; the wall
// clock's and the main thread's per frame are the counters "wall_ms" and
// "main_ms"; the 90th percentile, the worst frame and the worst position
// of the turn, by all threads' CPU and by the wall, "p90_ms", "worst_ms",
// "worst_position_ms", "wall_p90_ms", "wall_worst_ms" and
// "wall_worst_position_ms".
template <typename Draw>
void TimeFrames(benchmark::State& state, const Draw& draw) {
  double wallMs = 0;
  double mainMs = 0;
  std::int64_t frames = 0;
  std::vector<double> allFrames;
  std::vector<double> wallFrames;
  for (auto _ : state) {
    const auto wallBefore = std::chrono::steady_clock::now();
    const double mainBefore = CpuMs(CLOCK_THREAD_CPUTIME_ID);
    const double allBefore = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
    draw(frames);
    const double all = CpuMs(CLOCK_PROCESS_CPUTIME_ID) - allBefore;
    mainMs += CpuMs(CLOCK_THREAD_CPUTIME_ID) - mainBefore;
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallBefore)
            .count();
    wallMs += wall;
    allFrames.push_back(all);
    wallFrames.push_back(wall);
    state.SetIterationTime(all / 1e3);
    ++frames;
  }
  state.counters["wall_ms"] = wallMs / static_cast<double>(std::max<std::int64_t>(frames, 1));
  state.counters["main_ms"] = mainMs / static_cast<double>(std::max<std::int64_t>(frames, 1));
  state.counters["p90_ms"] = Percentile(allFrames, 0.9);
  state.counters["worst_ms"] = Percentile(allFrames, 1);
  state.counters["worst_position_ms"] = WorstPosition(allFrames);
  state.counters["wall_p90_ms"] = Percentile(wallFrames, 0.9);
  state.counters["wall_worst_ms"] = Percentile(wallFrames, 1);
  state.counters["wall_worst_position_ms"] = WorstPosition(wallFrames);
}

// A page with some detail: a gradient, rules and blocks of "text"; opaque,
// as photographPage takes them.
QImage page(qreal ratio, QColor paper, QColor ink) {
  QImage image(kArea * ratio, QImage::Format_RGB32);
  image.setDevicePixelRatio(ratio);
  QPainter p(&image);
  QLinearGradient wash(0, 0, kArea.width(), kArea.height());
  wash.setColorAt(0, paper);
  wash.setColorAt(1, paper.darker(115));
  p.fillRect(QRect(QPoint(), kArea), wash);
  p.setPen(ink);
  for (int y = 60; y < kArea.height(); y += 28) {
    p.drawLine(40, y, kArea.width() - 40, y);
    p.fillRect(QRectF(40, y - 18, (y * 37) % 500 + 120, 12), ink);
  }
  return image;
}

QImage target(qreal ratio) {
  QImage image(kArea * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::black);
  return image;
}

// Frames into a target at `ratio` from page images at `imageRatio`.
void RunTurn(benchmark::State& state, qreal ratio, qreal imageRatio) {
  const app::PageCurlPainter curl{page(imageRatio, QColor(0xF3E7D3), QColor(0x2A241C)),
                                  page(imageRatio, QColor(0xEADBC4), QColor(0x5A3A22)),
                                  QColor(0xFBF4E6), false};
  QImage out = target(ratio);
  app::PageCurlPainter::Kept kept;
  // As the switcher does when the turn starts, once its pictures are taken.
  curl.prepare(kArea, ratio, &kept);
  TimeFrames(state, [&](std::int64_t frame) {
    QPainter p(&out);
    curl.paint(p, kArea, (static_cast<double>(frame % kFramesPerTurn) + 0.5) / kFramesPerTurn,
               &kept);
    p.end();
    benchmark::DoNotOptimize(out.constBits());
  });
}

void BM_PageTurnFrame(benchmark::State& state) {
  const qreal ratio = static_cast<qreal>(state.range(0));
  RunTurn(state, ratio, ratio);
}

// The same with the images taken at the low tier's capped ratio: cheaper to
// take and to keep, but every part is scaled up when drawn.
void BM_PageTurnFrameCappedImages(benchmark::State& state) {
  const qreal ratio = static_cast<qreal>(state.range(0));
  RunTurn(state, ratio, qMin(ratio, 1.25));
}

void BM_FullImageDrawFloor(benchmark::State& state) {
  const qreal ratio = static_cast<qreal>(state.range(0));
  const QImage back = page(ratio, QColor(0xEADBC4), QColor(0x5A3A22));
  QImage out = target(ratio);
  TimeFrames(state, [&](std::int64_t) {
    QPainter p(&out);
    p.drawImage(QRectF(QPointF(), kArea), back);
    p.end();
    benchmark::DoNotOptimize(out.constBits());
  });
}

BENCHMARK(BM_PageTurnFrame)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kFramesPerTurn * kTurns);
BENCHMARK(BM_PageTurnFrameCappedImages)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kFramesPerTurn * kTurns);
BENCHMARK(BM_FullImageDrawFloor)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace tarnwick::bench

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  using namespace tarnwick::bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintFigures(reporter, {{"BM_PageTurnFrame/1", "BM_FullImageDrawFloor/1", 0,
                           "no ratio goal; a frame must stay under 16 ms"},
                          {"BM_PageTurnFrame/2", "BM_FullImageDrawFloor/2", 0,
                           "no ratio goal; a frame must stay under 16 ms"},
                          {"BM_PageTurnFrameCappedImages/2", "BM_FullImageDrawFloor/2", 0,
                           "images at 1.25, drawn at 2"}});
  // The frames beside the floor's: the mean is in the table above; the
  // 90th percentile and the worst frame carry the 16 ms goal.
  const auto row = [&](const std::string& name, const std::string& floor,
                       const std::string& counter, const std::string& label, bool goal) {
    double ours = 0;
    double base = 0;
    if (!reporter.counterOf(name, counter, &ours) || !reporter.counterOf(floor, counter, &base) ||
        base <= 0) {
      return;
    }
    std::string text = goal ? "every frame < 16 ms" : "-";
    if (goal && ours >= kFrameGoalMs) text += "  ** over its goal **";
    PrintFigureRow(name + " " + label, HumanTime(ours * 1e6), HumanTime(base * 1e6), ours / base,
                   text);
  };
  for (const auto& [name, floor] :
       {std::pair<std::string, std::string>{"BM_PageTurnFrame/1", "BM_FullImageDrawFloor/1"},
        {"BM_PageTurnFrame/2", "BM_FullImageDrawFloor/2"},
        {"BM_PageTurnFrameCappedImages/2", "BM_FullImageDrawFloor/2"}}) {
    row(name, floor, "p90_ms", "p90", true);
    row(name, floor, "worst_ms", "worst frame", true);
    row(name, floor, "worst_position_ms", "worst position", true);
    row(name, floor, "wall_p90_ms", "p90 (wall)", false);
    row(name, floor, "wall_worst_ms", "worst frame (wall)", false);
    row(name, floor, "main_ms", "mean, main thread", false);
    row(name, floor, "wall_ms", "mean (wall)", false);
  }
  return 0;
}
