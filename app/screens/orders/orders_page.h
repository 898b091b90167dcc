#pragma once

// The orders page, the shell's fifth page: the account's orders in the
// panel's order, each with its plan, status, amount, creation time and
// trade number; an order still waiting for payment can be paid (through the
// purchase flow's payment, handed in) or cancelled after a question.
//
// Only the cards in and near the view are built (OrderCardList): a long
// list costs about what a short one does, to refresh, scroll and resize.
//
// The page loads when it is first shown, then only on refresh, a pull
// down, after a cancel that went through and after a payment; a reload
// within the panel client's 90 s shows its cached list. A failed reload
// keeps the orders on screen and says so in the banner above them.

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/panel/airport_api.h"
#include "app/screens/plans/shop_parts.h"
#include "app/ui/toasts.h"

class QStackedLayout;
class QVBoxLayout;

namespace tarnwick::app {

class OrderCardList;
class PullToRefresh;
class ShopHeader;
class Spinner;
class TextLabel;

struct OrdersPageDeps {
  // The account's orders (cached for 90 s); none when they did not load.
  std::function<QCoro::Task<std::optional<QList<Order>>>()> fetchOrders;
  // Cancels an order; true when the panel did.
  std::function<QCoro::Task<bool>(QString tradeNo)> cancelOrder;
  // Pays an existing order, reporting through `toast`; none: no payment.
  std::function<QCoro::Task<>(QWidget* page, ShopToast toast, QString tradeNo)> payOrder;

  // The panel's orders and cancel; no payment.
  static OrdersPageDeps panel();
};

// One order's card; the pending actions only for status 0.
class OrderCard : public QWidget {
  Q_OBJECT

 public:
  OrderCard(const Order& order, std::function<void()> onCancel, std::function<void()> onPay,
            QWidget* parent = nullptr);

  TextLabel* statusLabel() const { return status_; }
  TextLabel* amountLabel() const { return amount_; }
  TextLabel* timeLabel() const { return time_; }
  QAbstractButton* cancelButton() const { return cancel_; }
  QAbstractButton* payButton() const { return pay_; }

 private:
  TextLabel* status_;
  TextLabel* amount_;
  TextLabel* time_ = nullptr;
  QAbstractButton* cancel_ = nullptr;
  QAbstractButton* pay_ = nullptr;
};

class OrdersPage : public QWidget {
  Q_OBJECT

 public:
  explicit OrdersPage(OrdersPageDeps deps, QWidget* parent = nullptr);
  ~OrdersPage() override;

  QCoro::Task<> load();
  QCoro::Task<> pay(Order order);
  QCoro::Task<> cancel(Order order);
  void toast(const QString& text, ToastFlags flags = {});
  void sync();

  // The colour of a status code.
  static QColor statusColor(qint64 status);

  const QList<Order>& orders() const { return orders_; }
  bool loading() const { return loading_; }
  bool failed() const { return failed_; }
  QString message() const { return message_; }
  bool wide() const { return wide_; }
  const ToastController& toaster() const { return *toaster_; }

  ShopHeader* header() const { return header_; }
  PullToRefresh* pull() const { return pull_; }
  Spinner* spinner() const { return spinner_; }
  // The cards built now (those in and near the view), in the orders'
  // order; at the top of the list the first is the first order's.
  QList<OrderCard*> cards() const;
  OrderCardList* cardList() const { return cardList_; }
  QWidget* banner() const { return banner_; }
  TextLabel* bannerText() const { return bannerText_; }
  ShopEmptyView* emptyView() const { return emptyView_; }

  static constexpr int kWideWidth = 640;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void rebuildCards();
  OrderCard* makeCard(const Order& order);
  void syncTexts();
  void place();

  OrdersPageDeps deps_;
  QList<Order> orders_;
  bool loading_ = true;
  bool failed_ = false;
  QString message_;
  bool wide_ = true;
  bool started_ = false;
  std::unique_ptr<ToastController> toaster_;

  QStackedLayout* stack_;
  Spinner* spinner_;
  PullToRefresh* pull_;
  QVBoxLayout* column_;
  ShopHeader* header_;
  ShopEmptyView* emptyView_;
  QWidget* list_;
  QVBoxLayout* listColumn_;
  QWidget* banner_;
  TextLabel* bannerText_;
  OrderCardList* cardList_;
  ToastOverlay* toastOverlay_;
};

}  // namespace tarnwick::app
