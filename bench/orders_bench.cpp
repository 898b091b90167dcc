// The orders page with a long list, at 1000x800:
//
// - refreshed, from the answer to the page laid out and painted: 10,000
//   orders beside the floor of a stock list view showing one line per
//   order (goal: under 1 s), and beside 1,000 orders (linear: ten times
//   the orders take at most 15 times as long);
// - scrolled from the top to the end of 10,000 orders a screen at a time,
//   each step painted before the next, timed by the main thread's CPU
//   clock: the steps around the 8,000th card beside those around the 200th
//   (goal: at most 2x, so a step costs the same however far down it is),
//   and the longest step beside a stock list view's (goal: one frame,
//   16 ms);
// - resized between 1000 and 700 px wide with all 10,000 orders loaded and
//   the view in the middle of them, each resize laid out and painted: the
//   longest resize beside a stock list view's (goal: under 100 ms).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QScrollBar>
#include <algorithm>
#include <memory>
#include <vector>

#include "app/async/spawn.h"
#include "app/screens/orders/order_card_list.h"
#include "app/screens/orders/orders_page.h"
#include "app/ui/pull_to_refresh.h"
#include "app/ui/overlay_routes.h"
#include "bench/widget_bench_main.h"

namespace tarnwick::bench {
namespace {

constexpr double kRefreshGoalMs = 1000;
constexpr double kFrameMs = 16;
constexpr double kResizeGoalMs = 100;
constexpr int kLong = 10000;

// Medians over the iterations, printed after the run.
struct ScrollFigures {
  std::vector<double> near200Ms, near8000Ms, longestMs, longestWallMs, resizeMs, resizeWallMs;
};
ScrollFigures oursFigures;
ScrollFigures floorFigures;

QList<app::Order> someOrders(int count) {
  QList<app::Order> orders;
  orders.reserve(count);
  for (int i = 0; i < count; ++i) {
    app::Order o;
    o.tradeNo = QStringLiteral("2026121613%1").arg(i, 8, 10, QLatin1Char('0'));
    o.planName = QStringLiteral("Standard %1").arg(i % 7);
    o.totalAmount = 1990 + i;
    o.status = i % 4;
    o.period = QStringLiteral("month_price");
    o.createdAt = 1'765'000'000 + i * 60;
    orders.append(o);
  }
  return orders;
}

// Events until the page's layouts have settled and it was painted.
void settle(QWidget* window) {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  window->repaint();
}

void BM_OrdersRefresh(benchmark::State& state) {
  const QList<app::Order> orders = someOrders(int(state.range(0)));
  app::OrdersPageDeps deps;
  deps.fetchOrders = [&orders]() -> QCoro::Task<std::optional<QList<app::Order>>> {
    co_return orders;
  };
  auto stack = std::make_unique<app::RootPageStack>();
  auto* page = new app::OrdersPage(std::move(deps));
  stack->setPage(page);
  stack->resize(1000, 800);
  stack->show();
  settle(stack.get());
  for (auto _ : state) {
    app::spawn(page->load(), QStringLiteral("ordersBench"));
    while (page->loading()) QApplication::processEvents();
    settle(stack.get());
  }
  if (page->cards().isEmpty() && !orders.isEmpty()) state.SkipWithError("no cards shown");
}

// A stock list view given one line per order.
void BM_StockListFloor(benchmark::State& state) {
  const QList<app::Order> orders = someOrders(int(state.range(0)));
  QListWidget list;
  list.resize(1000, 800);
  list.show();
  settle(&list);
  for (auto _ : state) {
    list.clear();
    for (const app::Order& o : orders) {
      list.addItem(o.planName + QLatin1Char(' ') + o.tradeNo);
    }
    settle(&list);
  }
}

// The longest of some steps, on the thread's CPU clock and on the wall.
struct Longest {
  double cpuMs = 0;
  double wallMs = 0;
  // Runs `work` and lets the window paint; its time on the CPU clock.
  template <typename Work>
  double step(Work work) {
    QElapsedTimer wall;
    wall.start();
    const double cpu = ThreadCpuNs();
    work();
    QApplication::processEvents();
    const double took = (ThreadCpuNs() - cpu) / 1e6;
    cpuMs = std::max(cpuMs, took);
    wallMs = std::max(wallMs, static_cast<double>(wall.nsecsElapsed()) / 1e6);
    return took;
  }
};

// The page shown at 1000x800 with `orders` loaded.
std::unique_ptr<app::RootPageStack> shownPage(const QList<app::Order>& orders, app::OrdersPage** page) {
  app::OrdersPageDeps deps;
  deps.fetchOrders = [orders]() -> QCoro::Task<std::optional<QList<app::Order>>> { co_return orders; };
  auto stack = std::make_unique<app::RootPageStack>();
  *page = new app::OrdersPage(std::move(deps));
  stack->setPage(*page);
  stack->resize(1000, 800);
  stack->show();
  while ((*page)->loading()) QApplication::processEvents();
  settle(stack.get());
  return stack;
}

void BM_OrdersScroll10000(benchmark::State& state) {
  const QList<app::Order> orders = someOrders(kLong);
  for (auto _ : state) {
    app::OrdersPage* page = nullptr;
    const auto stack = shownPage(orders, &page);
    QScrollBar* bar = page->pull()->verticalScrollBar();
    const int step = page->pull()->viewport()->height();
    std::vector<double> near200;
    std::vector<double> near8000;
    Longest longest;
    for (int v = step;; v += step) {
      const double cpu = longest.step([&] { bar->setValue(std::min(v, bar->maximum())); });
      // The card a screen above the view's top: the first one built.
      const qsizetype at = page->cardList()->firstBuilt();
      if (at >= 150 && at < 250) near200.push_back(cpu);
      if (at >= 7950 && at < 8050) near8000.push_back(cpu);
      if (v >= bar->maximum()) break;
    }
    if (near200.empty() || near8000.empty() ||
        page->cardList()->cardAt(kLong - 1) == nullptr) {
      state.SkipWithError("the list did not scroll to its end");
      break;
    }
    oursFigures.near200Ms.push_back(MedianOf(near200));
    oursFigures.near8000Ms.push_back(MedianOf(near8000));
    oursFigures.longestMs.push_back(longest.cpuMs);
    oursFigures.longestWallMs.push_back(longest.wallMs);
    state.SetIterationTime(longest.cpuMs / 1e3);
    state.counters["step_200_ms"] = MedianOf(near200);
    state.counters["step_8000_ms"] = MedianOf(near8000);
    state.counters["wall_ms"] = longest.wallMs;
  }
}

// Resizes between 1000 and 700 px wide, ten times.
template <typename Resize>
Longest longestResize(Resize resize) {
  Longest longest;
  for (int i = 0; i < 10; ++i) longest.step([&] { resize(i % 2 == 0 ? 700 : 1000); });
  return longest;
}

void BM_OrdersResize10000(benchmark::State& state) {
  const QList<app::Order> orders = someOrders(kLong);
  for (auto _ : state) {
    app::OrdersPage* page = nullptr;
    const auto stack = shownPage(orders, &page);
    QScrollBar* bar = page->pull()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    settle(stack.get());
    const Longest resizing = longestResize([&](int width) { stack->resize(width, 800); });
    oursFigures.resizeMs.push_back(resizing.cpuMs);
    oursFigures.resizeWallMs.push_back(resizing.wallMs);
    state.SetIterationTime(resizing.cpuMs / 1e3);
    state.counters["wall_ms"] = resizing.wallMs;
  }
}

// A stock list view of one line per order, scrolled and resized the same way.
void BM_StockListScrollResize(benchmark::State& state) {
  const QList<app::Order> orders = someOrders(kLong);
  for (auto _ : state) {
    QListWidget list;
    list.resize(1000, 800);
    for (const app::Order& o : orders) list.addItem(o.planName + QLatin1Char(' ') + o.tradeNo);
    list.show();
    settle(&list);
    QScrollBar* bar = list.verticalScrollBar();
    Longest longest;
    for (int v = bar->pageStep();; v += bar->pageStep()) {
      longest.step([&] { bar->setValue(std::min(v, bar->maximum())); });
      if (v >= bar->maximum()) break;
    }
    bar->setValue(bar->maximum() / 2);
    settle(&list);
    const Longest resizing = longestResize([&](int width) { list.resize(width, 800); });
    floorFigures.longestMs.push_back(longest.cpuMs);
    floorFigures.longestWallMs.push_back(longest.wallMs);
    floorFigures.resizeMs.push_back(resizing.cpuMs);
    floorFigures.resizeWallMs.push_back(resizing.wallMs);
    state.SetIterationTime(longest.cpuMs / 1e3);
  }
}

BENCHMARK(BM_OrdersRefresh)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StockListFloor)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrdersScroll10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_OrdersResize10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_StockListScrollResize)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
}  // namespace tarnwick::bench

