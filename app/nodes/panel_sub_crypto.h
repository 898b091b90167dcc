#pragma once

// The panel's subscription cipher "aes-cbc-v1" and the shape tests both
// subscription ciphers share.
//
// An encrypted panel reply is standard Base64 (white space around it
// allowed) of AES-256-CBC with PKCS#7 padding over the UTF-8 subscription
// text. The key is the 32 characters of the user's subscription key taken
// as bytes, the IV the 16 characters the client sent in "X-IV"; the reply's
// "x-content-sha" holds the first 16 hexadecimal digits of the SHA-256 of
// the plain bytes.

#include <QByteArray>
#include <QString>
#include <optional>

namespace tarnwick::app {

class PanelSubCrypto {
 public:
  static constexpr int kIvLength = 16;
  static constexpr int kKeyLength = 32;

  // The plain bytes (possibly none) of an encrypted reply; nothing when the
  // key or IV breaks its rule, the body is no cipher text, or the padding is
  // wrong.
  static std::optional<QByteArray> decryptV1(const QString& body, const QString& iv,
                                             const QString& key);

  // SHA-256 of `bytes` in lower-case hexadecimal, the first 16 digits.
  static QString sha16OfBytes(const QByteArray& bytes);

  // The trimmed body is strict standard Base64 of whole cipher blocks.
  static bool hasCipherShape(const QString& body);
  // With all white space removed, Base64 of whole cipher blocks whose bytes
  // are not UTF-8 text: a subscription nobody could read as it is.
  static bool looksEncrypted(const QString& body);

  // A fresh request IV: 16 characters drawn uniformly from A-Z a-z 0-9 with
  // the platform's secure random source. Throws std::runtime_error when that
  // source fails.
  static QString newIv();

  // 32 characters of A-Z a-z 0-9 "_" "-".
  static bool isKeyText(const QString& key);
  // 16 characters of A-Z a-z 0-9.
  static bool isIvText(const QString& iv);

  // Helpers of both subscription ciphers.
  //
  // `text` with every white-space character removed.
  static QString withoutWhitespace(const QString& text);
  // Strict standard Base64: no white space, a length divisible by 4, at
  // most two "=" and only at the end.
  static std::optional<QByteArray> strictBase64(const QString& text);
  // The bytes of strict Base64 text when they fill whole 16-byte blocks.
  static std::optional<QByteArray> cipherBlocks(const QString& text);
  // PKCS#7: the last byte v is 1 to 16, at most the length, and the last v
  // bytes all equal v; the bytes before them.
  static std::optional<QByteArray> stripPkcs7(const QByteArray& bytes);

  // Raw AES decryption of whole blocks, padding left in place: AES-256-CBC
  // (32-byte key, 16-byte IV) or AES-128-ECB (16-byte key, no IV). Nothing
  // when the sizes do not fit the mode.
  enum class AesMode { cbc256, ecb128 };
  static std::optional<QByteArray> aesDecrypt(AesMode mode, const QByteArray& data,
                                              const QByteArray& key, const QByteArray& iv = {});
};

}  // namespace tarnwick::app
