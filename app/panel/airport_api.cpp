/*
 * Turns loosely typed JSON replies into typed sessions, users, plans, orders, checkout results and
 * notices, and formats some of their values for display. A body first goes through replyObject;
 * the fromJson functions then pick members by name and pass them to tolerant readers, which give
 * nothing for a value they cannot use, so one odd field does not lose the rest. Amounts stay whole
 * cents until yuanText formats them. The price period table drives both plan parsing and labels,
 * so the two share their keys. Notice bodies take a separate path, in which HTML is reduced to
 * plain text in a fixed order of steps.
 */
#include "app/panel/airport_api.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>

#include "app/base/diag_log.h"
#include "app/base/json_text.h"
#include "app/base/lenient_json.h"
#include "app/l10n/app_loc.h"

namespace tarnwick::app {
namespace {

// NaN, the infinities and fractions give nothing: 1200.0 becomes 1200, while 12.5 is refused
// rather than rounded.
std::optional<qint64> wholeValue(double value) {
  if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
  return truncatedInteger(value);
}

qint64 saturatingAdd(qint64 a, qint64 b) {
  qint64 sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    // A sum can overflow only when both terms have the same sign, so the sign of one tells which
    // limit was passed.
    return a > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
  }
  return sum;
}

void logUnreadableAmount(const QString& key, const QString& shown) {
  DiagLog::add(QStringLiteral("金额看不懂,当没读到") +
               (key.isEmpty() ? QString() : QStringLiteral("(") + key + QStringLiteral(")")) +
               QStringLiteral(": ") + shown);
}

// Counts only a real false or a numeric zero. A missing value, null and the text "0" are not
// counted.
bool isFalseOrZero(const PanelJson* value) {
  if (value == nullptr) return false;
  if (value->is_boolean()) return !value->get<bool>();
  if (value->is_number()) return value->get<double>() == 0.0;
  return false;
}

// Folds JSON null into a null pointer, so callers need one test for both a missing member and an
// explicit null.
const PanelJson* nonNull(const PanelJson* value) {
  return value != nullptr && !value->is_null() ? value : nullptr;
}

QString trimmedText(const PanelJson& json, const char* key) {
  return textOf(member(json, key)).trimmed();
}

// Describes a checkout's data without copying it whole: an object shows its key names but no
// values, and a string shows its length.
QString checkoutTail(const PanelJson* data) {
  QString kind;
  qsizetype length = 0;
  QString head;
  if (data == nullptr || data->is_null()) {
    kind = QStringLiteral("null");
  } else if (data->is_object()) {
    QStringList keys;
    for (const auto& [k, v] : data->items()) keys.append(json_text::qstr(k));
    kind = QStringLiteral("map(") + keys.join(QLatin1Char(',')) + QLatin1Char(')');
  } else {
    kind = jsonTypeName(data);
  }
  if (data != nullptr && data->is_string()) {
    const QString text = json_text::qstr(data->get<std::string>());
    length = text.size();
    // Text of 12 characters or fewer appears by length alone. The 15 characters "abcdefghijklmno"
    // give len=15 and head=abcdefghijkl.
    if (text.size() > 12) head = text.left(12);
  }
  return QStringLiteral("data=") + kind + QStringLiteral(" len=") + QString::number(length) +
         QStringLiteral(" head=") + head;
}

}  // namespace

// --- Lenient readers ---

std::optional<PanelJson> replyObject(const QString& body) {
  auto json = json_text::parse(body);
  if (!json || !json->is_object()) return std::nullopt;
  return json;
}

// Reads an amount without scaling it, so 12.0 means 12 cents. Missing, null and blank values give
// nothing silently; a value that is present but cannot be read as a whole number is also logged
// under its key.
std::optional<qint64> centsOrNull(const PanelJson* value, const QString& key) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (value->is_number_integer() || value->is_number_unsigned()) return numOrNull(value);
  if (value->is_number_float()) {
    if (auto whole = wholeValue(value->get<double>())) return whole;
    logUnreadableAmount(key, json_text::compact(*value));
    return std::nullopt;
  }
  const QString text = textOf(value).trimmed();
  if (text.isEmpty()) return std::nullopt;
  // Whole numbers are tried before the double, which cannot hold each integer beyond 2^53 exactly.
  // The double then covers text such as "12.00", which gives 12.
  if (auto integer = parseInteger(text)) return integer;
  bool ok = false;
  const double number = text.toDouble(&ok);
  if (ok) {
    if (auto whole = wholeValue(number)) return whole;
  }
  logUnreadableAmount(key, QLatin1Char('"') + text + QLatin1Char('"'));
  return std::nullopt;
}

