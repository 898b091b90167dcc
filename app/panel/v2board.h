#pragma once

// The panel's REST client: account, plans, orders, payments, coupons,
// notices and the client version, each through the gateway with the stored
// login. Replies become the records of airport_api.h.
//
// No operation throws: a reply that is no JSON object counts as missing
// data (lists none or empty, records none, booleans false, texts ""). The
// panel's "data" decides success and its "message" is passed on or logged;
// every purchase step writes one log line with the HTTP status.
//
// The order list is kept for 90 s and shared while a fetch runs, for one
// account only (placing or cancelling an order, and a checkout that answers
// paid, a payment page or an app link, drop it): the cache and the fetch in flight belong to the account
// epoch and login token they were made for, so another account never sees
// them. UI thread only.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

#include "app/panel/airport_api.h"

namespace tarnwick::app {

class V2Board {
 public:
  static constexpr qint64 kOrdersCacheMs = 90'000;

  struct CreateOrderResult {
    std::optional<QString> tradeNo;  // nothing: the order was not made
    QString message;                 // the panel's reason then
  };
  struct CouponCheck {
    bool ok = false;
    QString text;  // the coupon's description, or why it cannot be used
  };
  struct AppVersion {
    QString windowsVersion;
    QString windowsDownloadUrl;
  };

  static QCoro::Task<std::optional<UserInfo>> userInfo(bool background = false);
  static QCoro::Task<std::optional<QList<Plan>>> fetchPlansOrNull();
  // The cached list when it is younger than 90 s (unless forced), else the
  // fetch in flight, else a new fetch. Nothing when the panel gave no list.
  static QCoro::Task<std::optional<QList<Order>>> fetchOrdersOrNull(bool force = false);
  // A forced fetch; empty when the panel gave no list.
  static QCoro::Task<QList<Order>> fetchOrders();
  // A forced fetch, only the orders waiting for payment (status 0).
  static QCoro::Task<QList<Order>> pendingOrders();
  static QCoro::Task<CreateOrderResult> createOrder(qint64 planId, QString period, QString coupon);
  static QCoro::Task<std::optional<qint64>> orderStatus(QString tradeNo);
  // The panel's payment methods, unchanged, for the purchase screens.
  static QCoro::Task<QList<PanelJson>> paymentMethods();
  static QCoro::Task<CheckoutResult> checkout(QString tradeNo, QString method);
  // `period` is the chosen price key ("" when none is chosen yet).
  static QCoro::Task<CouponCheck> checkCoupon(QString code, qint64 planId, QString period);
  static QCoro::Task<bool> cancelOrder(QString tradeNo);
  // The period of the newest completed order of the plan, or "" (the order
  // list is waited for at most 2 s).
  static QCoro::Task<QString> lastPeriodOfPlan(qint64 planId);
  // The first page (5) of announcements.
  static QCoro::Task<QList<Notice>> fetchNotices();
  // The newest client for the subscription token; empty texts when unknown.
  static QCoro::Task<AppVersion> appVersion(QString subscriptionToken);

  // The text of a usable coupon from the data of "coupons/check".
  static QString couponText(const PanelJson& data);
  // The answers of the shop's steps as read from the panel's reply (none:
  // no JSON object): the coupon check for the chosen period (`reason`, when
  // given, gets the panel's or the period's reason for the log), the order
  // placed, and an order's status.
  static CouponCheck couponCheckOf(const std::optional<PanelJson>& reply, const QString& period,
                                   QString* reason = nullptr);
  static CreateOrderResult createdOrderOf(const std::optional<PanelJson>& reply);
  static std::optional<qint64> orderStatusOf(const std::optional<PanelJson>& reply);
  // A body shortened for the log: scrubbed of secrets (scrub_diagnostics.h),
  // white space runs as one blank, at most 60 characters and "…".
  static QString head60(const QString& text);

  // Forgets the order list and lets later callers start a fresh fetch.
  static void clearOrdersCache();
};

}  // namespace tarnwick::app
