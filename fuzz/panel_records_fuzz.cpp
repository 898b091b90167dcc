// Records the panel sends: the account and subscription, the user, plans,
// orders, the payment reply and notices. The account record survives the
// store's round trip, its remaining traffic stays within the allowance, and
// its plan status is the one worked out in 128-bit integers from any
// numbers (also from raw 64-bit values taken from the input); prices and
// amounts are the panel's whole numbers as given, and their yuan text
// reads back as the same cents; notice bodies become plain text no longer
// than the body, in time linear in its length.

#include <algorithm>
#include <cstring>
#include <limits>

#include "app/base/json_text.h"
#include "app/panel/airport_api.h"
#include "app/panel/plan_status.h"
#include "fuzz/fuzz_target.h"

namespace {

using namespace tarnwick::app;

constexpr qint64 kNowMs = 1'749'988'800'000;

using Wide = __int128;

bool fits(Wide v) {
  return v >= std::numeric_limits<qint64>::min() && v <= std::numeric_limits<qint64>::max();
}

// The plan status worked out in 128-bit integers: a skew or an expiry too
// large to count in 64-bit milliseconds is not given, traffic is low when
// at most a tenth of the allowance is left.
PlanStatus referenceStatus(std::optional<qint64> skewSeconds, bool trusted,
                           std::optional<qint64> expiredAt, qint64 total, qint64 used,
                           qint64 nowMs) {
  Wide correction = trusted && skewSeconds ? Wide(*skewSeconds) * 1000 : 0;
  if (!fits(correction)) correction = 0;
  Wide now = Wide(nowMs) - correction;
  if (!fits(now)) now = nowMs;
  Wide expiry = 0;
  Wide until = 0;
  if (expiredAt && *expiredAt > 0) {
    expiry = Wide(*expiredAt) * 1000;
    until = expiry - now;
    if (!fits(expiry) || !fits(until)) expiredAt.reset();
  }
  used = std::max<qint64>(used, 0);
  total = std::max<qint64>(total, 0);
  std::optional<qint64> days;
  bool expired = false;
  if (expiredAt && *expiredAt > 0) {
    days = qint64(until / 86'400'000);
    expired = expiry < now;
  }
  const bool exhausted = total > 0 && used >= total;
  const bool low = total > 0 && used < total && Wide(total - used) * 10 <= Wide(total);
  const bool soon = days && *days >= 0 && *days <= 3;
  PlanAlert alert = PlanAlert::none;
  if (expired) {
    alert = trusted     ? PlanAlert::expired
            : exhausted ? PlanAlert::trafficExhausted
            : low       ? PlanAlert::trafficLow
                        : PlanAlert::expired;
  } else if (exhausted) {
    alert = PlanAlert::trafficExhausted;
  } else if (soon && trusted) {
    alert = PlanAlert::expiringSoon;
  } else if (low) {
    alert = PlanAlert::trafficLow;
  } else if (soon) {
    alert = PlanAlert::expiringSoon;
  }
  PlanStatus status;
  status.alert = alert;
  status.used = used;
  status.total = total;
  status.expiredAt = expiredAt;
  status.daysLeft = trusted ? days : std::nullopt;
  status.clockTrusted = trusted;
  return status;
}

void checkStatus(std::optional<qint64> skew, std::optional<qint64> expiredAt, qint64 total,
                 qint64 used, qint64 nowMs) {
  for (const bool trusted : {true, false}) {
    const PlanStatus status = PlanStatus::of(skew, trusted, expiredAt, total, used, nowMs);
    FUZZ_CHECK(status == referenceStatus(skew, trusted, expiredAt, total, used, nowMs));
    FUZZ_CHECK(status.used >= 0 && status.total >= 0);
    if (const auto left = status.remaining()) FUZZ_CHECK(*left >= 0 && *left <= status.total);
  }
}

void checkSession(const AirportSession& s) {
  FUZZ_CHECK(AirportSession::fromJson(s.toJson()) == s);
  const qint64 remaining = s.remaining();
  FUZZ_CHECK(remaining >= 0 && (s.total <= 0 || remaining <= s.total));
  checkStatus(86'400, s.expiredAt, s.total, s.used, kNowMs);
}

// A whole number the panel gave as a JSON integer or a text of digits.
std::optional<qint64> givenWhole(const PanelJson* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_integer() || value->is_number_unsigned()) return numOrNull(value);
  if (value->is_string()) return parseInteger(textOf(value).trimmed());
  return std::nullopt;
}

// Cents back from a yuan text ("¥-12.05").
void checkYuan(qint64 cents) {
  QString text = yuanText(cents);
  FUZZ_CHECK(text.startsWith(QStringLiteral("¥")));
  text.remove(0, 1);
  const bool negative = text.startsWith(u'-');
  if (negative) text.remove(0, 1);
  const qsizetype point = text.indexOf(u'.');
  const QString whole = point < 0 ? text : text.left(point);
  const QString part = point < 0 ? QStringLiteral("00") : text.mid(point + 1);
  FUZZ_CHECK(part.size() == 2 && (point < 0 || part != u"00"));
  bool ok = false;
  const quint64 yuan = whole.toULongLong(&ok);
  FUZZ_CHECK(ok);
  const quint64 magnitude = yuan * 100 + part.toULongLong();
  FUZZ_CHECK(magnitude == (negative ? quint64(0) - quint64(cents) : quint64(cents)));
}

void checkAmounts(const PanelJson& json, const Plan& plan, const Order& order,
                  const UserInfo& user) {
  for (const auto& period : pricePeriods()) {
    const std::optional<qint64> given = givenWhole(member(json, period.key));
    const std::optional<qint64> price = plan.price(QLatin1String(period.key));
    if (given) FUZZ_CHECK(price == (*given > 0 ? given : std::nullopt));
    if (price) checkYuan(*price);
  }
  if (const auto given = givenWhole(member(json, "total_amount"))) {
    FUZZ_CHECK(order.totalAmount == given);
  }
  if (order.totalAmount) checkYuan(*order.totalAmount);
  if (const auto given = givenWhole(member(json, "balance"))) FUZZ_CHECK(user.balance == given);
}

void readRecords(const PanelJson& json) {
  const Plan plan = Plan::fromJson(json);
  const Order order = Order::fromJson(json);
  order.statusText();
  const UserInfo user = UserInfo::fromJson(json);
  checkAmounts(json, plan, order, user);
  const Notice notice = Notice::fromJson(json);
  FUZZ_CHECK(notice.content == notice.content.trimmed());
  FUZZ_CHECK(notice.text.size() <= notice.content.size());
  checkSession(AirportSession::fromJson(json));
}

qint64 wordAt(const std::uint8_t* data, std::size_t size, std::size_t index) {
  qint64 word = 0;
  if (size >= (index + 1) * sizeof word) std::memcpy(&word, data + index * sizeof word, sizeof word);
  return word;
}

}  // namespace

