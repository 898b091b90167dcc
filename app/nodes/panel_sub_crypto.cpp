/*
 * Decrypts subscription replies, recognises bodies that look encrypted and makes request IVs.
 * decryptV1 is a chain in which each step may end with nullopt: key and IV rules, strict Base64 to
 * whole blocks, raw AES through the function table from platform::Crypto(), then padding removal.
 * The two shape tests reuse only the Base64 step and so need neither key nor libcrypto. Without
 * libcrypto decryption returns nothing, while newIv throws.
 */
#include "app/nodes/panel_sub_crypto.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>
#include <memory>
#include <stdexcept>

#include "app/base/json_text.h"
#include "platform/libcrypto.h"

namespace tarnwick::app {

namespace {

// AES block size in bytes, which is also the CBC IV length and the largest PKCS#7 padding value.
constexpr int kBlock = 16;

// newIv relies on the length being 62 and on isIvText accepting each of these characters, so the
// three change together.
const QString kIvAlphabet =
    QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");

using platform::LibCrypto;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(LibCrypto::EVP_CIPHER_CTX_free)>;

}  // namespace

QString PanelSubCrypto::withoutWhitespace(const QString& text) {
  QString s = text;
  s.erase(std::remove_if(s.begin(), s.end(), [](QChar c) { return c.isSpace(); }), s.end());
  return s;
}

bool PanelSubCrypto::isKeyText(const QString& key) {
  // \z matches only at the very end, where $ would also accept a final line break. Only ASCII
  // passes, so the 32 characters become exactly 32 key bytes in UTF-8.
  static const QRegularExpression rule(QStringLiteral("^[A-Za-z0-9_-]{32}\\z"));
  return rule.match(key).hasMatch();
}

bool PanelSubCrypto::isIvText(const QString& iv) {
  static const QRegularExpression rule(QStringLiteral("^[A-Za-z0-9]{16}\\z"));
  return rule.match(iv).hasMatch();
}

std::optional<QByteArray> PanelSubCrypto::strictBase64(const QString& text) {
  static const QRegularExpression rule(QStringLiteral("^[A-Za-z0-9+/]*={0,2}\\z"));
  // The pattern runs before toLatin1, which cannot represent every character. Empty text passes
  // both checks and decodes to no bytes; cipherBlocks refuses that case.
  if (text.size() % 4 != 0 || !rule.match(text).hasMatch()) return std::nullopt;
  auto decoded =
      QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return *decoded;
}

std::optional<QByteArray> PanelSubCrypto::cipherBlocks(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  auto bytes = strictBase64(text);
  if (!bytes || bytes->isEmpty() || bytes->size() % kBlock != 0) return std::nullopt;
  return bytes;
}

std::optional<QByteArray> PanelSubCrypto::stripPkcs7(const QByteArray& bytes) {
  if (bytes.isEmpty()) return std::nullopt;
  // Read as unsigned, because plain char may be signed and bytes from 0x80 up would turn negative.
  const int v = static_cast<unsigned char>(bytes.back());
  if (v < 1 || v > kBlock || v > bytes.size()) return std::nullopt;
  for (qsizetype i = bytes.size() - v; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) != v) return std::nullopt;
  }
  // A full block of padding leaves an empty array, which is a valid result and differs from
  // nullopt.
  return bytes.left(bytes.size() - v);
}

std::optional<QByteArray> PanelSubCrypto::aesDecrypt(AesMode mode, const QByteArray& data,
                                                     const QByteArray& key, const QByteArray& iv) {
  const bool cbc = mode == AesMode::cbc256;
  // libcrypto gets bare pointers and reads as many bytes as the cipher needs, so the sizes have to
  // be right before the call.
  if (key.size() != (cbc ? 32 : 16) || iv.size() != (cbc ? kBlock : 0)) return std::nullopt;
  if (data.isEmpty() || data.size() % kBlock != 0) return std::nullopt;
  const LibCrypto* crypto = platform::Crypto();
  if (crypto == nullptr) return std::nullopt;
  // The context is freed on every return below.
  CipherContext ctx(crypto->EVP_CIPHER_CTX_new(), crypto->EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;
  const EVP_CIPHER* cipher = cbc ? crypto->EVP_aes_256_cbc() : crypto->EVP_aes_128_ecb();
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.constData());
  const auto* ivBytes = cbc ? reinterpret_cast<const unsigned char*>(iv.constData()) : nullptr;
  if (crypto->EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, keyBytes, ivBytes) != 1)
    return std::nullopt;
  // The padding is checked by stripPkcs7, the same way for both ciphers.
  crypto->EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // With padding off the update writes no more than it is given, so no spare block is needed.
  QByteArray out(data.size(), Qt::Uninitialized);
  int written = 0;
  if (crypto->EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                                reinterpret_cast<const unsigned char*>(data.constData()),
                                static_cast<int>(data.size())) != 1) {
    return std::nullopt;
  }
  int tail = 0;
  if (crypto->EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + written,
                                  &tail) != 1) {
    return std::nullopt;
  }
  out.resize(written + tail);
  return out;
}

std::optional<QByteArray> PanelSubCrypto::decryptV1(const QString& body, const QString& iv,
                                                    const QString& key) {
  if (!isKeyText(key) || !isIvText(iv)) return std::nullopt;
  // Only the ends are trimmed; a line break inside makes strictBase64 fail.
  const auto blocks = cipherBlocks(body.trimmed());
  if (!blocks) return std::nullopt;
  const auto raw = aesDecrypt(AesMode::cbc256, *blocks, key.toUtf8(), iv.toUtf8());
  if (!raw) return std::nullopt;
  // AES itself does not notice a wrong key; it normally shows up here as bad padding.
  return stripPkcs7(*raw);
}

QString PanelSubCrypto::sha16OfBytes(const QByteArray& bytes) {
  const QByteArray hex = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
  return QString::fromLatin1(hex.left(16));
}

bool PanelSubCrypto::hasCipherShape(const QString& body) {
  return cipherBlocks(body.trimmed()).has_value();
}

bool PanelSubCrypto::looksEncrypted(const QString& body) {
  const auto blocks = cipherBlocks(withoutWhitespace(body));
  // An ordinary Base64 link list also can fill whole blocks, but it decodes to readable text and
  // so gives false.
  return blocks && !json_text::strictUtf8(*blocks);
}

QString PanelSubCrypto::newIv() {
  // Rejection sampling: only bytes below 248 (4 x 62) are used, so each of
  // the 62 characters is equally likely.
  constexpr int kAccepted = 248;
  QString iv;
  iv.reserve(kIvLength);
  const LibCrypto* crypto = platform::Crypto();
  while (iv.size() < kIvLength) {
    unsigned char buffer[32];
    if (crypto == nullptr || crypto->RAND_bytes(buffer, sizeof buffer) != 1) {
      throw std::runtime_error("secure random source failed");
    }
    for (unsigned char b : buffer) {
      if (b >= kAccepted || iv.size() == kIvLength) continue;
      // For example, 200 % 62 is 14, an "O". A byte of 250 was skipped above; it would have given
      // "C" a fifth chance.
      iv.append(kIvAlphabet[b % kIvAlphabet.size()]);
    }
  }
  return iv;
}

}  // namespace tarnwick::app
