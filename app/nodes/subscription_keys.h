#pragma once

// The per-user subscription key.
//
// A panel that encrypts subscriptions hands each account a key of its own
// (GET "me/subscription-key"). SubscriptionKeys fetches it, checks its
// format, and keeps it in the runner's secret store under the entry
// "subscription_key", tied to a scope made of the account's e-mail and the
// subscription URL. When the secret store refuses the key it is kept in
// memory for the rest of the run instead. Clearing the account's data
// forgets it (install() registers that with the preferences store).
//
// Every wait can overlap a logout or an account change, so each step checks
// the account epoch it was given and gives up with SubKeyFailure
// `cancelled` when it has moved; a key is never stored for a former account.
//
// The key text never appears in a log line or a text form.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

#include "app/net/net_client.h"

namespace tarnwick::app {

class SecretStore;

enum class SubKeyFailureKind { unsupported, needsLogin, unavailable, malformed, cancelled };
QString nameOf(SubKeyFailureKind kind);

// Why an encrypted subscription could not be opened.
enum class SubCryptoReason {
  keyUnavailable,
  needsLogin,
  keyMalformed,
  decryptFailed,
  encryptionLost
};
QString nameOf(SubCryptoReason reason);

struct SubKey {
  QString key;                    // 32 of A-Z a-z 0-9 "_" "-"
  qint64 version = 0;             // 1 to 2^31-1
  std::optional<qint64> expires;  // Unix seconds; none: never expires

  // Expired from 60 s before `expires` on, so the key is renewed in time.
  bool expiredAt(qint64 nowMs) const;
  // "SubKey(v<version>)".
  QString toString() const;
};

class SubKeyFailure : public std::runtime_error {
 public:
  SubKeyFailure(SubKeyFailureKind kind, QString message);

  SubKeyFailureKind kind() const { return kind_; }
  const QString& message() const { return message_; }
  // "SubKeyFailure(<kind>: <message>)", without ": <message>" when empty.
  QString text() const;
  // The reason a locked subscription reports for this failure.
  SubCryptoReason reason() const;

 private:
  static QString textOf(SubKeyFailureKind kind, const QString& message);

  SubKeyFailureKind kind_;
  QString message_;
};

class SubscriptionKeys {
 public:
  static constexpr const char* kEntryName = "subscription_key";
  static constexpr const char* kAlgorithm = "aes-cbc-v1";

  // Asks the panel for the key with the given login token: status and body,
  // status 0 when nothing answered.
  using KeyRequest = std::function<QCoro::Task<StatusBody>(QString token)>;

  // Keeps keys in `secrets` (nullptr: nowhere but memory) and forgets them
  // whenever the preferences store clears the account's data.
  static void install(SecretStore* secrets);
  // Replaces the panel request (nullptr: through the panel gateway again).
  static void setKeyRequest(KeyRequest request);

  // The key for this account and subscription URL: the stored one while it
  // is not expired (unless `force`), else a new one from the panel, which is
  // then stored. Throws SubKeyFailure.
  static QCoro::Task<SubKey> obtain(qint64 epoch, QString url, bool force = false);
  // Clears the memory copy and deletes the stored entry; never fails.
  static QCoro::Task<> forget();

  // The key in a panel reply; throws SubKeyFailure `malformed`.
  static SubKey parseResponse(const QString& body, qint64 nowMs);
  // The clock of the expiry test, in milliseconds since the Unix epoch.
  static qint64 now();
  // The first 16 hexadecimal digits of SHA-256 of "tarnwick|" + e-mail
  // (trimmed, lower case) + "|" + URL (trimmed).
  static QString scopeOf(const QString& email, const QString& url);

  // Forgets the memory copy and the wiring (tests).
  static void resetForTest();
};

}  // namespace tarnwick::app
