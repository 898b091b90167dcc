#pragma once

// The main of a benchmark program that shows the application's widgets:
// Qt's offscreen platform unless another is asked for, one application
// object and the real scheduler, then the benchmarks and their figures.

#include <QApplication>

#include "app/async/current_scheduler.h"
#include "app/async/real_scheduler.h"
#include "bench/bench_figures.h"

namespace tarnwick::bench {

inline int RunWidgetBench(int argc, char** argv, const std::vector<Figure>& figures,
                          const std::function<void(const FigureReporter&)>& after = {}) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  app::RealScheduler scheduler;
  app::setScheduler(&scheduler);
  const int result = RunWithFigures(argc, argv, figures, after);
  app::setScheduler(nullptr);
  return result;
}

}  // namespace tarnwick::bench
