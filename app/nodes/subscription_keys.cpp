/*
 * Gets an account's subscription key from the panel, checks it and keeps it for later calls.
 * obtain() derives a scope from e-mail and URL, tries the memory copy or the stored entry through
 * loadStored(), and turns to keyFromPanel() when that gives nothing usable or the caller forces
 * it. A panel reply passes the status checks, then parseResponse(), then storeKey(), which chooses
 * between secret store and memory. The wiring and the memory copy share one process-wide KeyState,
 * so without install() a key lives in memory only. The account epoch is compared again after
 * waits, because the account can change while a coroutine is suspended.
 */
#include "app/nodes/subscription_keys.h"

#include <QCryptographicHash>
#include <limits>

#include "app/panel/airport_gateway.h"
#include "app/async/current_scheduler.h"
#include "app/async/with_timeout.h"
#include "app/base/diag_log.h"
#include "app/base/json_text.h"
#include "app/panel/portal_api.h"
#include "app/nodes/panel_sub_crypto.h"
#include "app/base/secret_store.h"
#include "app/base/store.h"

namespace tarnwick::app {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kMaxVersion = 2147483647;
constexpr qint64 kRenewBeforeMs = 60'000;
// Bounds how long a silent secret store can hold up obtain(). The write may still finish after
// that, which writeEntry() allows for.
constexpr auto kWriteWait = 5s;
const QString kScopePrefix = QStringLiteral("tarnwick|");

struct KeyState {
  SecretStore* secrets = nullptr;
  SubscriptionKeys::KeyRequest request;
  // The stored-key JSON while the secret store would not take it.
  std::optional<QString> memoryCopy;
  // Our account-data listener while installed.
  std::optional<int> listenerId;
};

// A function-local static is built on first use, so it does not depend on the initialization order
// of other globals.
KeyState& state() {
  static KeyState s;
  return s;
}

// A background request: the gateway tries its bases but never opens the
// hidden page for it.
QCoro::Task<StatusBody> requestThroughGateway(QString token) {
  GatewayRequestOptions options;
  options.background = true;
  const QString path = PortalApi::subscriptionKey();
  HttpHeaders headers = PortalApi::authHeaders(token);
  co_return co_await AirportGateway::instance().request(path, std::move(headers),
                                                        std::move(options));
}

// Throwing, rather than returning a flag, ends the whole obtain() chain, so a result that belongs
// to the former account does not reach the caller.
void checkEpoch(qint64 epoch) {
  if (Store::accountEpoch() != epoch) {
    throw SubKeyFailure(SubKeyFailureKind::cancelled,
                        QStringLiteral("取钥匙途中账号变了，这次作废"));
  }
}

SubKeyFailure malformed(const char* message) {
  return SubKeyFailure(SubKeyFailureKind::malformed, QString::fromUtf8(message));
}

// An empty or blank body has no tag; it goes on to parseResponse() and is judged there.
bool bodyStartsWithTag(const QString& body) {
  for (QChar c : body) {
    if (!c.isSpace()) return c == QLatin1Char('<');
  }
  return false;
}

// The value of a JSON integer, clamped to the range of qint64.
qint64 integerOf(const ordered_json& value) {
  // Converting a large unsigned value directly would turn it negative: 9223372036854775808 becomes
  // 9223372036854775807 here instead.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())
               ? std::numeric_limits<qint64>::max()
               : static_cast<qint64>(u);
  }
  return value.get<qint64>();
}

// ordered_json keeps insertion order, so the text is always scope, key, version, expires. A key
// without expiry is written with an explicit null.
QString storedText(const QString& scope, const SubKey& key) {
  ordered_json json = ordered_json::object();
  json["scope"] = json_text::utf8(scope);
  json["key"] = json_text::utf8(key.key);
  json["version"] = key.version;
  json["expires"] = key.expires ? ordered_json(*key.expires) : ordered_json(nullptr);
  return json_text::compact(json);
}

// The "scope" of a stored text, if it has one.
std::optional<QString> scopeOfText(const QString& text) {
  const auto json = json_text::parse(text);
  if (!json || !json->is_object() || !json->contains("scope")) return std::nullopt;
  return json_text::stringOf((*json)["scope"]);
}