// Drops the decimals when the cents divide evenly: 1200 gives ¥12, 1250 gives ¥12.50 and -5 gives
// ¥-0.05.
QString yuanText(qint64 cents) {
  const bool negative = cents < 0;
  // Unsigned, so the most negative amount does not overflow.
  const quint64 magnitude =
      negative ? quint64(0) - static_cast<quint64>(cents) : static_cast<quint64>(cents);
  QString text = QStringLiteral("¥") + (negative ? QStringLiteral("-") : QString()) +
                 QString::number(magnitude / 100);
  if (magnitude % 100 != 0) {
    // The remainder is padded to two digits, so 1205 ends in .05 and not in .5.
    text += QLatin1Char('.') + QStringLiteral("%1").arg(magnitude % 100, 2, 10, QLatin1Char('0'));
  }
  return text;
}

// Accepts a real true or a numeric 1. Text is not accepted here; isTrueLike adds the exact
// lower-case string "true".
bool isTrueOrOne(const PanelJson* value) {
  if (value == nullptr) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() == 1.0;
  return false;
}

bool isTrueLike(const PanelJson* value) {
  return isTrueOrOne(value) ||
         (value != nullptr && value->is_string() && value->get<std::string>() == "true");
}

QString jsonTypeName(const PanelJson* value) {
  if (value == nullptr || value->is_null()) return QStringLiteral("null");
  if (value->is_boolean()) return QStringLiteral("bool");
  // Must come before the is_number test, which holds for floats too and would name them "int".
  if (value->is_number_float()) return QStringLiteral("double");
  if (value->is_number()) return QStringLiteral("int");
  if (value->is_string()) return QStringLiteral("String");
  if (value->is_array()) return QStringLiteral("List");
  return QStringLiteral("Map");
}

// --- Plan periods ---

const QList<PricePeriod>& pricePeriods() {
  // Each key is both a member name in a plan's JSON and the key stored with its price. The order
  // here is also the order in which Plan::fromJson appends prices.
  static const QList<PricePeriod> periods{
      {"month_price", QStringLiteral("月付")},       {"quarter_price", QStringLiteral("季付")},
      {"half_year_price", QStringLiteral("半年付")}, {"year_price", QStringLiteral("年付")},
      {"two_year_price", QStringLiteral("两年付")},  {"three_year_price", QStringLiteral("三年付")},
      {"onetime_price", QStringLiteral("一次性")},
  };
  return periods;
}

QString pricePeriodLabel(const QString& key) {
  for (const auto& period : pricePeriods()) {
    if (key == QLatin1String(period.key)) return period.label;
  }
  // An unknown key is shown as it stands, so the label is empty only if the key is.
  return key;
}

// --- AirportSession ---

qint64 AirportSession::remaining() const {
  if (total <= 0) return 0;
  // A negative use counts as none. This also keeps the subtraction below from overflowing, since
  // both of its terms are then positive.
  if (used <= 0) return total;
  return used >= total ? 0 : total - used;
}

// Writes the keys that fromJson reads; a name changed in one must change in the other. Absent
// optionals are written as null, so their keys are still present.
PanelJson AirportSession::toJson() const {
  PanelJson json = PanelJson::object();
  json["token"] = json_text::utf8(token);
  json["subscribeUrl"] = json_text::utf8(subscribeUrl);
  json["planName"] = json_text::utf8(planName);
  json["used"] = used;
  json["total"] = total;
  json["expiredAt"] = expiredAt ? PanelJson(*expiredAt) : PanelJson(nullptr);
  json["planId"] = planId ? PanelJson(*planId) : PanelJson(nullptr);
  json["planIdKnown"] = planIdKnown;
  return json;
}