TARNWICK_FUZZ_ENTRY {
  const QString text = tarnwick::fuzz::textOf(data, size);
  FUZZ_CHECK(htmlToPlainText(text).size() <= text.size());
  // The input's first words as raw numbers: skew, expiry, total, used, now.
  const qint64 expiry = wordAt(data, size, 1);
  checkStatus(wordAt(data, size, 0), expiry == 0 ? std::nullopt : std::optional<qint64>(expiry),
              wordAt(data, size, 2), wordAt(data, size, 3), wordAt(data, size, 4));
  const std::optional<PanelJson> reply = replyObject(text);
  for (const int status : {200, 500}) {
    const CheckoutResult checkout = CheckoutResult::fromJson(status, reply);
    if (checkout.kind == CheckoutKind::url || checkout.kind == CheckoutKind::scheme) {
      FUZZ_CHECK(!checkout.url.isEmpty());
    }
  }
  if (!reply) return 0;
  if (const auto session = AirportSession::fromSubscribeApi(*reply)) checkSession(*session);
  readRecords(*reply);
  if (const PanelJson* inner = member(*reply, "data")) {
    if (inner->is_array()) {
      for (const PanelJson& item : *inner) readRecords(item);
    } else {
      readRecords(*inner);
    }
  }
  return 0;
}
