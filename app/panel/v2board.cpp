/*
 * Turns panel replies into records and short texts for the account, plan, order and payment
 * screens. Reads go through get() and getJson(), form posts through postRaw(); both take the login
 * from the store, send through the gateway and parse the body whatever the HTTP status, after
 * which the caller judges the "data" member. The order list is the one piece of shared state:
 * fetchOrdersOrNull() answers from the cache, joins a running fetch or starts fetchOrdersNow(),
 * and the steps that change an order call clearOrdersCache() afterwards. Reply parsing sits in
 * functions that do no requests, such as couponCheckOf() and orderStatusOf(), so it can be used on
 * a reply alone.
 */
#include "app/panel/v2board.h"

#include <QRegularExpression>
#include <algorithm>

#include "app/panel/airport_gateway.h"
#include "app/async/completion.h"
#include "app/async/current_scheduler.h"
#include "app/async/with_timeout.h"
#include "app/base/diag_log.h"
#include "app/base/json_text.h"
#include "app/base/scrubbed_head.h"
#include "app/panel/portal_api.h"
#include "app/base/store.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

// How much of a reply body's scrubbed start the log's head is taken from
// (twice as much of the body is scrubbed, never more).
constexpr qsizetype kScrubbedHead = 2048;

// --- Requests (plain helpers: GCC 12 mis-compiles brace lists of pairs in
// coroutine bodies) ---

HttpHeaders formHeaders(const QString& token) {
  HttpHeaders headers = PortalApi::authHeaders(token);
  headers.append({QStringLiteral("Content-Type"), QLatin1String(PortalApi::kFormContentType)});
  return headers;
}

GatewayRequestOptions getOptions(bool background) {
  GatewayRequestOptions options;
  options.background = background;
  return options;
}

GatewayRequestOptions postOptions(const QString& body) {
  GatewayRequestOptions options;
  options.method = QStringLiteral("POST");
  options.body = body;
  return options;
}

// Trimmed, so a message of blanks counts as no message and the callers fall back to their own text
// or to the body's head.
QString messageOf(const std::optional<PanelJson>& reply) {
  return reply ? textOf(member(*reply, "message")).trimmed() : QString();
}

// The pointer leads into `reply`, so the caller has to keep the reply in a local for as long as it
// reads the data. Null means no JSON object or no "data" member.
const PanelJson* dataOf(const std::optional<PanelJson>& reply) {
  return reply ? member(*reply, "data") : nullptr;
}

// GET with the given login; the reply object, also after an error status.
QCoro::Task<std::optional<PanelJson>> getJson(QString path, QString token, bool background) {
  const StatusBody reply = co_await AirportGateway::instance().request(
      path, PortalApi::authHeaders(token), getOptions(background));
  // Parsed before the status is looked at: an error reply often carries the panel's message, which
  // is a better log text than the raw body. The object is returned either way, so callers must not
  // take a value here as success.
  auto json = replyObject(reply.body);
  if (reply.status < 200 || reply.status >= 300) {
    const QString message = messageOf(json);
    DiagLog::add(QStringLiteral("接口 ") + path + QStringLiteral(": HTTP=") +
                 QString::number(reply.status) +
                 (message.isEmpty() ? QStringLiteral(" 正文头=") + V2Board::head60(reply.body)
                                    : QStringLiteral(" 后台说=") + message));
  }
  co_return json;
}

// The path is taken by value because the coroutine suspends at the token read; a reference to a
// caller's temporary could dangle by then.
QCoro::Task<std::optional<PanelJson>> get(QString path, bool background = false) {
  const QString token = co_await Store::getToken();
  co_return co_await getJson(std::move(path), token, background);
}

// Status and raw body travel along with the parsed object because postRaw() logs nothing itself;
// each purchase step builds its own line from them.
struct PostReply {
  int status = 0;
  std::optional<PanelJson> json;
  QString body;
};

