/*
 * Runs a purchase as a chain of coroutines: buy confirms and creates the order, payOrder checks
 * its status and tries payment methods, and openPayment hands a link to the system. An order the
 * panel refuses because of an older one leads either to paying the old order or to cancelling it
 * and ordering again. The steps share one piece of state, the last trade number, which lets them
 * reach a blocking order without fetching the order list. The page may be destroyed during a wait,
 * so the flow holds it in a QPointer and checks it before showing anything more. A payment
 * confirmed at checkout starts refreshAfterPaid, which needs no page.
 */
#include "app/screens/purchase/purchase_flow.h"

#include <QPointer>
#include <algorithm>

#include "app/async/current_scheduler.h"
#include "app/async/spawn.h"
#include "app/async/with_timeout.h"
#include "app/base/diag_log.h"
#include "app/base/purchase_flow_launch.h"
#include "app/l10n/app_loc.h"
#include "app/panel/subscription_refresh.h"
#include "app/panel/v2board.h"
#include "app/screens/purchase/purchase_sheets.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

// One number for the whole process, shared by every flow and created on first use. The reference
// lets callers assign and clear it; an empty string means that no order is known.
QString& lastTrade() {
  static QString tradeNo;
  return tradeNo;
}

void say(const FlowToast& toast, const QString& text, ToastKind kind = ToastKind::info) {
  if (toast) toast(text, kind);
}

// Every task below is made by name before it is awaited, builders and
// arguments included: GCC 12 destroys temporaries with destructors inside
// a co_await expression twice.

QCoro::Task<std::optional<QString>> confirmOrder(QWidget* position, Plan plan, QString period) {
  // The sheet's answer is the coupon code. None means dismissed, while any string, even an empty
  // one, lets buy go on.
  RouteOptions options;
  options.maxWidth = 560;
  const RouteBuilder builder = [plan, period](OverlayRoute* route) {
    return new ConfirmOrderSheet(route, plan, period);
  };
  QCoro::Task<std::optional<QString>> shown = showBottomSheet<QString>(position, builder, options);
  co_return co_await shown;
}

// True: cancel the old order and order again; false: pay the old one; none:
// dismissed.
QCoro::Task<std::optional<bool>> askCancelPending(QWidget* position) {
  const RouteBuilder builder = buildPendingOrderDialog;
  QCoro::Task<std::optional<bool>> shown = showGlassDialog<bool>(position, builder);
  co_return co_await shown;
}

QCoro::Task<> showPaidDialog(QPointer<QWidget> page) {
  if (!page) co_return;
  const RouteBuilder builder = buildPaidDialog;
  QCoro::Task<std::optional<bool>> shown = showGlassDialog<bool>(page, builder);
  co_await shown;
}

QCoro::Task<> cancelBlockingOrder() {
  // A copy, because the shared number can be changed by another flow while this one waits.
  const QString tradeNo = lastTrade();
  if (!tradeNo.isEmpty()) {
    DiagLog::add(QStringLiteral("取消订单: 直接点名 ") + tradeNo + QStringLiteral("(跳过拉全部订单)"));
    QCoro::Task<bool> cancelling = V2Board::cancelOrder(tradeNo);
    if (!co_await cancelling) {
      DiagLog::add(QStringLiteral("取消订单: 点名没成功,改为翻全部订单历史(会慢)"));
      // The known order could not be cancelled, so every pending order is tried instead. This
      // covers a remembered number that is no longer the one in the way.
      QCoro::Task<int> all = PurchaseFlow::cancelPendingOrders();
      co_await all;
    }
  } else {
    QCoro::Task<int> all = PurchaseFlow::cancelPendingOrders();
    co_await all;
  }
  // Forgotten whether or not a cancellation worked. If the old order still stands, the next
  // createOrder reports it again.
  lastTrade().clear();
}

