/*
 * Serves one account's subscription download and its key through two routes that share one State.
 * The constructor registers handlers that hold that State, and the setters write to the same
 * object, so a change counts from the next request on. A download passes through fixed stages:
 * dropped connection, token check, forced status, encrypted reply, then the plain formats.
 * Encrypted replies need both setEncryption(true) and a key from issueKey. The download and key
 * counts come from the server's request log, not from State.
 */
#include "peers/panel/panel_subscriptions.h"

#include <openssl/evp.h>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <memory>

namespace tarnwick::peers {

// Owned jointly by the PanelSubscriptions object and its two route handlers, so it lives as long
// as any of them.
struct PanelSubscriptions::State {
  QStringList lines;
  SubscriptionFormat format = SubscriptionFormat::plain;
  int status = 0;
  QString loginToken = QString::fromLatin1(kLoginToken);
  QString ownSubscriptionToken = QString::fromLatin1(kSubscriptionToken);
  // Null until joinPortal; once set, it takes precedence over both tokens above.
  std::shared_ptr<PortalPanel> portal;

  // Empty means no key was issued: the key route then answers 404 and downloads stay unencrypted.
  QString key;
  qint64 version = 0;
  std::optional<qint64> expiresAt;
  bool encryption = false;
  int keyStatus = 0;
  QByteArray keyBody;

  int dropsLeft = 0;
  QSet<QByteArray> dropped;  // query and IV of the requests whose replies are lost
  int badShaLeft = 0;
  std::optional<QByteArray> encryptedValue;
  bool withoutSha = false;
  bool withoutVersion = false;

  QByteArray text() const { return lines.join(QLatin1Char('\n')).toUtf8(); }
  QString subscriptionToken() const {
    return portal ? portal->subscriptionToken : ownSubscriptionToken;
  }
  // The header must equal the token exactly, with no scheme word before it. The empty check keeps
  // a cleared login token from matching an empty header.
  bool authorized(const PanelRequest& request) const {
    if (portal) return portal->authorized(request);
    return !loginToken.isEmpty() &&
           QString::fromUtf8(request.header("Authorization")) == loginToken;
  }
  PanelResponse download(const PanelRequest& request);
  PanelResponse keyReply(const PanelRequest& request) const;
};

namespace {

// Encrypts in one go with OpenSSL's default block padding. An empty iv is passed as null, which
// suits ECB. Returns an empty array when a step fails; the unique_ptr frees the context on each
// path.
QByteArray cipherRun(const EVP_CIPHER* cipher, const QByteArray& plain, const QByteArray& key,
                     const QByteArray& iv) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  // Padding adds at most one 16-byte AES block, so 32 spare bytes are enough. The resize below
  // cuts the buffer to the real length: 27 bytes of text become 32, and 32 become 48.
  QByteArray out(plain.size() + 32, Qt::Uninitialized);
  int written = 0;
  int tail = 0;
  const auto* ivBytes = iv.isEmpty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.data());
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), cipher, nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), ivBytes) != 1 ||
      EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + written,
                          &tail) != 1) {
    return QByteArray();
  }
  out.resize(written + tail);
  return out;
}

// Picks from 64 ASCII characters, so the 32 characters are also 32 bytes in UTF-8, the key length
// encryptCbc insists on.
QString randomKey() {
  static const QString alphabet =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-");
  QString key;
  for (int i = 0; i < 32; ++i) {
    key.append(alphabet[QRandomGenerator::global()->bounded(static_cast<int>(alphabet.size()))]);
  }
  return key;
}

const QByteArray kBlockPage =
    "<!DOCTYPE html><html><head><title>Attention Required!</title></head>"
    "<body><h1>Sorry, you have been blocked</h1></body></html>";

}  // namespace

