/*
 * Finds the token in a subscription URL, makes a key from it and opens a body sealed with that
 * key. tryDecrypt is a chain of key, cipher blocks, AES, padding and UTF-8, and the first step
 * that yields nothing ends it. No state is kept: the caller passes the token on, and the "" of a
 * URL without one simply gives no key.
 */
#include "app/nodes/sub_crypto.h"

#include <QRegularExpression>

#include "app/base/json_text.h"
#include "app/net/link_uri.h"
#include "app/nodes/panel_sub_crypto.h"

namespace tarnwick::app {

QString SubCrypto::tokenOf(const QString& url) {
  static const QRegularExpression tokenChars(QStringLiteral("^[A-Za-z0-9_\\-=.]{16,}\\z"));
  const auto uri = LinkUri::parse(url.trimmed());
  if (!uri) return QString();
  const auto items = uri->queryItems();
  if (!items) return QString();
  QString fromQuery;
  for (const auto& item : *items) {
    // No break here: of several "token" items the last one counts, and if that is empty the path
    // is tried.
    if (item.first == QStringLiteral("token")) fromQuery = item.second.trimmed();
  }
  if (!fromQuery.isEmpty()) return fromQuery;

  const auto segments = uri->pathSegments();
  if (!segments) return QString();
  // Empty segments are dropped, so a slash at the end of the URL does not hide the token before
  // it.
  QStringList nonEmpty;
  for (const QString& segment : *segments) {
    if (!segment.trimmed().isEmpty()) nonEmpty.append(segment.trimmed());
  }
  if (nonEmpty.size() < 2 || !tokenChars.match(nonEmpty.last()).hasMatch()) return QString();
  return nonEmpty.last();
}

std::optional<QByteArray> SubCrypto::keyOf(const QString& token) {
  const QString t = token.trimmed();
  if (t.size() < 16) return std::nullopt;
  const QByteArray key = (t.left(8) + t.right(8)).toUtf8();
  // The lengths above count UTF-16 units, but AES-128 needs 16 bytes: one "é" in either end
  // already makes 17.
  if (key.size() != 16) return std::nullopt;
  return key;
}

std::optional<QString> SubCrypto::tryDecrypt(const QString& body, const QString& token) {
  const auto key = keyOf(token);
  if (!key) return std::nullopt;
  const auto blocks = PanelSubCrypto::cipherBlocks(PanelSubCrypto::withoutWhitespace(body));
  if (!blocks) return std::nullopt;
  const auto raw = PanelSubCrypto::aesDecrypt(PanelSubCrypto::AesMode::ecb128, *blocks, *key);
  if (!raw) return std::nullopt;
  // The cipher carries no checksum, so a wrong key shows only as bad padding here or as invalid
  // UTF-8 below.
  const auto plain = PanelSubCrypto::stripPkcs7(*raw);
  if (!plain) return std::nullopt;
  return json_text::strictUtf8(*plain);
}

}  // namespace tarnwick::app
