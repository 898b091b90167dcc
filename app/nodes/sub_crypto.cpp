#include "app/nodes/sub_crypto.h"

#include "app/nodes/panel_sub_crypto.h"
#include "app/nodes/subscription.h"

namespace tarnwick::app {

QString SubCrypto::tokenOf(const QString& url) { return Subscription::tokenOf(url); }

std::optional<QByteArray> SubCrypto::keyOf(const QString& token) {
  const QString t = token.trimmed();
  if (t.size() < 16) return std::nullopt;
  const QByteArray key = (t.left(8) + t.right(8)).toUtf8();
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
  const auto plain = PanelSubCrypto::stripPkcs7(*raw);
  if (!plain) return std::nullopt;
  return PanelSubCrypto::strictUtf8(*plain);
}

}  // namespace tarnwick::app