// Cancels the order in the way, then orders again (under the busy dialog).
QCoro::Task<V2Board::CreateOrderResult> reorder(qint64 planId, QString period, QString coupon) {
  // Must finish before the new order is requested, or the panel would still find the old one in
  // the way.
  QCoro::Task<> cancelling = cancelBlockingOrder();
  co_await cancelling;
  QCoro::Task<V2Board::CreateOrderResult> ordering = V2Board::createOrder(planId, period, coupon);
  co_return co_await ordering;
}

// Takes the remembered order if there is one and searches the pending orders only otherwise.
// Either way payOrder checks the status again, so an outdated number does not lead straight to a
// checkout.
QCoro::Task<> resumePendingPayment(QPointer<QWidget> page, FlowToast toast) {
  QString tradeNo = lastTrade();
  if (tradeNo.isEmpty()) {
    const std::function<QCoro::Task<QList<Order>>()> find = [] { return V2Board::pendingOrders(); };
    QCoro::Task<QList<Order>> finding =
        runWithBusy<QList<Order>>(page, L().shopFindingOrder(), find, L().shopFindingOrderSub());
    QList<Order> pending = co_await finding;
    if (!page) co_return;
    if (!pending.isEmpty()) {
      // Newest first, with a missing creation time counted as 0 and therefore last: times 100,
      // none and 300 become 300, 100, none. The stable sort keeps the panel's order among equals.
      std::stable_sort(pending.begin(), pending.end(), [](const Order& a, const Order& b) {
        return a.createdAt.value_or(0) > b.createdAt.value_or(0);
      });
      tradeNo = pending.first().tradeNo;
    }
  }
  if (!tradeNo.isEmpty()) {
    DiagLog::add(QStringLiteral("未付订单: 用户选择去付 ") + tradeNo);
    QCoro::Task<> paying = PurchaseFlow::payOrder(page, toast, tradeNo);
    co_await paying;
    co_return;
  }
  DiagLog::add(QStringLiteral("未付订单: 用户选了去付,但没找到单号"));
  say(toast, L().shopPendingOrderNotFound(), ToastKind::error);
}

// Tells the user to come back once paid; the order is not polled.
void waitPaid(const FlowToast& toast) { say(toast, L().shopPaidHint()); }

// The account record shows the plan in force: traffic left and not expired.
bool planInForce(const AirportSession& session) {
  // A total of 0 or less is taken as traffic left, not as used up.
  const bool traffic = session.total <= 0 || session.used < session.total;
  // The expiry is compared in seconds, the clock gives milliseconds. A missing expiry or one below
  // 1 counts as not expiring, and an expiry equal to the current second counts as over.
  const qint64 nowSeconds = scheduler().wallMs() / 1000;
  const bool current = !session.expiredAt || *session.expiredAt < 1 || *session.expiredAt > nowSeconds;
  return traffic && current;
}

}  // namespace

QString PurchaseFlow::lastTradeNo() { return lastTrade(); }
void PurchaseFlow::setLastTradeNo(QString tradeNo) { lastTrade() = std::move(tradeNo); }

// Recognises the conflict by the wording of the message: "not paid" in two forms, or "being
// activated". Both forms are needed, since 未支付 does not contain 未付. A message worded differently
// is shown by buy as a plain error.
bool PurchaseFlow::isPendingConflict(const QString& message) {
  return message.contains(QStringLiteral("未付")) || message.contains(QStringLiteral("未支付")) ||
         message.contains(QStringLiteral("开通中"));
}

// Matches "order does not exist" and "already paid". In both cases another payment method cannot
// help, so payOrder stops instead of retrying.
bool PurchaseFlow::isOrderGone(const QString& message) {
  return message.contains(QStringLiteral("订单不存在")) ||
         message.contains(QStringLiteral("已支付"));
}

QString PurchaseFlow::methodId(const PanelJson& method) { return paymentMethodId(method); }

QString PurchaseFlow::methodName(const PanelJson& method) { return paymentMethodName(method); }