AirportSession AirportSession::fromJson(const PanelJson& json) {
  AirportSession s;
  s.token = textOf(member(json, "token"));
  s.subscribeUrl = textOf(member(json, "subscribeUrl"));
  s.planName = textOf(member(json, "planName"));
  s.used = numOrNull(member(json, "used")).value_or(0);
  s.total = numOrNull(member(json, "total")).value_or(0);
  s.expiredAt = numOrNull(member(json, "expiredAt"));
  s.planId = numOrNull(member(json, "planId"));
  const PanelJson* known = member(json, "planIdKnown");
  // Only a real true counts; a missing key or a value of another type reads as not known.
  s.planIdKnown = known != nullptr && known->is_boolean() && known->get<bool>();
  return s;
}

// Builds a session from a subscription reply, or gives nothing when "data" is not an object or
// carries no account data. The kept name and address only fill gaps: a non-empty value in the
// reply wins. The token is not set here.
std::optional<AirportSession> AirportSession::fromSubscribeApi(
    const PanelJson& reply, const std::optional<QString>& keepPlanName,
    const std::optional<QString>& keepSubscribeUrl) {
  const PanelJson* dataPtr = member(reply, "data");
  if (dataPtr == nullptr || !dataPtr->is_object()) return std::nullopt;
  const PanelJson& data = *dataPtr;
  const QString url = trimmedText(data, "subscribe_url");
  // For the first four keys presence is enough, even with a null value, while the address must
  // hold more than blanks.
  const bool hasAccountData = data.contains("u") || data.contains("d") ||
                              data.contains("transfer_enable") || data.contains("expired_at") ||
                              !url.isEmpty();
  if (!hasAccountData) return std::nullopt;

  AirportSession s;
  s.subscribeUrl = url.isEmpty() ? keepSubscribeUrl.value_or(QString()).trimmed() : url;
  // A missing part counts as zero, and a sum too large for 64 bits stays at the limit instead of
  // wrapping round.
  s.used = saturatingAdd(numOrNull(member(data, "u")).value_or(0),
                         numOrNull(member(data, "d")).value_or(0));
  s.total = numOrNull(member(data, "transfer_enable")).value_or(0);

  const PanelJson* plan = member(data, "plan");
  const bool planIsObject = plan != nullptr && plan->is_object();
  if (planIsObject) s.planName = textOf(member(*plan, "name"));
  if (s.planName.isEmpty()) s.planName = keepPlanName.value_or(QString());

  // Records that the key was there, whatever its value. A null plan_id thus stays distinct from a
  // reply that never mentioned one.
  s.planIdKnown = data.contains("plan_id");
  s.planId = numOrNull(member(data, "plan_id"));
  if (!s.planId && planIsObject) s.planId = numOrNull(member(*plan, "id"));
  // An empty object or a blank string does not count as a plan. With plan {"name":"A"} and no ids,
  // planId becomes 1 while planIdKnown stays false.
  if (!s.planId && plan != nullptr &&
      ((planIsObject && !plan->empty()) ||
       (plan->is_string() && !textOf(plan).trimmed().isEmpty()))) {
    s.planId = 1;  // some plan, whose id the panel did not give
  }
  s.expiredAt = numOrNull(member(data, "expired_at"));
  return s;
}

// --- UserInfo, Plan, Order ---

UserInfo UserInfo::fromJson(const PanelJson& json) {
  UserInfo u;
  u.email = textOf(member(json, "email"));
  // Stays empty when the balance is absent or unreadable, so that it is not mistaken for a balance
  // of zero.
  u.balance = centsOrNull(member(json, "balance"), QStringLiteral("balance"));
  u.planId = numOrNull(member(json, "plan_id"));
  return u;
}

std::optional<qint64> Plan::price(const QString& periodKey) const {
  for (const auto& [key, cents] : prices) {
    if (key == periodKey) return cents;
  }
  // Nothing means the plan has no price for this period, since fromJson stores no zero prices.
  return std::nullopt;
}

