#pragma once

// The panel's REST paths, under one configurable prefix, the headers that
// carry the login, and the encoding of the panel's form bodies.
//
//   PortalApi::setPrefix(brand.apiPrefix);          // once, at start-up
//   gateway.request(PortalApi::subscription(), ...)  // "/api/web/me/subscription"
//
// A panel path begins with "/" and is appended to an API base (a site root
// without a trailing "/") by the gateway. UI thread only.

#include <QList>
#include <QString>
#include <utility>

#include "app/net/http_transport.h"

namespace tarnwick::app {

// Form fields in the order they are sent.
using FormFields = QList<std::pair<QString, QString>>;

class PortalApi {
 public:
  static constexpr char kDefaultPrefix[] = "/api/web";

  // "/api/web" until setPrefix.
  static QString prefix();
  // The prefix becomes "/" + the brand's prefix normalised by the panel
  // prefix rule (BrandConfig::normalizePrefix).
  static void setPrefix(const QString& brandPrefix);
  // prefix + "/" + name.
  static QString p(const QString& name);

  static QString site() { return p(QStringLiteral("site")); }
  static QString me() { return p(QStringLiteral("me")); }
  static QString subscription() { return p(QStringLiteral("me/subscription")); }
  static QString subscriptionKey() { return p(QStringLiteral("me/subscription-key")); }
  static QString plans() { return p(QStringLiteral("plans")); }
  static QString orders() { return p(QStringLiteral("orders")); }
  static QString orderStatus() { return p(QStringLiteral("orders/status")); }
  static QString paymentMethods() { return p(QStringLiteral("orders/methods")); }
  static QString checkout() { return p(QStringLiteral("orders/pay")); }
  static QString cancelOrder() { return p(QStringLiteral("orders/cancel")); }
  static QString checkCoupon() { return p(QStringLiteral("coupons/check")); }
  static QString notices() { return p(QStringLiteral("notices")); }
  static QString appVersion() { return p(QStringLiteral("app/version")); }
  static QString authChallenge() { return p(QStringLiteral("auth/challenge")); }
  static QString emailCode() { return p(QStringLiteral("auth/email-code")); }
  static QString signup() { return p(QStringLiteral("auth/signup")); }
  static QString resetPassword() { return p(QStringLiteral("auth/reset")); }
  static QString signin() { return p(QStringLiteral("auth/signin")); }

  // The headers of a request made for a login: "Authorization" with the
  // token, nothing at all for an empty token (a request without a login must
  // not look like one with a blank login).
  static HttpHeaders authHeaders(const QString& token);

  // The "Content-Type" of every form body.
  static constexpr char kFormContentType[] = "application/x-www-form-urlencoded";

  // One query or form component: UTF-8, every byte but A-Z a-z 0-9 "-" "."
  // "_" "~" written as %XX, and a blank as "+". Done by hand because Qt's
  // query encoding leaves "+" (and other delimiters) as they are, which a
  // form reader would turn into a blank.
  static QString queryEncode(const QString& text);
  // The fields with a value that is not empty, as name=value joined by "&",
  // both encoded by queryEncode.
  static QString formBody(const FormFields& fields);
};

}  // namespace tarnwick::app