// Period, plan and toast are taken by value and so live in the coroutine's frame across all waits.
// The widget is not owned, hence the QPointer and the check after each wait.
QCoro::Task<> PurchaseFlow::buy(QWidget* position, QString period, Plan plan, FlowToast toast) {
  const QPointer<QWidget> page(position);
  if (!page) co_return;
  QCoro::Task<std::optional<QString>> confirming = confirmOrder(page, plan, period);
  const std::optional<QString> coupon = co_await confirming;
  if (!coupon || !page) co_return;
  say(toast, L().shopPlacingOrder());
  QCoro::Task<V2Board::CreateOrderResult> ordering = V2Board::createOrder(plan.id, period, *coupon);
  V2Board::CreateOrderResult made = co_await ordering;
  if (!page) co_return;

  // A trade number settles the matter, whatever the message says; the conflict is looked for only
  // when there is none.
  if ((!made.tradeNo || made.tradeNo->isEmpty()) && isPendingConflict(made.message)) {
    QCoro::Task<std::optional<bool>> asking = askCancelPending(page);
    const std::optional<bool> cancelOld = co_await asking;
    if (!page) co_return;
    if (!cancelOld) {
      say(toast, L().shopKeptOldOrder());
      co_return;
    }
    // Paying the old order drops the new one: the plan, period and coupon chosen just now are not
    // used.
    if (!*cancelOld) {
      QCoro::Task<> resuming = resumePendingPayment(page, toast);
      co_await resuming;
      co_return;
    }
    const qint64 planId = plan.id;
    const QString code = *coupon;
    // A plain lambda that calls a coroutine, not one itself: reorder takes its arguments by value,
    // so the running task does not depend on these captures.
    const std::function<QCoro::Task<V2Board::CreateOrderResult>()> again = [planId, period, code] {
      return reorder(planId, period, code);
    };
    QCoro::Task<V2Board::CreateOrderResult> reordering = runWithBusy<V2Board::CreateOrderResult>(
        page, L().shopReordering(), again, L().shopReorderingSub());
    // Replaces the first result, so the code below treats both attempts alike. A second conflict
    // is not asked about again but ends in the error toast.
    made = co_await reordering;
    if (!page) co_return;
  }

  if (made.tradeNo && !made.tradeNo->isEmpty()) {
    // Remembered before payment begins, so that the order can be found again if the user leaves
    // halfway and later meets the conflict.
    lastTrade() = *made.tradeNo;
    QCoro::Task<> paying = payOrder(page, toast, *made.tradeNo);
    co_await paying;
    co_return;
  }
  say(toast, made.message.isEmpty() ? L().shopCreateOrderFailed() : made.message, ToastKind::error);
}