QCoro::Task<PostReply> postRaw(QString path, FormFields fields) {
  const QString token = co_await Store::getToken();
  const StatusBody reply = co_await AirportGateway::instance().request(
      path, formHeaders(token), postOptions(PortalApi::formBody(fields)));
  co_return PostReply{reply.status, replyObject(reply.body), reply.body};
}

// " 后台说=<message>" when there is one.
QString saidPart(const QString& message) {
  return message.isEmpty() ? QString() : QStringLiteral(" 后台说=") + message;
}

// " 正文头=<head>" when the reply was no JSON object.
QString headPart(const PostReply& reply) {
  return reply.json ? QString() : QStringLiteral(" 正文头=") + V2Board::head60(reply.body);
}

// Entries that are no objects are skipped, so one malformed entry does not cost the caller the
// whole list and fromJson() is handed objects only.
template <typename Record>
QList<Record> recordsOf(const PanelJson& list) {
  QList<Record> records;
  for (const auto& entry : list) {
    if (entry.is_object()) records.append(Record::fromJson(entry));
  }
  return records;
}

// --- The order list of one account ---

struct OrdersState {
  struct Cache {
    qint64 epoch = 0;
    QString token;
    QList<Order> orders;
    qint64 fetchedAtMs = 0;
  };
  // A fetch others may join. `done` is copied by each waiter, and `id` lets a finishing fetch tell
  // whether this slot is still its own, since a forced fetch overwrites the slot.
  struct Fetch {
    qint64 epoch = 0;
    QString token;
    quint64 id = 0;
    Completion<std::optional<QList<Order>>> done;
  };
  std::optional<Cache> cache;
  std::optional<Fetch> inFlight;
  quint64 lastFetchId = 0;
  // Moves at every clear, so a fetch that began before it stores nothing.
  quint64 clears = 0;
};

// Lives until the program ends, so a reference to it stays valid across every co_await below.
OrdersState& ordersState() {
  static OrdersState state;
  return state;
}

QCoro::Task<std::optional<QList<Order>>> fetchOrdersNow(qint64 epoch, QString token) {
  OrdersState& s = ordersState();
  // Everything up to the co_await runs without suspending, so the fetch is registered before
  // another caller gets a turn. The clear count is remembered here to be compared once the reply
  // is in.
  const quint64 id = ++s.lastFetchId;
  const quint64 clears = s.clears;
  Completion<std::optional<QList<Order>>> done;
  s.inFlight = OrdersState::Fetch{epoch, token, id, done};

  // Stays empty when the reply has no array. An empty array gives an empty list instead, which is
  // a real answer and is cached.
  std::optional<QList<Order>> orders;
  const auto reply = co_await getJson(PortalApi::orders(), token, false);
  const PanelJson* data = dataOf(reply);
  if (data != nullptr && data->is_array()) orders = recordsOf<Order>(*data);

  // The slot is freed before the waiters are completed, so a caller resumed by this fetch does not
  // find it still registered. With ids 1 and 2, fetch 1 ending late leaves the slot of fetch 2
  // alone.
  if (s.inFlight && s.inFlight->id == id) s.inFlight.reset();
  // Stored only if a list came, nothing was cleared meanwhile and the account epoch is unchanged.
  // A failed fetch leaves an older cache as it was. The waiters get the result in each of these
  // cases.
  if (orders && s.clears == clears && Store::accountEpoch() == epoch) {
    s.cache = OrdersState::Cache{epoch, token, *orders, scheduler().steadyMs()};
  }
  done.complete(orders);
  co_return orders;
}

FormFields orderFields(qint64 planId, const QString& period, const QString& coupon) {
  return {{QStringLiteral("plan_id"), QString::number(planId)},
          {QStringLiteral("period"), period},
          {QStringLiteral("coupon_code"), coupon}};
}

FormFields checkoutFields(const QString& tradeNo, const QString& method) {
  return {{QStringLiteral("trade_no"), tradeNo}, {QStringLiteral("method"), method}};
}