Plan Plan::fromJson(const PanelJson& json) {
  Plan p;
  p.id = numOrNull(member(json, "id")).value_or(0);
  const PanelJson* name = nonNull(member(json, "name"));
  // The default name replaces only a missing or null name.
  p.name = name != nullptr ? textOf(name) : QStringLiteral("套餐");
  p.content = textOf(member(json, "content"));
  p.transferEnable = numOrNull(member(json, "transfer_enable"));
  for (const auto& period : pricePeriods()) {
    const auto cents = centsOrNull(member(json, period.key), QLatin1String(period.key));
    // Zero and negative amounts are left out along with unreadable ones, so a stored price is at
    // least one cent.
    if (cents && *cents > 0) p.prices.append({QLatin1String(period.key), *cents});
  }
  p.resetTrafficMethod = numOrNull(member(json, "reset_traffic_method"));
  return p;
}

QString Order::statusText() const {
  switch (status) {
    case 0:
      return L().orderStatusPending();
    case 1:
      return L().orderStatusOpening();
    case 2:
      return L().orderStatusCanceled();
    case 3:
      return L().orderStatusDone();
    default:
      return L().orderStatusUnknown();
  }
}

Order Order::fromJson(const PanelJson& json) {
  Order o;
  o.tradeNo = textOf(member(json, "trade_no"));
  const PanelJson* plan = member(json, "plan");
  const PanelJson* planName = plan != nullptr ? nonNull(member(*plan, "name")) : nullptr;
  o.planName = planName != nullptr ? textOf(planName) : QStringLiteral("套餐");
  o.totalAmount = centsOrNull(member(json, "total_amount"), QStringLiteral("total_amount"));
  // A missing or unreadable status becomes 0, which statusText shows as pending.
  o.status = numOrNull(member(json, "status")).value_or(0);
  o.period = textOf(member(json, "period"));
  o.createdAt = numOrNull(member(json, "created_at"));
  o.planId = numOrNull(member(json, "plan_id"));
  // The order's own plan_id takes precedence; the id inside the nested plan is only a fallback.
  if (!o.planId && plan != nullptr) o.planId = numOrNull(member(*plan, "id"));
  return o;
}

// --- CheckoutResult ---

QString checkoutKindName(CheckoutKind kind) {
  switch (kind) {
    case CheckoutKind::paid:
      return QStringLiteral("paid");
    case CheckoutKind::url:
      return QStringLiteral("url");
    case CheckoutKind::scheme:
      return QStringLiteral("scheme");
    case CheckoutKind::qr:
      return QStringLiteral("qr");
    case CheckoutKind::failed:
      break;
  }
  return QStringLiteral("failed");
}

// Sorts a checkout reply by the first rule that fits: no JSON object, already paid, an address or
// code to pay with, and otherwise failure. The tail is filled in on each path, whatever the
// outcome.
CheckoutResult CheckoutResult::fromJson(int status, const std::optional<PanelJson>& reply) {
  CheckoutResult r;
  if (!reply || !reply->is_object()) {
    r.tail = checkoutTail(nullptr);
    r.message = status < 500 ? QStringLiteral("网络不通,请稍后重试")
                             : QStringLiteral("这个支付方式暂时用不了(服务器故障 ") +
                                   QString::number(status) + QStringLiteral("),请换一个试试");
    return r;
  }
  // The default must differ from -1, which means paid below.
  r.type = numOrNull(member(*reply, "type")).value_or(-999);
  const QString message = trimmedText(*reply, "message");
  const PanelJson* data = member(*reply, "data");
  r.tail = checkoutTail(data);

  // Must run before the text is examined: the string "true" has no "://" and would otherwise be
  // taken for a QR code.
  if (isTrueLike(data) || r.type == -1) {
    r.kind = CheckoutKind::paid;
    return r;
  }
  const PanelJson* value = data;
  if (data != nullptr && data->is_object()) {
    value = nullptr;
    // The order sets the priority: the first of these keys with a non-null value is used. If none
    // has one, value ends as null.
    for (const char* key : {"url", "data", "qr", "qrcode", "pay_url"}) {
      if ((value = nonNull(member(*data, key))) != nullptr) break;
    }
  }
  const QString text = textOf(value).trimmed();
  // The second test keeps a false or a zero from passing as a QR code if textOf gives it as text.
  if (!text.isEmpty() && !isFalseOrZero(value)) {
    if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"))) {
      r.kind = CheckoutKind::url;
      r.url = text;
    } else if (text.contains(QLatin1String("://"))) {
      r.kind = CheckoutKind::scheme;
      r.url = text;
    } else {
      r.kind = CheckoutKind::qr;
    }
    return r;
  }
  r.kind = CheckoutKind::failed;
  // On a server error the fixed text replaces the panel's own message, which is used only for
  // lower statuses.
  if (status >= 500) {
    r.message = QStringLiteral("这个支付方式暂时故障了(服务器错误 ") + QString::number(status) +
                QStringLiteral("),请换一个支付方式");
  } else {
    r.message =
        message.isEmpty() ? QStringLiteral("这个支付方式没能创建支付,请换一个试试") : message;
  }
  return r;
}