QCoro::Task<> PurchaseFlow::payOrder(QWidget* position, FlowToast toast, QString tradeNo) {
  const QPointer<QWidget> page(position);
  // The status and the method list are asked at the same time; a status
  // that does not come in time counts as unpaid.
  QCoro::Task<std::optional<std::optional<qint64>>> asking =
      withTimeout(V2Board::orderStatus(tradeNo), kStatusLimit);
  // QCoro tasks start when they are made, so the status request is already running here and the
  // wait is that of the slower request, not the sum of both.
  QCoro::Task<QList<PanelJson>> listing = V2Board::paymentMethods();
  const QList<PanelJson> methods = co_await listing;
  const std::optional<std::optional<qint64>> answered = co_await asking;
  if (!page) co_return;
  // The outer optional is empty on a timeout, the inner one when no status was given. Both become
  // none, which goes on to payment just as status 0 does.
  const std::optional<qint64> status = answered ? *answered : std::nullopt;

  // A nonzero status ends the flow before a checkout. Only 3 clears the remembered number; values
  // other than 3 and 1 are all reported as cancelled.
  if (status && *status != 0) {
    if (*status == 3) {
      lastTrade().clear();
      QCoro::Task<> shown = showPaidDialog(page);
      co_await shown;
    } else if (*status == 1) {
      say(toast, L().shopOrderActivating(), ToastKind::success);
    } else {
      say(toast, L().shopOrderCanceledReorder(), ToastKind::error);
    }
    co_return;
  }

  // Set ahead of the check for methods, so the order stays known even if there is no way to pay it
  // now.
  lastTrade() = tradeNo;
  if (methods.isEmpty()) {
    say(toast, L().shopNoPaymentMethods(), ToastKind::error);
    co_return;
  }

  QSet<QString> tried;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const QString title = attempt == 1 ? L().shopPickPaymentTitle() : L().shopPickAnotherPayment();
    QCoro::Task<std::optional<QString>> picking = pickPaymentMethod(page, methods, tried, title);
    const std::optional<QString> chosen = co_await picking;
    if (!page) co_return;
    // Leaving the sheet does not cancel the order. After a failed attempt the toast says that it
    // is kept among the orders.
    if (!chosen || chosen->isEmpty()) {
      say(toast, attempt == 1 ? L().shopCanceled() : L().shopOrderKeptInOrders());
      co_return;
    }
    // Marked before the checkout, so a failing method already counts as tried in the next sheet
    // and in the comparison at the end of the loop.
    tried.insert(*chosen);
    say(toast, L().shopCreatingPayment());
    QCoro::Task<CheckoutResult> checking = V2Board::checkout(tradeNo, *chosen);
    const CheckoutResult result = co_await checking;
    if (!page) co_return;

    QString failure;
    // Cases that end the flow return. The others fill in the failure and break out of the switch
    // only, which leads to the error toast and perhaps another round.
    switch (result.kind) {
      case CheckoutKind::paid:
        lastTrade().clear();
        say(toast, L().shopPaySuccessToast(), ToastKind::success);
        // Runs detached, as the refresh takes many seconds: the flow ends at once and the refresh
        // goes on even if the page is closed.
        spawn(refreshAfterPaid(), QStringLiteral("refresh after payment"));
        co_return;
      case CheckoutKind::url: {
        QCoro::Task<> opening = openPayment(page, result.url, toast);
        co_await opening;
        co_return;
      }
      case CheckoutKind::scheme: {
        QCoro::Task<bool> launching = launchExternal(result.url);
        const bool opened = co_await launching;
        // Logged before the page check, so the outcome is recorded even when the page has gone
        // meanwhile.
        DiagLog::add(QStringLiteral("支付页: 唤起支付App ") +
                     (opened ? QStringLiteral("成功") : QStringLiteral("失败")));
        if (!page) co_return;
        if (opened) {
          say(toast, L().shopPayAppOpened());
          co_return;
        }
        failure = L().shopPayAppOpenFailed();
        break;
      }
      case CheckoutKind::qr:
        failure = L().shopQrNotSupported();
        break;
      case CheckoutKind::failed:
        if (isOrderGone(result.message)) {
          say(toast, L().shopOrderGone(), ToastKind::error);
          co_return;
        }
        failure = result.message;
        break;
    }
    say(toast, failure, ToastKind::error);
    // Stops as soon as no method is left: with two methods the second failure ends here, without
    // the pause or a third round.
    if (tried.size() >= methods.size()) {
      say(toast, L().shopAllPaymentsFailed(), ToastKind::error);
      co_return;
    }
    QCoro::Task<> pause = scheduler().sleep(kRetryPause);
    co_await pause;
    if (!page) co_return;
  }
  // Three attempts failed with methods left: the order stays unpaid and is
  // listed on the orders page.
}

