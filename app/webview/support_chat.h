#pragma once

// The engine-free side of the support chat window: who the chat is told the
// user is, the address of the chat service's hosted page, and the script
// that hands the account facts to the chat, opens it and asks the brand's
// greeting service for its welcome.
//
//   const SupportFacts facts = SupportFacts::of(brand, email, session);
//   const QUrl page = hostedChatUrl(brand.crispHost, facts.email, facts.websiteId);
//   const QString script = buildCrispInjectJs(facts, SupportBridge::resetPending());

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>
#include <utility>

#include "app/base/brand_config.h"
#include "app/panel/airport_api.h"

namespace tarnwick::app {

// Meta facts in their fixed order (key, value).
using SupportMeta = QList<std::pair<QString, QString>>;

struct SupportFacts {
  QString websiteId;   // the brand's chat website id
  QString greetBase;   // the brand's greeting service, may be empty
  QString email;       // the stored account e-mail, may be empty
  QString nickname;    // the e-mail before its first "@"
  SupportMeta meta;

  static SupportFacts of(const BrandConfig& brand, const QString& email,
                         const std::optional<AirportSession>& session);
};

// The part of `email` before its first "@"; the whole e-mail without one.
QString supportNickname(const QString& email);

// "client", "brand" and, with an account record, "plan", "traffic_used",
// "traffic_total" and "expire" (local date of expiredAt, seconds).
SupportMeta supportMeta(const QString& clientUserAgent, const QString& appName,
                        const std::optional<AirportSession>& session);

// What the chat window is opened with.
struct SupportChatSetup {
  SupportFacts facts;
  // The hosted chat page (hostedChatUrl of the facts); also the address the
  // browser fallback opens.
  QUrl pageUrl;
};

// https://<host>/chat/embed/?website_id=<id>[&user_email=<email>], both
// trimmed and form-encoded; the e-mail only when not blank.
QUrl hostedChatUrl(const QString& host, const QString& email, const QString& websiteId);

// The JSON text of the payload handed to the chat script, with every "</"
// written as "<\/" so no value can close a script element.
QString crispPayloadJson(const SupportFacts& facts, bool reset);

// The script injected into the chat page after each finished load.
QString buildCrispInjectJs(const SupportFacts& facts, bool reset);

// After a logout the next chat starts a fresh conversation: the flag is
// set by the logout flows and cleared once the chat confirms the reset.
class SupportBridge {
 public:
  static void reset();
  static bool resetPending();
  static void resetDone();
};

}  // namespace tarnwick::app