FormFields couponFields(const QString& code, qint64 planId) {
  return {{QStringLiteral("code"), code}, {QStringLiteral("plan_id"), QString::number(planId)}};
}

FormFields tradeFields(const QString& tradeNo) { return {{QStringLiteral("trade_no"), tradeNo}}; }

// The coupon's period limit against the chosen period: the refusal text, or
// nothing when the coupon may be used.
std::optional<QString> periodRefusal(const PanelJson* data, const QString& period) {
  // No refusal without a chosen period, or when the data is a bare true that carries no limits.
  if (data == nullptr || !data->is_object() || period.isEmpty()) return std::nullopt;
  const PanelJson* limits = member(*data, "limit_period");
  if (limits == nullptr || !limits->is_array() || limits->empty()) return std::nullopt;
  QStringList labels;
  // One matching key is enough, so the loop leaves at once. The labels are used only when no key
  // matched, and then name every period the coupon allows.
  for (const auto& entry : *limits) {
    const QString key = textOf(&entry);
    if (key == period) return std::nullopt;
    labels.append(pricePeriodLabel(key));
  }
  return QStringLiteral("这个优惠码只能用于") + labels.join(QStringLiteral("、")) +
         QStringLiteral(",当前选的是") + pricePeriodLabel(period);
}

// (100 - value) / 10 with one decimal, from integers so 8.0 stays 8.0;
// `percentOff` is 0 to 100.
QString discountText(qint64 percentOff) {
  // 20 percent off leaves 80 tenths, shown as "8.0"; 15 leaves 85, shown as "8.5"; 100 gives
  // "0.0". A value outside the range would break the digits, so couponText() checks it first.
  const qint64 tenths = 100 - percentOff;
  return QString::number(tenths / 10) + QLatin1Char('.') + QString::number(tenths % 10);
}

}  // namespace

// --- Account, plans, methods, notices, version ---

QCoro::Task<std::optional<UserInfo>> V2Board::userInfo(bool background) {
  const auto reply = co_await get(PortalApi::me(), background);
  const PanelJson* data = dataOf(reply);
  if (data == nullptr || !data->is_object()) co_return std::nullopt;
  co_return UserInfo::fromJson(*data);
}

QCoro::Task<std::optional<QList<Plan>>> V2Board::fetchPlansOrNull() {
  const auto reply = co_await get(PortalApi::plans());
  const PanelJson* data = dataOf(reply);
  if (data == nullptr || !data->is_array()) co_return std::nullopt;
  co_return recordsOf<Plan>(*data);
}

QCoro::Task<QList<PanelJson>> V2Board::paymentMethods() {
  const auto reply = co_await get(PortalApi::paymentMethods());
  const PanelJson* data = dataOf(reply);
  QList<PanelJson> methods;
  if (data != nullptr && data->is_array()) {
    for (const auto& entry : *data) {
      if (entry.is_object()) methods.append(entry);
    }
  }
  co_return methods;
}

QCoro::Task<QList<Notice>> V2Board::fetchNotices() {
  const auto reply = co_await get(PortalApi::notices() + QStringLiteral("?current=1&pageSize=5"));
  const PanelJson* data = dataOf(reply);
  // The list is accepted in two shapes: directly as "data", or one level deeper when "data" is an
  // object with its own "data" array. Any other shape gives an empty list.
  const PanelJson* list = data;
  if (data != nullptr && data->is_object()) list = member(*data, "data");
  QList<Notice> notices;
  if (list == nullptr || !list->is_array()) co_return notices;
  for (const Notice& n : recordsOf<Notice>(*list)) {
    if (!n.title.isEmpty() || !n.text.isEmpty()) notices.append(n);
  }
  co_return notices;
}

QCoro::Task<V2Board::AppVersion> V2Board::appVersion(QString subscriptionToken) {
  // Asked with the subscription token only, never with the login.
  const auto reply =
      co_await AirportGateway::instance().json(PortalApi::appVersion() + QStringLiteral("?token=") +
                                               PortalApi::queryEncode(subscriptionToken));
  const PanelJson* data = dataOf(reply);
  if (data == nullptr || !data->is_object()) co_return AppVersion{};
  co_return AppVersion{textOf(member(*data, "windows_version")),
                       textOf(member(*data, "windows_download_url"))};
}

