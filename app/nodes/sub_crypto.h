#pragma once

// The legacy subscription cipher, keyed by the subscription token.
//
// Some panels still serve plain-mode subscriptions as Base64 of AES-128-ECB
// with PKCS#7 padding, the key being the first and the last 8 characters of
// the account's token. ECB leaks patterns and the key is derived from a
// value that travels in the URL, so the cipher is kept only to read those
// existing subscriptions; nothing new is ever encrypted with it.

#include <QByteArray>
#include <QString>
#include <optional>

namespace tarnwick::app {

class SubCrypto {
 public:
  // The account's subscription token in a subscription URL: its "token"
  // query item, else a last path segment of 16 or more token characters
  // after at least one other; "" when none.
  static QString tokenOf(const QString& url);

  // The 16 key bytes of a token: its first 8 and last 8 characters once
  // trimmed. Nothing for a token under 16 characters or whose two ends are
  // not 16 bytes of UTF-8 together. Built when needed and kept nowhere.
  static std::optional<QByteArray> keyOf(const QString& token);

  // The plain text of a body in the legacy cipher, or nothing on any
  // failure (no key, no cipher text, bad padding, not UTF-8).
  static std::optional<QString> tryDecrypt(const QString& body, const QString& token);
};

}  // namespace tarnwick::app