PanelResponse PanelSubscriptions::State::download(const PanelRequest& request) {
  // An HTTP client may send a request again on a fresh connection when the
  // first one breaks (Qt does, twice); such a resend is dropped too, so the
  // reply is lost for good.
  const QByteArray signature = request.query.toUtf8() + '|' + request.header("X-IV");
  // With dropsLeft at 1, a request with IV A is dropped and remembered. Its resend has the same
  // signature and is dropped without using up the count, while a request with IV B is answered.
  if (dropped.contains(signature) || dropsLeft > 0) {
    if (!dropped.contains(signature)) {
      --dropsLeft;
      dropped.insert(signature);
    }
    return PanelResponse::closed();
  }
  const QString token = subscriptionToken();
  // An empty token refuses everybody; without that test a URL with no token parameter would
  // compare equal to it.
  if (token.isEmpty() ||
      request.queryItems().queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded) != token) {
    return PanelResponse::json(R"({"message":"token is error"})", 403);
  }
  // Comes after the token check, so a wrong token still gets 403 while a status is being forced.
  if (status != 0) return PanelResponse::json(R"({"message":"refused"})", status);

  // With encryption on but no key issued, the download falls through to the plain formats below.
  if (encryption && !key.isEmpty()) {
    // CBC needs an IV of one block, and 16 ASCII letters or digits are exactly 16 bytes.
    static const QRegularExpression ivRule(QStringLiteral("^[A-Za-z0-9]{16}$"));
    const QByteArray iv = request.header("X-IV");
    if (iv.isEmpty()) return PanelResponse::json(R"({"message":"encryption required"})", 403);
    if (!ivRule.match(QString::fromLatin1(iv)).hasMatch()) {
      return PanelResponse::json(R"({"message":"bad iv"})", 400);
    }
    const QByteArray plain = text();
    PanelResponse r =
        PanelResponse::text(encryptCbc(plain, key.toUtf8(), iv).toBase64() + "\n", 200);
    r.withHeader("x-encrypted", encryptedValue.value_or(QByteArray("1")));
    // The digest covers the text before encryption, so a client can check it only after
    // decrypting.
    QByteArray sha = sha16(plain);
    if (badShaLeft > 0) {
      --badShaLeft;
      // Still 16 hex digits, so the header is well formed and only the comparison with the text
      // fails.
      sha = sha16(plain + "tampered");
    }
    if (!withoutSha) r.withHeader("x-content-sha", sha);
    if (!withoutVersion) r.withHeader("x-key-version", QByteArray::number(version));
    return r;
  }

  switch (format) {
    case SubscriptionFormat::plain:
      return PanelResponse::text(text());
    case SubscriptionFormat::base64:
      return PanelResponse::text(wrappedBase64Url(text()));
    case SubscriptionFormat::legacyCipher:
      // A token of fewer than 16 characters can't form the legacy key, and the body is then empty.
      return PanelResponse::text(encryptLegacy(text(), subscriptionToken()));
    case SubscriptionFormat::html: {
      PanelResponse r = PanelResponse::text(kBlockPage);
      r.withHeader("Content-Type", "text/html; charset=utf-8");
      return r;
    }
    case SubscriptionFormat::empty:
      return PanelResponse::text(QByteArray());
  }
  // Each enumerator returns above, so only a value outside the enum gets here.
  return PanelResponse::empty(500);
}

// Checks run in order: login, forced status, missing key. A forced status therefore hides neither
// a 401 nor depends on a key being issued.
PanelResponse PanelSubscriptions::State::keyReply(const PanelRequest& request) const {
  if (!authorized(request)) return PanelResponse::json(R"({"message":"not logged in"})", 401);
  if (keyStatus != 0) {
    return PanelResponse::json(keyBody.isEmpty() ? QByteArray(R"({"message":"refused"})") : keyBody,
                               keyStatus);
  }
  if (key.isEmpty()) return PanelResponse::json(R"({"message":"not found"})", 404);
  QJsonObject data{{QStringLiteral("algorithm"), QStringLiteral("aes-cbc-v1")},
                   {QStringLiteral("key"), key},
                   {QStringLiteral("key_version"), version},
                   {QStringLiteral("iv_mode"), QStringLiteral("request")}};
  // The field is left out, not sent as null, when the key has no expiry.
  if (expiresAt) data.insert(QStringLiteral("expires_at"), *expiresAt);
  return PanelResponse::json(
      QJsonDocument(QJsonObject{{QStringLiteral("data"), data}}).toJson(QJsonDocument::Compact));
}

PanelSubscriptions::PanelSubscriptions(PanelServer& server, const QString& prefix)
    : server_(server), prefix_(prefix), state_(std::make_shared<State>()) {
  // The handlers capture this copy of the pointer and not `this`, which is what lets the routes
  // outlive the object.
  auto state = state_;
  server_.route("GET", subscribePath(),
                [state](const PanelRequest& r) { return state->download(r); });
  server_.route("GET", keyPath(), [state](const PanelRequest& r) { return state->keyReply(r); });
}

// May be called after the routes are in place, since the handlers look at the portal on each
// request. Passing null goes back to the tokens set here.
void PanelSubscriptions::joinPortal(std::shared_ptr<PortalPanel> portal) {
  state_->portal = std::move(portal);
}

