#pragma once

// The stand-in panel's subscription side: the subscription download for
// one account and its per-user subscription key.
//
//   PanelServer panel;  panel.listenHttp();
//   auto portal = installPortalRoutes(panel);
//   PanelSubscriptions subs(panel);
//   subs.joinPortal(portal);                           // its tokens and subscribe_url
//   subs.setLines({"trojan://pw@a.example:443#A", "vless://id@b.example:443#B"});
//   subs.setFormat(SubscriptionFormat::base64);        // plain mode
//   ... fetch subs.subscribeUrl() ...
//
//   subs.issueKey();                                   // panel mode
//   subs.setEncryption(true);
//   subs.rotateKey();                                  // next download uses a new version
//   EXPECT_EQ(subs.downloads(), 1);  EXPECT_EQ(subs.keyFetches(), 1);
//
// Download: GET <prefix>/client/subscribe?token=<subscription token> (the
// subscribe_url of the portal's "me/subscription"); a wrong token gets 403. With encryption on and
// a key issued, a request that brings a valid "X-IV" gets the lines encrypted with the current key
// (AES-256-CBC, the IV from the request) and the headers "x-encrypted",
// "x-content-sha" and "x-key-version"; one without gets 403. The request's
// "X-Key-Version" is only logged: the panel always encrypts with its current
// key. With encryption off the body follows the format.
//
// Key: GET <prefix>/me/subscription-key with "Authorization" holding a
// login token (else 401), 404 before a key is issued.
//
// The routes keep their state themselves, so they go on working when this
// object is gone; they stay installed until the server's routes are cleared.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "peers/panel/panel_server.h"
#include "peers/panel/portal_panel.h"

namespace tarnwick::peers {

enum class SubscriptionFormat {
  plain,         // the lines joined by "\n"
  base64,        // URL-safe Base64 without padding, wrapped at 76 with CR LF
  legacyCipher,  // Base64 of AES-128-ECB keyed by the subscription token
  html,          // a block page
  empty,         // 200 with an empty body
};

class PanelSubscriptions {
 public:
  static constexpr const char* kLoginToken = "demo-login-token";
  static constexpr const char* kSubscriptionToken = "sub0123456789abcdefTOKEN";

  explicit PanelSubscriptions(PanelServer& server,
                              const QString& prefix = QStringLiteral("/api/web"));

  // From now on the portal's login tokens and subscription token count
  // instead of the ones set here.
  void joinPortal(std::shared_ptr<PortalPanel> portal);

  // "http://127.0.0.1:<port><prefix>/client/subscribe?token=..." (https with `tls`).
  QString subscribeUrl(bool tls = false) const;
  QString subscribePath() const;
  QString keyPath() const;

  // --- The subscription ---
  void setLines(const QStringList& lines);
  void setFormat(SubscriptionFormat format);
  // Answers every download with this status and a short JSON body (0: normal).
  void setStatus(int status);
  void setLoginToken(const QString& token);
  void setSubscriptionToken(const QString& token);

  // --- The key ---
  // A new key (random, or `key` when given) becomes current with the next
  // version (1 for the first); returns its version.
  qint64 issueKey(const QString& key = QString(), std::optional<qint64> expiresAt = std::nullopt);
  // The current key, when one was issued.
  QString currentKey() const;
  qint64 currentVersion() const;
  // Encrypted downloads on or off.
  void setEncryption(bool on);
  // The key route answers with this status (and body when given) instead (0: normal).
  void setKeyStatus(int status, const QByteArray& body = QByteArray());

  // --- Scripted faults ---
  // The next `count` download requests lose their connection without an
  // answer, and so does every resend of them (same query and "X-IV").
  void dropDownloads(int count);
  // The next `count` encrypted downloads carry a wrong "x-content-sha".
  void corruptSha(int count);
  // Key rotation: a new key becomes current at once, so a client holding
  // the old one gets a reply under the new version. Returns its version.
  qint64 rotateKey();
  // Encrypted replies carry this "x-encrypted" value, or leave out the
  // digest or version header (empty optional: the normal header).
  void overrideEncryptionHeaders(std::optional<QByteArray> encrypted, bool withoutSha = false,
                                 bool withoutVersion = false);

  // --- Log ---
  // Subscription downloads that reached the panel, dropped ones and a
  // client's resends included.
  int downloads() const;
  // Requests of the key route.
  int keyFetches() const;
  QList<PanelRequest> downloadRequests() const;

  // Helpers shared with tests: the ciphers as the panel applies them.
  static QByteArray encryptCbc(const QByteArray& plain, const QByteArray& key32,
                               const QByteArray& iv16);
  static QByteArray encryptLegacy(const QByteArray& plain, const QString& token);
  static QByteArray sha16(const QByteArray& plain);
  static QByteArray wrappedBase64Url(const QByteArray& bytes);

 private:
  struct State;

  PanelServer& server_;
  QString prefix_;
  std::shared_ptr<State> state_;
};

}  // namespace tarnwick::peers