// --- Orders ---

QCoro::Task<std::optional<QList<Order>>> V2Board::fetchOrdersOrNull(bool force) {
  OrdersState& s = ordersState();
  // Read before the first suspension. If the epoch moves while the token is being read, this older
  // value no longer matches the store's, and fetchOrdersNow() will not cache its list.
  const qint64 epoch = Store::accountEpoch();
  const QString token = co_await Store::getToken();
  // What was kept for another account (or another login) is gone.
  if (s.cache && (s.cache->epoch != epoch || s.cache->token != token)) s.cache.reset();
  if (!force) {
    // Age is counted from the arrival of the reply on the steady clock, so changing the system
    // time has no effect. At 89'999 ms the list is still served, at 90'000 ms it is fetched again.
    if (s.cache && scheduler().steadyMs() - s.cache->fetchedAtMs < kOrdersCacheMs) {
      co_return s.cache->orders;
    }
    if (s.inFlight && s.inFlight->epoch == epoch && s.inFlight->token == token) {
      DiagLog::add(QStringLiteral("订单: 已有一次拉取在路上,合并等它(不重复拉)"));
      // Copied out of the slot because fetchOrdersNow() or clearOrdersCache() may reset the slot
      // while this caller is still waiting.
      const auto running = s.inFlight->done;
      co_return co_await running;
    }
  }
  co_return co_await fetchOrdersNow(epoch, token);
}

// Failure and "no orders" look the same here; a caller that has to tell them apart needs
// fetchOrdersOrNull().
QCoro::Task<QList<Order>> V2Board::fetchOrders() {
  const auto orders = co_await fetchOrdersOrNull(true);
  co_return orders.value_or(QList<Order>());
}

QCoro::Task<QList<Order>> V2Board::pendingOrders() {
  const QList<Order> orders = co_await fetchOrders();
  QList<Order> pending;
  for (const Order& o : orders) {
    if (o.status == 0) pending.append(o);
  }
  co_return pending;
}

// A running fetch is not stopped: its waiters hold their own copy of the completion and still get
// its list. Emptying the slot keeps later callers from joining it, and the raised count keeps it
// from filling the cache with a list from before the change.
void V2Board::clearOrdersCache() {
  OrdersState& s = ordersState();
  s.cache.reset();
  s.inFlight.reset();
  ++s.clears;
}

QCoro::Task<V2Board::CreateOrderResult> V2Board::createOrder(qint64 planId, QString period,
                                                             QString coupon) {
  const PostReply reply =
      co_await postRaw(PortalApi::orders(), orderFields(planId, period, coupon));
  CreateOrderResult result = createdOrderOf(reply.json);
  DiagLog::add(QStringLiteral("下单: HTTP=") + QString::number(reply.status) +
               QStringLiteral(" 套餐=") + QString::number(planId) + QStringLiteral(" 周期=") +
               period + QLatin1Char(' ') +
               (result.tradeNo ? QStringLiteral("成功") : QStringLiteral("失败")) +
               saidPart(messageOf(reply.json)) + headPart(reply));
  // The kept list does not contain the new order yet, so the next reader has to fetch.
  if (result.tradeNo) clearOrdersCache();
  co_return result;
}

// The order number may be "data" itself or a member of it: {"data":"T1"} and
// {"data":{"trade_no":"T1"}} both give T1. A null trade_no is passed over in favour of tradeNo.
// Missing or null data means no order, and the panel's message is handed back as the reason.
V2Board::CreateOrderResult V2Board::createdOrderOf(const std::optional<PanelJson>& reply) {
  const PanelJson* data = dataOf(reply);
  if (data == nullptr || data->is_null()) return CreateOrderResult{std::nullopt, messageOf(reply)};
  QString tradeNo;
  if (!data->is_object()) {
    tradeNo = textOf(data);
  } else if (const PanelJson* t = member(*data, "trade_no"); t != nullptr && !t->is_null()) {
    tradeNo = textOf(t);
  } else {
    tradeNo = textOf(member(*data, "tradeNo"));
  }
  return CreateOrderResult{tradeNo, QString()};
}

