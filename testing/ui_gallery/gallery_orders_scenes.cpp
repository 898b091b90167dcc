// The orders page: no orders, a failed first load, orders that a failed
// reload left on screen, and one order of every status.

#include <QDateTime>

#include "app/async/spawn.h"
#include "app/screens/orders/orders_page.h"
#include "app/ui/glass.h"
#include "testing/ui_gallery/gallery.h"
#include "testing/ui_gallery/gallery_pages.h"

namespace tarnwick::gallery {
namespace {

using app::Order;

Order makeOrder(const char* tradeNo, const char* plan, std::optional<qint64> cents, qint64 status,
                std::optional<qint64> createdAt) {
  Order o;
  o.tradeNo = QString::fromLatin1(tradeNo);
  o.planName = QString::fromUtf8(plan);
  o.totalAmount = cents;
  o.status = status;
  o.createdAt = createdAt;
  return o;
}

// A page whose loads answer in turn from `answers` (the last one repeats);
// `loads` of them run before it is shown.
QWidget* ordersScene(QList<std::optional<QList<Order>>> answers, int loads) {
  app::OrdersPageDeps deps;
  auto next = std::make_shared<int>(0);
  deps.fetchOrders = [answers, next]() -> QCoro::Task<std::optional<QList<Order>>> {
    const int i = std::min<int>(*next, static_cast<int>(answers.size()) - 1);
    ++*next;
    co_return answers[i];
  };
  auto* page = new app::OrdersPage(deps);
  for (int i = 0; i < loads; ++i) app::spawn(page->load(), QStringLiteral("galleryOrders"));
  return new app::AuroraBackground(page);
}

void addOrders(const char* name, std::function<QWidget*()> build) {
  addScene(Scene{QString::fromLatin1(name), [build](QSize) { return build(); }});
}

}  // namespace

QList<Order> everyStatus() {
  const qint64 at = QDateTime(QDate(2025, 3, 7), QTime(9, 5)).toSecsSinceEpoch();
  return {makeOrder("TW000000107", "标准版", 1990, 0, at),
          makeOrder("TW000000106", "年付畅享", 19900, 1, at - 3600),
          makeOrder("TW000000105", "入门版", 990, 2, at - 86400),
          makeOrder("TW000000104", "流量包", 2990, 3, at - 5 * 86400),
          makeOrder("TW000000103", "旧版套餐", std::nullopt, 7, std::nullopt)};
}

void registerOrdersScenes() {
  addOrders("orders_empty", [] { return ordersScene({QList<Order>()}, 0); });
  addOrders("orders_failed", [] { return ordersScene({std::nullopt}, 0); });
  addOrders("orders_failed_reload", [] {
    return ordersScene({everyStatus().mid(0, 2), std::nullopt}, 2);
  });
  addOrders("orders_every_status", [] { return ordersScene({everyStatus()}, 0); });
}

}  // namespace tarnwick::gallery