QCoro::Task<std::optional<QString>> PurchaseFlow::pickPaymentMethod(QWidget* position,
                                                                    QList<PanelJson> methods,
                                                                    QSet<QString> tried,
                                                                    QString title) {
  // The shortcut applies to the first attempt only. A single method is then used without a sheet;
  // after a failure the sheet opens even if just one is left, so the user decides about trying
  // again.
  if (tried.isEmpty()) {
    QStringList untried;
    for (const PanelJson& method : methods) {
      if (!tried.contains(methodId(method))) untried.append(methodId(method));
    }
    if (untried.size() == 1) co_return untried.first();
  }
  RouteOptions options;
  options.maxWidth = 560;
  const RouteBuilder builder = [methods, tried, title](OverlayRoute* route) {
    return new PaymentMethodSheet(route, methods, tried, title);
  };
  QCoro::Task<std::optional<QString>> shown = showBottomSheet<QString>(position, builder, options);
  co_return co_await shown;
}

QCoro::Task<> PurchaseFlow::openPayment(QWidget* position, QString link, FlowToast toast) {
  const QPointer<QWidget> page(position);
  // The prefix covers http and https links. Anything else is taken as a link into a payment app,
  // which has no dialog to fall back on if it does not open.
  const bool web = link.startsWith(QStringLiteral("http"));
  QCoro::Task<bool> launching = launchExternal(link);
  const bool opened = co_await launching;
  if (web) {
    DiagLog::add(QStringLiteral("支付页: 交给系统浏览器 ") +
                 (opened ? QStringLiteral("已打开") : QStringLiteral("打不开")));
  }
  if (!page) co_return;
  if (web && opened) {
    say(toast, L().shopBrowserOpened());
    waitPaid(toast);
  } else if (web) {
    // The link to pay with by hand, and a way to copy it; the flow ends here.
    const RouteBuilder builder = [link](OverlayRoute* route) { return buildPayLinkDialog(route, link); };
    // Spawned so that openPayment returns while the dialog is still open. The lambda captures
    // nothing and takes page and builder as parameters: parameters are kept in the coroutine's
    // frame, whereas captures would vanish with the temporary lambda.
    spawn(
        [](QPointer<QWidget> page, RouteBuilder builder) -> QCoro::Task<> {
          QCoro::Task<std::optional<bool>> shown = showGlassDialog<bool>(page, std::move(builder));
          co_await shown;
        }(page, builder),
        QStringLiteral("payLink"));
  } else if (opened) {
    say(toast, L().shopPaidHint());
  } else {
    say(toast, L().shopPayAppOpenFailedInstall(), ToastKind::error);
  }
}

// Cancels one order after another and counts the successes: three pending orders with one refusal
// give 2. Errors do not reach the caller, so 0 can mean nothing pending, nothing accepted or an
// exception on the way.
QCoro::Task<int> PurchaseFlow::cancelPendingOrders() {
  try {
    QCoro::Task<QList<Order>> fetching = V2Board::pendingOrders();
    const QList<Order> pending = co_await fetching;
    int cancelled = 0;
    for (const Order& order : pending) {
      QCoro::Task<bool> cancelling = V2Board::cancelOrder(order.tradeNo);
      if (co_await cancelling) ++cancelled;
    }
    co_return cancelled;
  } catch (...) {
    co_return 0;
  }
}

QCoro::Task<> PurchaseFlow::refreshAfterPaid() {
  // 2, 6 and 14 s after the start. (A named array: GCC 12 loses a braced
  // list's storage across a suspension.)
  static constexpr std::chrono::milliseconds kWaits[] = {2000ms, 4000ms, 8000ms};
  for (const std::chrono::milliseconds wait : kWaits) {
    QCoro::Task<> pause = scheduler().sleep(wait);
    co_await pause;
    QCoro::Task<std::optional<AirportSession>> refreshing = SubscriptionRefresh::now();
    const std::optional<AirportSession> session = co_await refreshing;
    // A refresh without an answer and one that still shows no usable plan are treated alike: the
    // next, longer wait follows.
    if (session && planInForce(*session)) {
      DiagLog::add(QStringLiteral("支付: 套餐已刷新到位"));
      co_return;
    }
  }
  DiagLog::add(QStringLiteral("支付: 刷了几次套餐仍是旧状态,交给连接前复核兜底"));
}

}  // namespace tarnwick::app
