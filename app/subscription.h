#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/node.h"

namespace tarnwick::app {

// Receives the fixed log lines of subscription handling.
using SubscriptionLog = std::function<void(const QString& line)>;

// Turns subscription text into the node list and answers questions about
// single share links: display name, host and connection key.
class Subscription {
 public:
  // Splits a (possibly Base64) subscription body into nodes of the supported
  // schemes, in subscription order, duplicates kept. Invalid mieru lines are
  // skipped and logged.
  static QList<ProxyNode> parse(const QString& text, const SubscriptionLog& log = {});

  static QString nameOf(const QString& link);
  // Stays the same when only the name or the order of parameters changes.
  static QString connKeyOf(const QString& link);
  // "?" when unknown.
  static QString hostOf(const QString& link);
  // The host of a URL for log lines, so tokens never reach them; "?" when
  // there is none.
  static QString urlHost(const QString& url);

  // The URL with the cache-buster "_=" + `nowMs` added before any fragment.
  static QString bustedUrl(const QString& url, qint64 nowMs);

  // The account's subscription token in a subscription URL, "" when none.
  static QString tokenOf(const QString& url);

  // URL-safe or standard Base64, padding optional, white space removed,
  // decoded as strict UTF-8.
  static std::optional<QString> tryBase64Raw(const QString& text);
  // As tryBase64Raw, and only when the decoded text holds a "://".
  static std::optional<QString> tryBase64(const QString& text);
  // The Base64 reading of share-link parts: as tryBase64Raw, optionally
  // without removing white space first.
  static std::optional<QString> decodeBase64Text(const QString& text, bool removeWhitespace);

  // The JSON object inside a vmess:// link, or nothing.
  static std::optional<nlohmann::ordered_json> vmessMap(const QString& link);
  // Object keys at every depth in ascending code-unit order.
  static nlohmann::ordered_json sortDeep(const nlohmann::ordered_json& value);
};

}  // namespace tarnwick::app
