// Records the panel sends: the account and subscription, the user, plans,
// orders, the payment reply and notices. The account record survives the
// store's round trip, its remaining traffic stays within the allowance, and
// its plan status is computed from any numbers without fault; notice bodies
// become plain text in time linear in their length.

#include "app/base/json_text.h"
#include "app/panel/airport_api.h"
#include "app/panel/plan_status.h"
#include "fuzz/fuzz_target.h"

namespace {

using namespace tarnwick::app;

constexpr qint64 kNowMs = 1'749'988'800'000;

void checkSession(const AirportSession& s) {
  FUZZ_CHECK(AirportSession::fromJson(s.toJson()) == s);
  const qint64 remaining = s.remaining();
  FUZZ_CHECK(remaining >= 0 && (s.total <= 0 || remaining <= s.total));
  for (const bool trusted : {true, false}) {
    const PlanStatus status = PlanStatus::of(86'400, trusted, s.expiredAt, s.total, s.used, kNowMs);
    FUZZ_CHECK(status.used >= 0 && status.total >= 0);
    if (const auto left = status.remaining()) FUZZ_CHECK(*left >= 0 && *left <= status.total);
  }
}

void readRecords(const PanelJson& json) {
  Plan::fromJson(json);
  const Order order = Order::fromJson(json);
  order.statusText();
  UserInfo::fromJson(json);
  const Notice notice = Notice::fromJson(json);
  FUZZ_CHECK(notice.content == notice.content.trimmed());
  checkSession(AirportSession::fromJson(json));
}

}  // namespace

TARNWICK_FUZZ_ENTRY {
  const QString text = tarnwick::fuzz::textOf(data, size);
  htmlToPlainText(text);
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
