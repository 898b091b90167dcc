// The orders page refreshed with a long list, from the answer to the page
// laid out and painted:
//
// - 10,000 orders, beside the floor of a stock list view showing one line
//   per order. Goal: under 1 s.
// - 10,000 orders beside 1,000: a refresh is linear in the list, so ten
//   times the orders take about ten times as long (goal: at most 15 times).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListWidget>
#include <memory>

#include "app/async/spawn.h"
#include "app/screens/orders/orders_page.h"
#include "app/ui/overlay_routes.h"
#include "bench/widget_bench_main.h"

namespace tarnwick::bench {
namespace {

constexpr double kRefreshGoalMs = 1000;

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

BENCHMARK(BM_OrdersRefresh)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StockListFloor)->Arg(10000)->Unit(benchmark::kMillisecond);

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
      });
}