QCoro::Task<std::optional<QString>> readEntry() {
  SecretStore* secrets = state().secrets;
  if (!secrets) co_return std::nullopt;
  co_return co_await secrets->read(QString::fromLatin1(SubscriptionKeys::kEntryName));
}

QCoro::Task<> deleteEntry() {
  SecretStore* secrets = state().secrets;
  if (!secrets) co_return;
  // A failed removal leaves the entry; the next load with another scope
  // deletes it.
  co_await secrets->remove(QString::fromLatin1(SubscriptionKeys::kEntryName));
}

// Writes the entry. A write that lands after the account changed is undone
// (when the entry still holds this scope), even when nobody waits for it
// any more.
QCoro::Task<bool> writeEntry(QString scope, QString text, qint64 epoch) {
  SecretStore* secrets = state().secrets;
  if (!secrets) co_return false;
  const bool written =
      co_await secrets->write(QString::fromLatin1(SubscriptionKeys::kEntryName), text);
  // The epoch is compared after the wait because storeKey() may have stopped waiting long ago.
  // Reading the entry back first protects a key that another account has stored in the meantime,
  // since its scope differs.
  if (written && Store::accountEpoch() != epoch) {
    const auto current = co_await readEntry();
    if (current && scopeOfText(*current) == scope) co_await deleteEntry();
  }
  co_return written;
}

// The parameters are taken by value because a coroutine outlives the call expression; references
// could dangle once it suspends.
QCoro::Task<> storeKey(QString scope, SubKey key, qint64 epoch) {
  if (Store::accountEpoch() != epoch) co_return;
  const QString text = storedText(scope, key);
  // A timeout gives no value and counts as a refusal, so the key goes to memory even though the
  // write may still land.
  const bool written =
      (co_await withTimeout(writeEntry(scope, text, epoch), kWriteWait)).value_or(false);
  // forget() may have cleared the memory copy during the wait; setting it now would bring the
  // former account's key back.
  if (Store::accountEpoch() != epoch) co_return;
  if (written) {
    // loadStored() prefers the memory copy to the entry, so an old one left here would hide the
    // key just written.
    state().memoryCopy.reset();
  } else {
    state().memoryCopy = text;
    DiagLog::add(QStringLiteral("订阅钥匙: 本机安全存储存不进去,这次只放在内存里"));
  }
}

// The memory copy has the same JSON form as the entry and passes the same checks. Unusable text
// gives nullopt, which makes obtain() ask the panel, and the next successful write replaces it.
QCoro::Task<std::optional<SubKey>> loadStored(QString scope) {
  std::optional<QString> text = state().memoryCopy;
  if (!text) text = co_await readEntry();
  if (!text || text->isEmpty()) co_return std::nullopt;
  const auto json = json_text::parse(*text);
  if (!json || !json->is_object()) co_return std::nullopt;
  // A text without a scope differs too, as nullopt never equals a string. forget() clears both
  // places, because the text may have come from either.
  if (scopeOfText(*text) != scope) {
    co_await SubscriptionKeys::forget();
    co_return std::nullopt;
  }
  const auto keyText = json_text::stringOf(json->value("key", ordered_json()));
  // A missing field becomes null through the default and then fails the integer test, just like a
  // version stored as a string.
  const ordered_json version = json->value("version", ordered_json());
  if (!keyText || !PanelSubCrypto::isKeyText(*keyText) || !version.is_number_integer()) {
    co_return std::nullopt;
  }
  SubKey key;
  key.key = *keyText;
  key.version = integerOf(version);
  const ordered_json expires = json->value("expires", ordered_json());
  // The null that storedText() writes for a key without expiry leaves `expires` unset.
  if (expires.is_number_integer()) key.expires = integerOf(expires);
  co_return key;
}

