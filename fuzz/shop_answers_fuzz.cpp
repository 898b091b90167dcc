// The shop's answers from the panel: the coupon check (for every period
// key and none), the order placed and an order's status.
//
// A coupon check always says something: an accepted coupon its text, a
// refused one its reason; a percentage off reads as a discount between
// 0.0 and 10.0 (never an overflowed or negative one); an order placed has
// its trade number, and one not placed none.

#include "app/base/lenient_json.h"
#include "app/panel/airport_api.h"
#include "app/panel/v2board.h"
#include "fuzz/fuzz_target.h"

using namespace tarnwick::app;

namespace {

// The discount in the text of a usable coupon (`data`, the answer's
// "data"): a "… 折" text holds a decimal number with one digit after the
// point, 0.0 to 10.0. Names that could pass for one are left alone.
void checkDiscount(const PanelJson& data, const QString& text) {
  const QString mark = QStringLiteral(" 折");
  if (!text.endsWith(mark)) return;
  if (data.is_object()) {
    const QString name = textOf(member(data, "name"));
    if (name.contains(u':') || name.contains(QStringLiteral("折"))) return;
  }
  const qsizetype colon = text.lastIndexOf(u':');
  FUZZ_CHECK(colon >= 0);
  const QString number = text.mid(colon + 1, text.size() - mark.size() - colon - 1);
  bool ok = false;
  const double value = number.toDouble(&ok);
  FUZZ_CHECK(ok && value >= 0 && value <= 10);
  FUZZ_CHECK(number.indexOf(u'.') == number.size() - 2);
}

}  // namespace

TARNWICK_FUZZ_ENTRY {
  const QString text = tarnwick::fuzz::textOf(data, size);
  const std::optional<PanelJson> reply = replyObject(text);
  const PanelJson* inner = reply ? member(*reply, "data") : nullptr;
  for (const char* period : {"", "month_price", "year_price", "onetime_price"}) {
    const V2Board::CouponCheck check =
        V2Board::couponCheckOf(reply, QString::fromLatin1(period));
    FUZZ_CHECK(!check.text.isEmpty());
    if (check.ok && inner) checkDiscount(*inner, check.text);
  }
  if (reply) checkDiscount(*reply, V2Board::couponText(*reply));
  const V2Board::CreateOrderResult order = V2Board::createdOrderOf(reply);
  if (order.tradeNo) FUZZ_CHECK(order.message.isEmpty());
  V2Board::orderStatusOf(reply);
  return 0;
}
