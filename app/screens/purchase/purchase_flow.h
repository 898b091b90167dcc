#pragma once

// Buying a plan: the confirm-order sheet with its coupon check, placing the
// order (and, when the panel refuses because an unpaid order exists, paying
// that one or cancelling it and ordering again), choosing a payment method,
// handing the payment to the browser or a payment app, and refreshing the
// account's plan once the panel reports the order paid.
//
//   // plans page, after the period picker:
//   co_await PurchaseFlow::buy(this, period, plan, toast);
//   // orders page, for an unpaid order:
//   co_await PurchaseFlow::payOrder(this, toast, order.tradeNo);
//
// `position` is the calling page: every sheet and dialog opens on the root
// page stack above it, and after each wait the flow ends quietly when the
// page is gone. Outcomes reach the user through the page's toast and the
// flow's own dialogs; the flows never throw for a panel answer.
//
// Links leave the application through launchExternal
// (app/base/purchase_flow_launch.h), the one link opener.

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

#include "app/panel/airport_api.h"
#include "app/ui/toasts.h"

namespace tarnwick::app {

class GlassDialog;
class OverlayRoute;

// A page's toast: the text and its kind (error, success or info). The page
// shows it while it is still there and ignores it afterwards.
using FlowToast = std::function<void(const QString& text, ToastKind kind)>;

class PurchaseFlow {
 public:
  PurchaseFlow() = delete;

  // The whole purchase of `plan` for `period` (a key of the plan's prices).
  static QCoro::Task<> buy(QWidget* position, QString period, Plan plan, FlowToast toast);

  // Pays an existing order: its status first (at most 3 s), then up to three
  // payment attempts with the panel's methods.
  static QCoro::Task<> payOrder(QWidget* position, FlowToast toast, QString tradeNo);

  // The chosen method's id, or none when the sheet was dismissed. A panel
  // with a single method gets it without a sheet on the first attempt.
  static QCoro::Task<std::optional<QString>> pickPaymentMethod(QWidget* position,
                                                               QList<PanelJson> methods,
                                                               QSet<QString> tried, QString title);

  // Hands a payment link to the system and tells the user what next.
  static QCoro::Task<> openPayment(QWidget* position, QString link, FlowToast toast);

  // Cancels every unpaid order; the number cancelled (0 on any failure).
  static QCoro::Task<int> cancelPendingOrders();

  // The order this process placed or set out to pay last; empty when none.
  static QString lastTradeNo();
  static void setLastTradeNo(QString tradeNo);

  // A refusal to place an order because an unpaid one exists.
  static bool isPendingConflict(const QString& message);
  // A checkout refusal because the order is gone or already paid.
  static bool isOrderGone(const QString& message);
  // A method's id as text (a number's decimal text, "" when missing) and its
  // name as shown.
  static QString methodId(const PanelJson& method);
  static QString methodName(const PanelJson& method);

  // The plan record refreshed 2, 6 and 14 s after a payment, until it shows
  // the plan in force. Detached from any page.
  static QCoro::Task<> refreshAfterPaid();

  // The pause before the next payment attempt.
  static constexpr std::chrono::milliseconds kRetryPause{1200};
  static constexpr std::chrono::milliseconds kStatusLimit{3000};
};

}  // namespace tarnwick::app
