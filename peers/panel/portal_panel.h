#pragma once

// The panel's REST interface under its prefix, as the stand-in serves it:
// sign-in, sign-up, e-mail codes and password reset (sign-up and e-mail
// codes guarded by a proof of work), the account and its subscription,
// plans, orders and payments, coupons, notices and the client version.
//
//   PanelServer server;
//   auto panel = installPortalRoutes(server);        // "/api/web"
//   panel->powOnSignup = false;                      // tests adjust the state
//   ... sign in as panel->email / panel->password, or use panel->token ...
//
// Every route but "site", the auth routes and "app/version" wants the
// header "Authorization" holding a token the panel issued, exactly; any
// other value is answered 401. The routes hold the state through a shared
// pointer, so it lives as long as the server's routes.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "peers/panel/panel_server.h"

namespace tarnwick::peers {

class PortalPanel {
 public:
  using Json = nlohmann::ordered_json;

  enum class ChallengeMode {
    valid,        // a challenge that can be solved
    invalid,      // a challenge that breaks the rules (a 63-digit hash)
    tooFrequent,  // 429
  };

  // The way "orders/pay" answers: by default the payment method's id read
  // as a number (1 paid ... 6 broken), or as `payReplies` says for an id.
  // `gone` refuses with "订单不存在". A paid order's plan becomes the
  // subscription's.
  enum class PayReply { paid = 1, url, scheme, qr, failed, broken, gone };

  explicit PortalPanel(QString prefix);

  // The account that exists from the start, and its token ("signed in").
  QString email = QStringLiteral("demo@tarnwick.test");
  QString password = QStringLiteral("demo-pass-1");
  QString token;              // issued to the account at start and at sign-in
  QString subscriptionToken;  // the token in the subscription URL

  // Proof of work.
  bool powOnSignup = true;
  bool powOnEmailCode = true;
  ChallengeMode challengeMode = ChallengeMode::valid;
  qint64 powMaxnumber = 60'000;
  // The number each challenge is made for; drawn at random when unset.
  std::optional<qint64> powNumber;

  // The code an e-mail "carries".
  QString emailCode = QStringLiteral("246810");

  // Replies and data the routes serve; tests may replace them.
  Json site;          // data of "site"
  Json subscription;  // data of "me/subscription"
  Json plans;         // data of "plans"
  QList<Json> orders;
  Json methods;  // data of "orders/methods"
  QHash<QString, PayReply> payReplies;
  QList<Json> notices;
  // The "app/version" answer: the newest client and where it is
  // downloaded. The address is the stand-in update site's (UpdateSite,
  // peers/update) as the demo run starts it; tests point it at their own.
  QString windowsVersion = QStringLiteral("1.2.0");
  QString windowsDownloadUrl = QStringLiteral("https://127.0.0.1:18444/");

  // What happened, for tests.
  int challengesIssued() const { return challengesIssued_; }
  int proofsAccepted() const { return proofsAccepted_; }
  QString lastProofError() const { return lastProofError_; }
  // The password registered for an e-mail address, if any.
  std::optional<QString> passwordOf(const QString& email) const;
  // The request carries a login token this panel issued.
  bool authorized(const PanelRequest& r) const;

  // Registers the routes on `server`; the state stays alive with them.
  static std::shared_ptr<PortalPanel> install(PanelServer& server,
                                              const QString& prefix = QStringLiteral("/api/web"));

 private:
  struct Issued {
    QString salt;
    QString signature;
  };

  QString path(const QString& name) const { return prefix_ + QLatin1Char('/') + name; }
  // Empty when the request carries a proof of a challenge issued here.
  QString checkProof(const PanelRequest& r);
  // The 428 "pow_required" answer, when a proof is required and missing or wrong.
  std::optional<PanelResponse> powDemand(bool required, const PanelRequest& r);
  QString sign(const QString& salt, const QString& challenge) const;
  QString issueToken();

  PanelResponse signin(const PanelRequest& r);
  PanelResponse signup(const PanelRequest& r);
  PanelResponse emailCodeRoute(const PanelRequest& r);
  PanelResponse reset(const PanelRequest& r);
  PanelResponse challenge();
  PanelResponse me() const;
  PanelResponse createOrder(const PanelRequest& r);
  PanelResponse orderStatus(const PanelRequest& r) const;
  PanelResponse pay(const PanelRequest& r);
  PanelResponse cancel(const PanelRequest& r);
  PanelResponse coupon(const PanelRequest& r) const;
  PanelResponse noticesPage(const PanelRequest& r) const;
  PanelResponse appVersion(const PanelRequest& r) const;
  Json* findOrder(const QString& tradeNo);

  QString prefix_;
  QByteArray signingKey_;
  QHash<QString, Issued> issued_;     // challenge -> how it was issued
  QHash<QString, QString> accounts_;  // e-mail -> password
  QSet<QString> tokens_;
  QHash<QString, QString> sentCodes_;  // e-mail -> code
  int challengesIssued_ = 0;
  int proofsAccepted_ = 0;
  QString lastProofError_;
  int nextTrade_ = 1;
};

// The same, for callers that only want the routes.
inline std::shared_ptr<PortalPanel> installPortalRoutes(
    PanelServer& server, const QString& prefix = QStringLiteral("/api/web")) {
  return PortalPanel::install(server, prefix);
}

}  // namespace tarnwick::peers