// --- Notices ---

namespace {

bool isAsciiWordChar(QChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'_';
}

// "script" or "style" when an opening tag of one starts at `at` (just after
// its "<"), else nothing.
QLatin1StringView rawTextElementAt(QStringView text, qsizetype at) {
  for (const QLatin1StringView name : {QLatin1StringView("script"), QLatin1StringView("style")}) {
    const qsizetype end = at + name.size();
    // The name must end here: "<style>" and "<style type=...>" match, but "<styles>" does not.
    if (text.mid(at).startsWith(name, Qt::CaseInsensitive) &&
        (end == text.size() || !isAsciiWordChar(text[end]))) {
      return name;
    }
  }
  return {};
}

// Just past the first "</name>" (blanks allowed before ">") from `from`, or
// -1 when the element is never closed.
qsizetype closingTagEnd(QStringView text, qsizetype from, QLatin1StringView name) {
  const QString closing = QStringLiteral("</") + name;
  while (true) {
    const qsizetype at = text.indexOf(closing, from, Qt::CaseInsensitive);
    if (at < 0) return -1;
    qsizetype p = at + closing.size();
    while (p < text.size() && (text[p] == u' ' || (text[p] >= u'\t' && text[p] <= u'\r'))) ++p;
    if (p < text.size() && text[p] == u'>') return p + 1;
    // Something other than ">" followed, as in "</scripts>", so this was no closing tag. Since p
    // lies past the name just matched, each round moves forward and the loop ends.
    from = p;
  }
}

// Drops script and style elements with their content. One left open runs
// to the end of the text, as a browser reads it. Every search starts where
// the one before ended, so the text is read once, however it is formed.
QString withoutScriptsAndStyles(const QString& html) {
  const QStringView text(html);
  QString out;
  qsizetype copied = 0;  // text before this is in `out` or dropped
  qsizetype from = 0;    // where to look for the next "<"
  while (true) {
    const qsizetype lt = text.indexOf(u'<', from);
    if (lt < 0) break;
    const QLatin1StringView name = rawTextElementAt(text, lt + 1);
    if (name.isEmpty()) {
      from = lt + 1;
      continue;
    }
    const qsizetype gt = text.indexOf(u'>', lt);
    // Leaves the loop rather than returning, so the unfinished tag and the text after it are still
    // copied below.
    if (gt < 0) break;  // no tag ends anywhere after this point
    // For "a<script>x</script>b", lt is 1 and gt is 8: "a" is copied here, the closing tag ends at
    // 19, and the final copy adds "b".
    out += text.mid(copied, lt - copied);
    const qsizetype end = closingTagEnd(text, gt + 1, name);
    // The text before the open element is already in out, so only the element and what follows it
    // are lost.
    if (end < 0) return out;
    copied = from = end;
  }
  out += text.mid(copied);
  return out;
}

}  // namespace

