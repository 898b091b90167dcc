// The home page against a scripted connection of 1,000 servers:
//
// - sync() on a notification of the connection (what every 1 s tick of the
//   controller costs the page), beside the floor of any notified view: one
//   label given a new text by the same signal. Goal: under 1 ms.
// - The page shown, disconnected and idle for 2 s: the process's CPU time
//   and the timer events delivered in that time, beside a bare window idle
//   as long. Goal: no timer fires.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <ctime>
#include <memory>

#include "app/async/current_scheduler.h"
#include "app/async/real_scheduler.h"
#include "app/screens/home/home_page.h"
#include "app/testing/fake_vpn_controller.h"
#include "app/ui/overlay_routes.h"
#include "bench/bench_figures.h"

namespace tarnwick::bench {
namespace {

using app::FakeVpnController;

constexpr int kServers = 1000;
constexpr double kSyncGoalMs = 1;
constexpr int kIdleMs = 2000;

double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Counts the timer events delivered to any object while it lives.
class TimerCounter : public QObject {
 public:
  TimerCounter() { qApp->installEventFilter(this); }
  ~TimerCounter() override { qApp->removeEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Timer) ++count;
    return false;
  }
};

std::shared_ptr<FakeVpnController> bigConnection() {
  auto fake = std::make_shared<FakeVpnController>();
  fake->state.nodes = FakeVpnController::someNodes(kServers);
  fake->state.selected = 500;
  return fake;
}

app::RootPageStack* showHome(std::shared_ptr<FakeVpnController> fake) {
  app::HomePageDeps deps;
  deps.config = fake->config();
  deps.connection = std::move(fake);
  auto* stack = new app::RootPageStack;
  stack->setPage(new app::HomePage(std::move(deps)));
  stack->resize(1200, 800);
  stack->show();
  QApplication::processEvents();
  return stack;
}

void BM_HomeSyncOnNotify(benchmark::State& state) {
  auto fake = bigConnection();
  std::unique_ptr<app::RootPageStack> stack(showHome(fake));
  qint64 rate = 0;
  for (auto _ : state) {
    fake->state.downRate = ++rate;
    fake->notify();
  }
}

void BM_LabelNotifyFloor(benchmark::State& state) {
  auto fake = bigConnection();
  QLabel label;
  label.resize(300, 30);
  label.show();
  QObject::connect(fake.get(), &app::ScreenConnection::changed, &label,
                   [&] { label.setText(QString::number(fake->state.downRate)); });
  QApplication::processEvents();
  qint64 rate = 0;
  for (auto _ : state) {
    fake->state.downRate = ++rate;
    fake->notify();
  }
}

// Idles `kIdleMs` with `widget` shown; reports the CPU time as the
// iteration's time and the timer events as a counter.
void idle(benchmark::State& state, QWidget* widget) {
  QApplication::processEvents();
  for (auto _ : state) {
    TimerCounter timers;
    const double cpu = processCpuMs();
    QEventLoop loop;
    QTimer::singleShot(kIdleMs, &loop, &QEventLoop::quit);
    loop.exec();
    // The one timer that ends the wait is the benchmark's own.
    state.counters["timer_events"] = timers.count - 1;
    state.SetIterationTime((processCpuMs() - cpu) / 1e3);
  }
  delete widget;
}

void BM_HomeIdleDisconnected(benchmark::State& state) { idle(state, showHome(bigConnection())); }

void BM_BareWindowIdleFloor(benchmark::State& state) {
  auto* window = new QWidget;
  window->resize(1200, 800);
  window->show();
  idle(state, window);
}

BENCHMARK(BM_HomeSyncOnNotify)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LabelNotifyFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HomeIdleDisconnected)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWindowIdleFloor)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick::bench

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  tarnwick::app::RealScheduler scheduler;
  tarnwick::app::setScheduler(&scheduler);
  using namespace tarnwick::bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintFigures(reporter,
               {{"BM_HomeSyncOnNotify", "BM_LabelNotifyFloor", 0,
                 "no ratio goal; a sync must stay under 1 ms"},
                {"BM_HomeIdleDisconnected", "BM_BareWindowIdleFloor", 0,
                 "process CPU over 2 s idle; goal: no timer fires"}});
  double ns = 0;
  if (reporter.timeOf("BM_HomeSyncOnNotify", &ns)) {
    std::printf("%-44s %12s per notification, goal < %.0f ms%s\n", "BM_HomeSyncOnNotify",
                HumanTime(ns).c_str(), kSyncGoalMs,
                ns / 1e6 >= kSyncGoalMs ? "  ** over its goal **" : "");
  }
  return 0;
}