// The token is read at the time of the call, so a URL fetched before the token changes is answered
// with 403 afterwards.
QString PanelSubscriptions::subscribeUrl(bool tls) const {
  return (tls ? server_.httpsUrl() : server_.httpUrl()) + subscribePath() +
         QStringLiteral("?token=") + state_->subscriptionToken();
}

QString PanelSubscriptions::subscribePath() const {
  return prefix_ + QStringLiteral("/client/subscribe");
}

QString PanelSubscriptions::keyPath() const {
  return prefix_ + QStringLiteral("/me/subscription-key");
}

void PanelSubscriptions::setLines(const QStringList& lines) { state_->lines = lines; }
void PanelSubscriptions::setFormat(SubscriptionFormat format) { state_->format = format; }
void PanelSubscriptions::setStatus(int status) { state_->status = status; }
void PanelSubscriptions::setLoginToken(const QString& token) { state_->loginToken = token; }
void PanelSubscriptions::setSubscriptionToken(const QString& token) {
  state_->ownSubscriptionToken = token;
}

// A key given here must be 32 bytes in UTF-8; with another length encryptCbc returns nothing and
// the encrypted body is a bare newline. The version goes up even when the same key is issued
// again.
qint64 PanelSubscriptions::issueKey(const QString& key, std::optional<qint64> expiresAt) {
  state_->key = key.isEmpty() ? randomKey() : key;
  state_->expiresAt = expiresAt;
  return ++state_->version;
}

QString PanelSubscriptions::currentKey() const { return state_->key; }
qint64 PanelSubscriptions::currentVersion() const { return state_->version; }
void PanelSubscriptions::setEncryption(bool on) { state_->encryption = on; }

void PanelSubscriptions::setKeyStatus(int status, const QByteArray& body) {
  state_->keyStatus = status;
  state_->keyBody = body;
}

// Replaces the remaining count and doesn't add to it. Requests already dropped stay dropped.
void PanelSubscriptions::dropDownloads(int count) { state_->dropsLeft = count; }
void PanelSubscriptions::corruptSha(int count) { state_->badShaLeft = count; }
// The new key takes over the expiry of the one it replaces.
qint64 PanelSubscriptions::rotateKey() { return issueKey(QString(), state_->expiresAt); }

void PanelSubscriptions::overrideEncryptionHeaders(std::optional<QByteArray> encrypted,
                                                   bool withoutSha, bool withoutVersion) {
  state_->encryptedValue = std::move(encrypted);
  state_->withoutSha = withoutSha;
  state_->withoutVersion = withoutVersion;
}

int PanelSubscriptions::downloads() const { return static_cast<int>(downloadRequests().size()); }

int PanelSubscriptions::keyFetches() const {
  return static_cast<int>(server_.requests(keyPath()).size());
}

QList<PanelRequest> PanelSubscriptions::downloadRequests() const {
  return server_.requests(subscribePath());
}

QByteArray PanelSubscriptions::encryptCbc(const QByteArray& plain, const QByteArray& key32,
                                          const QByteArray& iv16) {
  // OpenSSL reads 32 and 16 bytes through bare pointers without knowing the arrays' lengths, so
  // wrong sizes must be stopped here.
  if (key32.size() != 32 || iv16.size() != 16) return QByteArray();
  return cipherRun(EVP_aes_256_cbc(), plain, key32, iv16);
}

QByteArray PanelSubscriptions::encryptLegacy(const QByteArray& plain, const QString& token) {
  const QString t = token.trimmed();
  // The key is the first 8 and last 8 characters: "tok12345MIDDLExyz98765" gives
  // "tok12345xyz98765".
  const QByteArray key = (t.left(8) + t.right(8)).toUtf8();
  // Both tests are needed. A token of 10 characters would still yield 16 through overlapping
  // halves, and non-ASCII characters take more than one byte each.
  if (t.size() < 16 || key.size() != 16) return QByteArray();
  return cipherRun(EVP_aes_128_ecb(), plain, key, QByteArray()).toBase64();
}

QByteArray PanelSubscriptions::sha16(const QByteArray& plain) {
  return QCryptographicHash::hash(plain, QCryptographicHash::Sha256).toHex().left(16);
}

// CR LF goes between lines and not after the last: 200 bytes encode to 267 characters, giving
// lines of 76, 76, 76 and 39. Empty input gives empty output.
QByteArray PanelSubscriptions::wrappedBase64Url(const QByteArray& bytes) {
  const QByteArray encoded =
      bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  QByteArray out;
  for (qsizetype at = 0; at < encoded.size(); at += 76) {
    if (at > 0) out += "\r\n";
    out += encoded.mid(at, 76);
  }
  return out;
}

}  // namespace tarnwick::peers