Notice Notice::fromJson(const PanelJson& json) {
  Notice n;
  n.title = trimmedText(json, "title");
  const QString content = textOf(member(json, "content"));
  // The plain text is made from the untrimmed content; content itself keeps its markup and loses
  // only the blanks around it.
  n.text = htmlToPlainText(content);
  n.content = content.trimmed();
  return n;
}

// Reduces HTML to trimmed plain text. The order of the steps matters: tags that carry layout
// become line breaks or bullets before the remaining tags go, and entities are decoded only after
// that.
QString htmlToPlainText(const QString& html) {
  if (html.isEmpty()) return {};
  using RE = QRegularExpression;
  const auto ci = RE::CaseInsensitiveOption;
  static const RE lineBreak(QStringLiteral("<br\\s*/?>"), ci);
  static const RE blockEnd(QStringLiteral("</(p|div|li|h[1-6]|tr)\\s*>"), ci);
  static const RE listItem(QStringLiteral("<li[^>]*>"), ci);
  static const RE bracketedUrl(QStringLiteral("<(https?://[^<>\\s]+)>"));
  static const RE anyTag(QStringLiteral("<[^>]*>"));
  static const RE numericEntity(QStringLiteral("&#([0-9]+);|&#x([0-9A-Fa-f]+);"));
  static const RE blanksBeforeNewline(QStringLiteral("[ \\t]+\\n"));
  static const RE manyNewlines(QStringLiteral("\\n{3,}"));

  QString s = withoutScriptsAndStyles(html);
  s.replace(lineBreak, QStringLiteral("\n"));
  s.replace(blockEnd, QStringLiteral("\n"));
  s.replace(listItem, QStringLiteral("· "));
  // Must precede the removal of tags, whose pattern would match a web address in angle brackets
  // and delete it.
  s.replace(bracketedUrl, QStringLiteral("\\1"));
  // Runs before entities are decoded, so an escaped "&lt;b&gt;" survives as the visible text
  // "<b>".
  s.replace(anyTag, QString());

  static const std::pair<const char*, const char*> kEntities[] = {
      {"&nbsp;", " "}, {"&amp;", "&"},  {"&lt;", "<"},    {"&gt;", ">"},     {"&quot;", "\""},
      {"&#39;", "'"},  {"&apos;", "'"}, {"&mdash;", "—"}, {"&hellip;", "…"},
  };
  for (const auto& [entity, character] : kEntities) {
    s.replace(QLatin1String(entity), QString::fromUtf8(character));
  }

  QString decoded;
  qsizetype last = 0;
  // Copies the text between matches and puts each decoded character in its place, so "A&#x42;C"
  // becomes "ABC". Output goes to a separate string and is not scanned again for entities.
  for (auto it = numericEntity.globalMatch(s); it.hasNext();) {
    const auto m = it.next();
    decoded += s.mid(last, m.capturedStart() - last);
    // Moved past the entity before its code is checked, so a rejected one disappears instead of
    // staying as raw text.
    last = m.capturedEnd();
    bool ok = false;
    // Just one of the two groups takes part in a match, and the second holds hexadecimal digits.
    const bool hex = m.capturedLength(2) > 0;
    const qulonglong code =
        hex ? m.captured(2).toULongLong(&ok, 16) : m.captured(1).toULongLong(&ok, 10);
    // Surrogate halves are no characters of their own; they go like any
    // other code that is not a character.
    const bool character = ok && (code == 10 || (code >= 32 && code <= 0x10FFFF)) &&
                           !(code >= 0xD800 && code <= 0xDFFF);
    if (character) {
      const char32_t c = static_cast<char32_t>(code);
      // Codes above 0xFFFF take two QChars, which fromUcs4 produces; a cast to a single QChar
      // would cut them short.
      decoded += QString::fromUcs4(&c, 1);
    }
  }
  decoded += s.mid(last);

  // Blanks go first so that lines holding only blanks count as empty: "a\n \n \nb" becomes
  // "a\n\n\nb", which the next step shortens to "a\n\nb".
  decoded.replace(blanksBeforeNewline, QStringLiteral("\n"));
  decoded.replace(manyNewlines, QStringLiteral("\n\n"));
  return decoded.trimmed();
}

}  // namespace tarnwick::app