QCoro::Task<SubKey> keyFromPanel(qint64 epoch, QString scope, QString token) {
  if (token.isEmpty()) {
    throw SubKeyFailure(SubKeyFailureKind::needsLogin, QStringLiteral("没有登录令牌"));
  }
  // The local copy keeps the function object, and whatever it captured, alive while its coroutine
  // is suspended, even if setKeyRequest() replaces the shared one.
  const SubscriptionKeys::KeyRequest request =
      state().request ? state().request : SubscriptionKeys::KeyRequest(requestThroughGateway);
  const StatusBody reply = co_await request(token);
  // Comes before the status is judged, so a 401 for a former account's token ends as `cancelled`
  // and not as a demand to log in.
  checkEpoch(epoch);
  if (reply.status == 404) {
    throw SubKeyFailure(SubKeyFailureKind::unsupported,
                        QStringLiteral("后台还没有钥匙接口（404）"));
  }
  if (reply.status == 401) {
    throw SubKeyFailure(SubKeyFailureKind::needsLogin, QStringLiteral("登录失效（401）"));
  }
  // Also takes status 0, the case where nothing answered.
  if (reply.status != 200) {
    throw SubKeyFailure(SubKeyFailureKind::unavailable,
                        QStringLiteral("状态 ") + QString::number(reply.status));
  }
  // A web page sent with status 200 did not come from the key interface; without this test it
  // would be reported as a malformed key.
  if (bodyStartsWithTag(reply.body)) {
    throw SubKeyFailure(SubKeyFailureKind::unavailable, QStringLiteral("回的是网页"));
  }
  const SubKey key = SubscriptionKeys::parseResponse(reply.body, SubscriptionKeys::now());
  checkEpoch(epoch);
  co_await storeKey(scope, key, epoch);
  // storeKey() returns silently when the account has changed, so this check is what turns that
  // into a failure.
  checkEpoch(epoch);
  DiagLog::add(QStringLiteral("订阅钥匙: 拿到第 ") + QString::number(key.version) +
               QStringLiteral(" 版"));
  co_return key;
}

}  // namespace

QString nameOf(SubKeyFailureKind kind) {
  switch (kind) {
    case SubKeyFailureKind::unsupported:
      return QStringLiteral("unsupported");
    case SubKeyFailureKind::needsLogin:
      return QStringLiteral("needsLogin");
    case SubKeyFailureKind::unavailable:
      return QStringLiteral("unavailable");
    case SubKeyFailureKind::malformed:
      return QStringLiteral("malformed");
    case SubKeyFailureKind::cancelled:
      return QStringLiteral("cancelled");
  }
  return QString();
}

QString nameOf(SubCryptoReason reason) {
  switch (reason) {
    case SubCryptoReason::keyUnavailable:
      return QStringLiteral("keyUnavailable");
    case SubCryptoReason::needsLogin:
      return QStringLiteral("needsLogin");
    case SubCryptoReason::keyMalformed:
      return QStringLiteral("keyMalformed");
    case SubCryptoReason::decryptFailed:
      return QStringLiteral("decryptFailed");
    case SubCryptoReason::encryptionLost:
      return QStringLiteral("encryptionLost");
  }
  return QString();
}

// With `expires` 1000 the key counts as expired from 940000 ms on: 940000 + 60000 >= 1000 * 1000.
bool SubKey::expiredAt(qint64 nowMs) const {
  if (!expires) return false;
  // In 128 bits: a far-future expiry times 1000 does not fit in 64.
  return static_cast<__int128>(nowMs) + kRenewBeforeMs >= static_cast<__int128>(*expires) * 1000;
}

QString SubKey::toString() const {
  return QStringLiteral("SubKey(v") + QString::number(version) + QLatin1Char(')');
}

// The base class is initialized before the members, so textOf() still sees the full message before
// it is moved into message_.
SubKeyFailure::SubKeyFailure(SubKeyFailureKind kind, QString message)
    : std::runtime_error(textOf(kind, message).toStdString()),
      kind_(kind),
      message_(std::move(message)) {}

QString SubKeyFailure::text() const { return textOf(kind_, message_); }

QString SubKeyFailure::textOf(SubKeyFailureKind kind, const QString& message) {
  QString t = QStringLiteral("SubKeyFailure(") + nameOf(kind);
  if (!message.isEmpty()) t += QStringLiteral(": ") + message;
  return t + QLatin1Char(')');
}

// unsupported, unavailable and cancelled all become keyUnavailable. decryptFailed and
// encryptionLost have no counterpart among these kinds.
SubCryptoReason SubKeyFailure::reason() const {
  switch (kind_) {
    case SubKeyFailureKind::needsLogin:
      return SubCryptoReason::needsLogin;
    case SubKeyFailureKind::malformed:
      return SubCryptoReason::keyMalformed;
    default:
      return SubCryptoReason::keyUnavailable;
  }
}

