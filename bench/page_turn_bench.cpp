// One frame of the page turn at 1120x820, at pixel ratio 1 and 2, painted
// into an image as a window's backing store receives it, the frames cycling
// through a whole turn; beside the floor of any frame that shows a page: one
// full-size image draw into the same target. A frame must stay under 16 ms
// to keep up with the display; that goal is absolute and printed apart.

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "app/ui/page_curl.h"
#include "bench/bench_figures.h"

namespace tarnwick::bench {
namespace {

constexpr QSize kArea(1120, 820);
constexpr int kFramesPerTurn = 40;
constexpr double kFrameGoalMs = 16;

double ProcessCpuMs() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// A page with some detail: a gradient, rules and blocks of "text".
QImage page(qreal ratio, QColor paper, QColor ink) {
  QImage image(kArea * ratio, QImage::Format_ARGB32_Premultiplied);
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
  int frame = 0;
  const double cpuBefore = ProcessCpuMs();
  for (auto _ : state) {
    QPainter p(&out);
    curl.paint(p, kArea, (frame % kFramesPerTurn + 0.5) / kFramesPerTurn);
    p.end();
    benchmark::DoNotOptimize(out.constBits());
    ++frame;
  }
  // The processor time of all threads (the raster engine's helpers too):
  // what a frame costs apart from how busy the machine is.
  state.counters["cpu_ms"] = (ProcessCpuMs() - cpuBefore) / std::max(frame, 1);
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
  for (auto _ : state) {
    QPainter p(&out);
    p.drawImage(QRectF(QPointF(), kArea), back);
    p.end();
    benchmark::DoNotOptimize(out.constBits());
  }
}

// The raster engine hands large fills to worker threads and waits for them,
// so these are read by the clock.
BENCHMARK(BM_PageTurnFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PageTurnFrameCappedImages)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullImageDrawFloor)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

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
  for (const char* name :
       {"BM_PageTurnFrame/1", "BM_PageTurnFrame/2", "BM_PageTurnFrameCappedImages/2"}) {
    double ns = 0;
    if (!reporter.timeOf(name, &ns)) continue;
    const bool over = ns / 1e6 >= kFrameGoalMs;
    std::printf("%-44s %12s per frame, goal < %.0f ms%s\n", name, HumanTime(ns).c_str(),
                kFrameGoalMs, over ? "  ** over its goal **" : "");
  }
  return 0;
}
