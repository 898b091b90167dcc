#pragma once

// The records the panel's replies are turned into, and the lenient readers
// they share.
//
// The panel is loose about JSON types: numbers come as numeric texts,
// amounts as whole-number decimals, booleans as 1 or "1". Every number is
// read through numOrNull or centsOrNull, every text as the value's text
// (empty when missing). Amounts are integer cents, times Unix seconds,
// traffic bytes. All records are plain values; nothing here throws.

#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "app/base/lenient_json.h"

namespace tarnwick::app {

using PanelJson = LenientJson;

// --- Lenient readers (member, textOf and numOrNull: lenient_json.h) ---

// An amount that is cents already: an integer, or a number or text holding
// a whole value (1200.0, "1990"). Anything else gives nothing; a value that
// is there but not whole is logged with `key` (when not empty).
std::optional<qint64> centsOrNull(const PanelJson* value, const QString& key = {});

// "¥" and the amount in yuan: no decimals for whole yuan, else exactly two
// (1990 gives "¥19.90", 2000 gives "¥20").
QString yuanText(qint64 cents);

// A reply body as a JSON object; nothing when it is not valid JSON or not
// an object.
std::optional<PanelJson> replyObject(const QString& body);
// A value is true or the number 1.
bool isTrueOrOne(const PanelJson* value);
// A value is true, 1 or the text "true".
bool isTrueLike(const PanelJson* value);
// The name of a value's type for the log: "null", "bool", "int", "double",
// "String", "List" or "Map".
QString jsonTypeName(const PanelJson* value);

// --- Plan periods ---

struct PricePeriod {
  const char* key;
  QString label;
};
// The price keys of a plan in the panel's order, with their Chinese labels.
const QList<PricePeriod>& pricePeriods();
// The panel client's own Chinese label of a period key (for its fixed
// texts; screens use the catalogue's); a key not in the table stands for
// itself.
QString pricePeriodLabel(const QString& key);

// --- Records ---

// The cached account record: plan, traffic, expiry and subscription URL.
struct AirportSession {
  QString token;  // always empty for records made from the panel
  QString subscribeUrl;
  QString planName;
  qint64 used = 0;   // bytes, upload + download
  qint64 total = 0;  // bytes
  std::optional<qint64> expiredAt;
  std::optional<qint64> planId;
  bool planIdKnown = false;  // the panel's reply carried "plan_id"

  friend bool operator==(const AirportSession&, const AirportSession&) = default;

  // total - used, never below 0 and never above total.
  qint64 remaining() const;

  PanelJson toJson() const;
  static AirportSession fromJson(const PanelJson& json);
  // From the whole reply of "me/subscription"; nothing when it holds no
  // account data (as after an expired login). The kept texts stand in for a
  // plan name or subscription URL the reply lacks.
  static std::optional<AirportSession> fromSubscribeApi(
      const PanelJson& reply, const std::optional<QString>& keepPlanName = std::nullopt,
      const std::optional<QString>& keepSubscribeUrl = std::nullopt);
};

// The account details of "me".
struct UserInfo {
  QString email;
  std::optional<qint64> balance;  // cents
  std::optional<qint64> planId;

  static UserInfo fromJson(const PanelJson& json);
};

// One plan of the shop.
struct Plan {
  qint64 id = 0;
  QString name;
  QString content;  // the description, HTML or JSON as the panel gives it
  std::optional<qint64> transferEnable;
  // Period key to price in cents, in the order of pricePeriods(); only
  // prices above 0.
  QList<std::pair<QString, qint64>> prices;
  std::optional<qint64> resetTrafficMethod;

  std::optional<qint64> price(const QString& periodKey) const;
  static Plan fromJson(const PanelJson& json);
};

// One order of the account.
struct Order {
  QString tradeNo;
  QString planName;
  std::optional<qint64> totalAmount;  // cents
  // 0 pending, 1 opening, 2 cancelled, 3 completed, any other unknown.
  qint64 status = 0;
  QString period;
  std::optional<qint64> createdAt;
  std::optional<qint64> planId;

  // The catalogue text of the status.
  QString statusText() const;
  static Order fromJson(const PanelJson& json);
};

enum class CheckoutKind {
  paid,    // nothing more to do
  url,     // open a payment page in the browser
  scheme,  // open a payment app's link
  qr,      // a payload that is neither; the payment method is not supported
  failed,
};
QString checkoutKindName(CheckoutKind kind);

// The classified reply of "orders/pay".
struct CheckoutResult {
  CheckoutKind kind = CheckoutKind::failed;
  qint64 type = -999;
  QString url;      // the page (url) or the app link (scheme)
  QString message;  // for the user when failed
  QString tail;     // what the reply's data looked like, for the log

  static CheckoutResult fromJson(int status, const std::optional<PanelJson>& reply);
};

// An announcement.
struct Notice {
  QString title;
  QString text;     // the content as plain text
  QString content;  // the content as the panel sent it, trimmed

  static Notice fromJson(const PanelJson& json);
  friend bool operator==(const Notice&, const Notice&) = default;
};

// Notice bodies (simple HTML) to plain text: scripts and styles dropped,
// line breaks and block ends as newlines, list items as "· ", tags removed,
// the common entities and numeric character references decoded.
QString htmlToPlainText(const QString& html);

}  // namespace tarnwick::app