// The pointer is kept but not owned, so the store must outlive its use here. Removing the earlier
// listener first keeps a repeated install() from registering two.
void SubscriptionKeys::install(SecretStore* secrets) {
  KeyState& s = state();
  s.secrets = secrets;
  if (s.listenerId) Store::removeAccountDataListener(*s.listenerId);
  s.listenerId = Store::addAccountDataListener([] { return forget(); });
}

void SubscriptionKeys::setKeyRequest(KeyRequest request) { state().request = std::move(request); }

void SubscriptionKeys::resetForTest() {
  // Must come before the state is replaced, which would lose the id needed to unregister.
  if (const auto id = state().listenerId) Store::removeAccountDataListener(*id);
  state() = KeyState{};
}

qint64 SubscriptionKeys::now() { return scheduler().wallMs(); }

// Only the e-mail is lower-cased, since a URL's path and query can be case-sensitive. Because of
// the hash, the stored entry contains neither the e-mail nor the URL.
QString SubscriptionKeys::scopeOf(const QString& email, const QString& url) {
  const QString text = kScopePrefix + email.trimmed().toLower() + QLatin1Char('|') + url.trimmed();
  const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
  return QString::fromLatin1(digest.toHex().left(16));
}

// The rules are tested one after another and the first broken one names the failure. Fields not
// looked up here are ignored.
SubKey SubscriptionKeys::parseResponse(const QString& body, qint64 nowMs) {
  const auto json = json_text::parse(body);
  if (!json) throw malformed("不是 JSON");
  if (!json->is_object() || !json->contains("data") || !(*json)["data"].is_object()) {
    throw malformed("没有 data");
  }
  const ordered_json& data = (*json)["data"];
  // A missing field reads as null, which fails the required ones but is accepted for expires_at.
  const auto field = [&data](const char* name) { return data.value(name, ordered_json()); };

  if (json_text::stringOf(field("algorithm")) != QString::fromLatin1(kAlgorithm)) {
    throw malformed("algorithm 不是 aes-cbc-v1");
  }
  const auto key = json_text::stringOf(field("key"));
  if (!key || !PanelSubCrypto::isKeyText(*key)) throw malformed("key 不是 32 个合规字符");
  const ordered_json version = field("key_version");
  if (!version.is_number_integer() || integerOf(version) < 1 || integerOf(version) > kMaxVersion) {
    throw malformed("key_version 不是 1~2^31-1 的整数");
  }
  if (json_text::stringOf(field("iv_mode")) != QStringLiteral("request")) {
    throw malformed("iv_mode 不是 request");
  }
  const ordered_json expiresAt = field("expires_at");
  std::optional<qint64> expires;
  if (!expiresAt.is_null()) {
    if (!expiresAt.is_number_integer()) throw malformed("expires_at 不是将来的整数");
    // The product needs 128 bits, as anything above 9223372036854775 seconds overflows qint64 when
    // multiplied by 1000. An expiry equal to nowMs is not ahead.
    const bool ahead = expiresAt.is_number_unsigned()
                           ? static_cast<__int128>(expiresAt.get<std::uint64_t>()) * 1000 > nowMs
                           : static_cast<__int128>(expiresAt.get<qint64>()) * 1000 > nowMs;
    if (!ahead) throw malformed("expires_at 不是将来的整数");
    expires = integerOf(expiresAt);
  }
  return SubKey{*key, integerOf(version), expires};
}

QCoro::Task<SubKey> SubscriptionKeys::obtain(qint64 epoch, QString url, bool force) {
  checkEpoch(epoch);
  const QString email = co_await Store::getEmail();
  const QString token = co_await Store::getToken();
  // Covers both reads above: without it the e-mail and the token could belong to different
  // accounts.
  checkEpoch(epoch);
  const QString scope = scopeOf(email, url);
  if (!force) {
    const auto stored = co_await loadStored(scope);
    checkEpoch(epoch);
    // An expired key is left where it is; storeKey() replaces it once the panel has given a new
    // one.
    if (stored && !stored->expiredAt(now())) co_return *stored;
  }
  co_return co_await keyFromPanel(epoch, scope, token);
}

QCoro::Task<> SubscriptionKeys::forget() {
  // Cleared before the wait, so a load that runs during the deletion cannot pick it up.
  state().memoryCopy.reset();
  co_await deleteEntry();
}

}  // namespace tarnwick::app
