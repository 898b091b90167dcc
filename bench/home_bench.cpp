// The home page against a scripted connection of 1,000 servers:
//
// - sync() on a notification of the connection (what every 1 s tick of the
//   controller costs the page), beside the floor of any notified view: one
//   label given a new text by the same signal. Goal: under 1 ms.
// - The page shown, disconnected and idle for 2 s once its start-up work
//   (the entrance, the server list's warm-up, the timed checks of the
//   first 8 s) has run out: the timer events
//   delivered in that time and the process's CPU time, beside a bare
//   window idle as long. Goal: no timer fires.
// - The page's share of a core at rest: signed in with two announcements
//   (the carousel turns a page every 6 s), notified every second as the
//   controller's tick does, disconnected and connected (the connect card's
//   duration moving every second), over 60 s each (ten
//   turns of the carousel), beside a bare window over as long. Goal: under
//   0.2 % of a core.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <ctime>
#include <memory>

#include "app/async/current_scheduler.h"
#include "app/async/real_scheduler.h"
#include "app/screens/home/home_page.h"
#include "app/ui/observable.h"
#include "app/testing/event_counter.h"
#include "app/testing/fake_vpn_controller.h"
#include "app/ui/overlay_routes.h"
#include "bench/bench_figures.h"

namespace tarnwick::bench {
namespace {

using app::FakeVpnController;

constexpr int kServers = 1000;
constexpr double kSyncGoalMs = 1;
constexpr int kIdleMs = 2000;
// Long enough for the page's start-up work to run out: the entrance, the
// server list's warm-up, and the timed checks after the start (the update
// check at 5 s and the plan check at 8 s, which fire once).
constexpr int kSettleMs = 9000;
constexpr int kShareMs = 60'000;
constexpr double kShareGoalPercent = 0.2;

double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Runs the event loop for `ms`; its own timer is the one event it adds.
void runFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

std::shared_ptr<FakeVpnController> bigConnection() {
  auto fake = std::make_shared<FakeVpnController>();
  fake->state.nodes = FakeVpnController::someNodes(kServers);
  fake->state.selected = 500;
  return fake;
}

app::RootPageStack* showHome(std::shared_ptr<FakeVpnController> fake,
                             app::Observable<QList<app::Notice>>* notices = nullptr) {
  app::HomePageDeps deps;
  deps.config = fake->config();
  deps.connection = std::move(fake);
  deps.notices = notices;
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

// Idles `kIdleMs` with `widget` shown, after `settleMs`; reports the CPU
// time as the iteration's time and the timer events as a counter.
void idle(benchmark::State& state, QWidget* widget, int settleMs) {
  runFor(settleMs);
  for (auto _ : state) {
    app::EventCounter timers(QEvent::Timer, {qApp});
    const double cpu = processCpuMs();
    runFor(kIdleMs);
    // The one timer that ends the wait is the benchmark's own.
    state.counters["timer_events"] = timers.count() - 1;
    state.SetIterationTime((processCpuMs() - cpu) / 1e3);
  }
  delete widget;
}

void BM_HomeIdleDisconnected(benchmark::State& state) {
  idle(state, showHome(bigConnection()), kSettleMs);
}

QWidget* bareWindow() {
  auto* window = new QWidget;
  window->resize(1200, 800);
  window->show();
  return window;
}

void BM_BareWindowIdleFloor(benchmark::State& state) { idle(state, bareWindow(), 0); }

// The process's share of a core over `kShareMs` with `widget` shown (after
// `settleMs`), `tick` run every second: the iteration's time is the CPU
// time, the counters the share in per cent and the timer events besides
// the ticks'.
template <typename Tick>
void share(benchmark::State& state, QWidget* widget, int settleMs, Tick tick) {
  runFor(settleMs);
  for (auto _ : state) {
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    int ticked = 0;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
      ++ticked;
      tick();
    });
    app::EventCounter timers(QEvent::Timer, {qApp});
    QElapsedTimer wall;
    wall.start();
    const double cpu = processCpuMs();
    ticks.start(1000);
    runFor(kShareMs);
    const double used = processCpuMs() - cpu;
    state.counters["cpu_share_pct"] = 100 * used / static_cast<double>(wall.elapsed());
    state.counters["timer_events"] = timers.count() - ticked - 1;
    state.SetIterationTime(used / 1e3);
  }
  delete widget;
}

void homeShare(benchmark::State& state, bool connected) {
  auto fake = bigConnection();
  // Signed in to a panel with a plan: the header's plan pill and the plan
  // and device cards show.
  fake->state.config.apiBaseUrls = {QStringLiteral("http://127.0.0.1:9")};
  app::AirportSession session;
  session.planName = QStringLiteral("Standard");
  session.used = 3LL << 30;
  session.total = 100LL << 30;
  session.expiredAt = QDateTime::currentSecsSinceEpoch() + 90 * 24 * 3600;
  session.planId = 2;
  session.planIdKnown = true;
  fake->state.session = session;
  if (connected) {
    fake->state.status = QStringLiteral("connected");
    fake->state.statusText = QStringLiteral("Connected");
    // Connected an hour ago: the card's duration moves every second.
    fake->state.connectedSince = QDateTime::currentMSecsSinceEpoch() - 3600'000;
  }
  app::Observable<QList<app::Notice>> notices(
      {app::Notice{QStringLiteral("Maintenance tonight"), QStringLiteral("a"), QStringLiteral("a")},
       app::Notice{QStringLiteral("New servers in Osaka"), QStringLiteral("b"), QStringLiteral("b")}});
  // The controller's tick notifies whether or not anything changed.
  share(state, showHome(fake, &notices), kSettleMs, [&] { fake->notify(); });
}

void BM_HomeIdleShareDisconnected(benchmark::State& state) { homeShare(state, false); }
void BM_HomeIdleShareConnected(benchmark::State& state) { homeShare(state, true); }
void BM_BareWindowIdleShareFloor(benchmark::State& state) { share(state, bareWindow(), 0, [] {}); }

BENCHMARK(BM_HomeSyncOnNotify)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LabelNotifyFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HomeIdleDisconnected)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWindowIdleFloor)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HomeIdleShareDisconnected)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HomeIdleShareConnected)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWindowIdleShareFloor)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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
  PrintFigures(reporter, {{"BM_HomeSyncOnNotify", "BM_LabelNotifyFloor", 0,
                           "no ratio goal; a sync must stay under 1 ms"},
                          {"BM_HomeIdleDisconnected", "BM_BareWindowIdleFloor", 0,
                           "process CPU over 2 s idle"}});
  PrintCountedFigure(reporter, "BM_HomeIdleDisconnected", "BM_BareWindowIdleFloor",
                     "timer_events", "%.0f", 0, "goal: no timer fires in 2 s idle");
  for (const char* name : {"BM_HomeIdleShareDisconnected", "BM_HomeIdleShareConnected"}) {
    PrintCountedFigure(reporter, name, "BM_BareWindowIdleShareFloor", "cpu_share_pct", "%.3f %%",
                       kShareGoalPercent,
                       "goal < 0.2 % of a core over 60 s");
    PrintCountedFigure(reporter, name, "BM_BareWindowIdleShareFloor", "timer_events", "%.0f", 1e9,
                       "timer events besides the 1 s ticks: the carousel's turns and their frames");
  }
  double ns = 0;
  if (reporter.timeOf("BM_HomeSyncOnNotify", &ns)) {
    std::printf("%-44s %12s per notification, goal < %.0f ms%s\n", "BM_HomeSyncOnNotify",
                HumanTime(ns).c_str(), kSyncGoalMs,
                ns / 1e6 >= kSyncGoalMs ? "  ** over its goal **" : "");
  }
  tarnwick::app::setScheduler(nullptr);
  return 0;
}