QCoro::Task<std::optional<qint64>> V2Board::orderStatus(QString tradeNo) {
  const auto reply = co_await get(PortalApi::orderStatus() + QStringLiteral("?trade_no=") +
                                  PortalApi::queryEncode(tradeNo));
  co_return orderStatusOf(reply);
}

// Accepts the status as a bare number or string, or inside an object: {"data":3} and
// {"data":{"status":null,"order_status":3}} both give 3. A bare true or false says nothing about
// the order's state, so it yields nothing.
std::optional<qint64> V2Board::orderStatusOf(const std::optional<PanelJson>& reply) {
  const PanelJson* data = dataOf(reply);
  if (data == nullptr || data->is_boolean()) return std::nullopt;
  if (data->is_object()) {
    const PanelJson* status = member(*data, "status");
    if (status == nullptr || status->is_null()) status = member(*data, "order_status");
    return numOrNull(status);
  }
  if (!data->is_number() && !data->is_string()) return std::nullopt;
  return numOrNull(data);
}

QCoro::Task<CheckoutResult> V2Board::checkout(QString tradeNo, QString method) {
  const PostReply reply = co_await postRaw(PortalApi::checkout(), checkoutFields(tradeNo, method));
  CheckoutResult result = CheckoutResult::fromJson(reply.status, reply.json);
  // The order is paid or on its way to being paid: the kept list would still
  // show it unpaid.
  if (result.kind == CheckoutKind::paid || result.kind == CheckoutKind::url ||
      result.kind == CheckoutKind::scheme) {
    clearOrdersCache();
  }
  // The top-level field names show the shape of an unfamiliar reply in the log without copying all
  // its values.
  QString keys = QStringLiteral("(不是JSON)");
  if (reply.json) {
    QStringList names;
    for (const auto& [k, v] : reply.json->items()) names.append(json_text::qstr(k));
    keys = names.join(QLatin1Char(','));
  }
  DiagLog::add(
      QStringLiteral("支付: HTTP=") + QString::number(reply.status) + QStringLiteral(" 渠道=") +
      method + QStringLiteral(" type=") + QString::number(result.type) + QStringLiteral(" 判定=") +
      checkoutKindName(result.kind) + QStringLiteral(" 字段=[") + keys + QStringLiteral("] ") +
      result.tail + saidPart(messageOf(reply.json)) + headPart(reply));
  co_return result;
}

QCoro::Task<V2Board::CouponCheck> V2Board::checkCoupon(QString code, qint64 planId,
                                                       QString period) {
  const PostReply reply = co_await postRaw(PortalApi::checkCoupon(), couponFields(code, planId));
  QString reason;
  CouponCheck check = couponCheckOf(reply.json, period, &reason);
  DiagLog::add(QStringLiteral("优惠码: HTTP=") + QString::number(reply.status) +
               QStringLiteral(" 判定=") +
               (check.ok ? QStringLiteral("可用") : QStringLiteral("不可用")) +
               QStringLiteral(" 返回=") + jsonTypeName(dataOf(reply.json)) +
               (reason.isEmpty() ? QString() : QStringLiteral(" 原因=") + reason) +
               headPart(reply));
  co_return check;
}

