#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/net/net_client.h"
#include "app/base/node.h"
#include "app/nodes/subscription_keys.h"

namespace tarnwick::app {

// A subscription download that failed in a way told by its text alone (no
// answer, an HTTP status, a web page instead of a subscription, the account
// changed meanwhile). The text is fit to show a Chinese-speaking user.
class SubscriptionError : public std::runtime_error {
 public:
  explicit SubscriptionError(QString text);
  const QString& text() const { return text_; }

 private:
  QString text_;
};

// The subscription is encrypted and could not be opened.
class LockedSubscription : public std::exception {
 public:
  LockedSubscription(bool keyed, std::optional<SubCryptoReason> reason);

  // A per-user key took part in the attempt.
  bool keyed() const { return keyed_; }
  std::optional<SubCryptoReason> reason() const { return reason_; }
  QString text() const;
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  bool keyed_;
  std::optional<SubCryptoReason> reason_;
  std::string what_;
};

// The subscription answered but holds no usable server.
class EmptySubscription : public std::exception {
 public:
  static QString text();
  const char* what() const noexcept override;
};

// Receives the fixed log lines of subscription handling.
using SubscriptionLog = std::function<void(const QString& line)>;

// Turns subscription text into the node list (the questions about single
// share links are ShareLink's) and downloads subscriptions.
class Subscription {
 public:
  // Splits a (possibly Base64) subscription body into nodes of the supported
  // schemes, in subscription order, duplicates kept. Invalid mieru lines are
  // skipped and logged.
  static QList<ProxyNode> parse(const QString& text, const SubscriptionLog& log = {});

  // The URL with the cache-buster "_=" + `nowMs` added before any fragment.
  static QString bustedUrl(const QString& url, qint64 nowMs);

  // Downloads a subscription into its node list, never empty. Panel mode
  // (`airport`) uses the account's per-user key and the encrypted transfer
  // (fetchV1); plain mode reads a typed-in URL and opens the legacy cipher.
  // Only http and https addresses are fetched. Throws LockedSubscription,
  // EmptySubscription or SubscriptionError.
  static QCoro::Task<QList<ProxyNode>> fetch(QString url, bool airport = false,
                                             bool bustCache = false);

  // The panel download: at most two requests, each with a fresh IV when a
  // key is held, and at most one forced key renewal. `failure` is why no key
  // could be obtained when `key` is none. Throws as fetch does; nothing is
  // returned for an account other than the one of `epoch`.
  static QCoro::Task<QList<ProxyNode>> fetchV1(QString url, std::optional<SubKey> key,
                                               std::optional<SubKeyFailure> failure, bool bustCache,
                                               qint64 epoch);

  // One download request with the subscription headers ("X-IV" and
  // "X-Key-Version" when given). Every HTTP status comes back as a reply.
  // With `engine` exactly one attempt is made, otherwise the transport's
  // usual two. Nothing when no answer came within 12 s, the address is not
  // http or https, or the body exceeds 16 MiB.
  static QCoro::Task<std::optional<RobustReply>> get(
      QString url, std::optional<QString> iv, std::optional<qint64> keyVersion = std::nullopt,
      std::optional<int> engine = std::nullopt);
  static constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;
};

}  // namespace tarnwick::app