int main(int argc, char** argv) {
  using namespace tarnwick::bench;
  return RunWidgetBench(
      argc, argv,
      {{"BM_OrdersRefresh/10000", "BM_StockListFloor/10000", 0,
        "no ratio goal; 10,000 orders must show within 1 s"},
       {"BM_OrdersRefresh/10000", "BM_OrdersRefresh/1000", 15, "linear: ten times the orders"}},
      [](const FigureReporter& reporter) {
        PrintTimeGoal(reporter, "BM_OrdersRefresh/10000", "refresh", kRefreshGoalMs);
        const auto row = [](const char* name, const std::vector<double>& ours,
                            const std::vector<double>& floor, const std::string& goal, double most) {
          if (ours.empty() || floor.empty()) return;
          const double o = MedianOf(ours);
          const double f = MedianOf(floor);
          PrintFigureRow(name, HumanTime(o * 1e6), HumanTime(f * 1e6), f > 0 ? o / f : 0,
                         goal + (o > most ? "  ** over its goal **" : ""));
        };
        if (!oursFigures.near8000Ms.empty()) {
          const double at8000 = MedianOf(oursFigures.near8000Ms);
          const double at200 = MedianOf(oursFigures.near200Ms);
          PrintFigureRow("BM_OrdersScroll10000 step at 8,000 vs at 200", HumanTime(at8000 * 1e6),
                         HumanTime(at200 * 1e6), at200 > 0 ? at8000 / at200 : 0,
                         std::string("<= 2x (CPU)") +
                             (at200 > 0 && at8000 / at200 > 2 ? "  ** over its goal **" : ""));
        }
        row("BM_OrdersScroll10000 longest step (CPU)", oursFigures.longestMs, floorFigures.longestMs,
            "< 16 ms, no ratio goal", kFrameMs);
        row("BM_OrdersScroll10000 longest step (wall)", oursFigures.longestWallMs,
            floorFigures.longestWallMs, "- (the goal holds on the CPU clock)", 1e9);
        row("BM_OrdersResize10000 longest resize (CPU)", oursFigures.resizeMs, floorFigures.resizeMs,
            "< 100 ms, no ratio goal", kResizeGoalMs);
        row("BM_OrdersResize10000 longest resize (wall)", oursFigures.resizeWallMs,
            floorFigures.resizeWallMs, "- (the goal holds on the CPU clock)", 1e9);
      });
}