V2Board::CouponCheck V2Board::couponCheckOf(const std::optional<PanelJson>& reply,
                                            const QString& period, QString* reason) {
  QString text = messageOf(reply);
  const PanelJson* data = dataOf(reply);
  // Data of true or 1 accepts the coupon without details; any object accepts it too, subject to
  // the period check that follows.
  bool ok = isTrueOrOne(data) || (data != nullptr && data->is_object());
  if (ok) {
    if (auto refusal = periodRefusal(data, period)) {
      ok = false;
      // The panel accepted the coupon, so its message would not explain the refusal; the period
      // text replaces it for both the user and the log.
      text = *refusal;
    }
  }
  if (reason) *reason = text;
  if (!ok) return CouponCheck{false, text.isEmpty() ? QStringLiteral("这个优惠码用不了") : text};
  return CouponCheck{true, couponText(data != nullptr ? *data : PanelJson())};
}

// Success needs "data" to be true or 1. A 200 status with other data is reported as a failure and
// leaves the order cache in place.
QCoro::Task<bool> V2Board::cancelOrder(QString tradeNo) {
  const PostReply reply = co_await postRaw(PortalApi::cancelOrder(), tradeFields(tradeNo));
  const bool ok = isTrueOrOne(dataOf(reply.json));
  DiagLog::add(QStringLiteral("取消订单: HTTP=") + QString::number(reply.status) +
               (ok ? QStringLiteral(" 成功") : QStringLiteral(" 失败")) +
               saidPart(messageOf(reply.json)));
  if (ok) clearOrdersCache();
  co_return ok;
}

QCoro::Task<QString> V2Board::lastPeriodOfPlan(qint64 planId) {
  // Not forced, so a fresh cache or a running fetch is used first. The outer optional is empty on
  // a timeout, the inner one when the panel gave no list; both end in "".
  const auto fetched = co_await withTimeout(fetchOrdersOrNull(false), 2s);
  QList<Order> matching;
  if (fetched && *fetched) {
    for (const Order& o : **fetched) {
      if (o.planId == planId && o.status == 3 && !o.period.isEmpty()) matching.append(o);
    }
  }
  // Newest first, with a missing creation time counted as 0 and so placed last: times 100, none,
  // 200 sort to 200, 100, none. Equal times keep the panel's order because the sort is stable.
  std::stable_sort(matching.begin(), matching.end(), [](const Order& a, const Order& b) {
    return a.createdAt.value_or(0) > b.createdAt.value_or(0);
  });
  co_return matching.isEmpty() ? QString() : matching.first().period;
}

// --- Texts ---

QString V2Board::couponText(const PanelJson& data) {
  static const QString kGeneric = QStringLiteral("优惠码可用,结算时自动减免");
  if (!data.is_object()) return kGeneric;
  const QString name = textOf(member(data, "name"));
  const QString shownName = name.isEmpty() ? QStringLiteral("优惠码") : name;
  const auto type = numOrNull(member(data, "type"));
  // Both are optional, and comparing an empty one with 1 or 2 is false, so a coupon lacking its
  // type or value falls through to the text with the name alone.
  const auto value = numOrNull(member(data, "value"));
  // An amount off below zero, or a percentage off outside 0 to 100, is no
  // value the text can show.
  if (type == 1 && value && *value >= 0) {
    return shownName + QStringLiteral(":立减 ") + yuanText(*value);
  }
  if (type == 2 && value && *value >= 0 && *value <= 100) {
    return shownName + QLatin1Char(':') + discountText(*value) + QStringLiteral(" 折");
  }
  return name.isEmpty() ? kGeneric : QStringLiteral("已使用优惠码:") + name;
}

QString V2Board::head60(const QString& text) {
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  // Scrubbed before it is cut and its lines are joined: a secret cut in half
  // or run into the next line no longer looks like one. Only the start of a
  // long body can end up in the head.
  const ScrubbedHead head = scrubbedHead(text, kScrubbedHead);
  // Trimmed first, so blanks at either end do not turn into a leading or trailing space that uses
  // up the 60 characters.
  QString s = head.text.trimmed();
  s.replace(blanks, QStringLiteral(" "));
  // The mark is added for 61 characters or more, and also for a shorter text when scrubbedHead()
  // reports a cut, so the log shows that more followed.
  return s.size() > 60 || head.cut ? s.left(60) + QStringLiteral("…") : s;
}

}  // namespace tarnwick::app
