/*
 * Wraps JSON text in a prefixed base64 envelope of XORed bytes and opens it again. Both directions
 * share one XOR step, which undoes itself under the same key, and decoding hands back the trimmed
 * input when the base64 or UTF-8 stage refuses it.
 */
#include "app/base/brand_envelope.h"

#include <QStringDecoder>

#ifndef TARNWICK_BRAND_ENVELOPE_KEY
#error "TARNWICK_BRAND_ENVELOPE_KEY must be defined by the build"
#endif

namespace tarnwick::app {

namespace {

constexpr char kKey[] = TARNWICK_BRAND_ENVELOPE_KEY;
// sizeof counts the closing NUL, so 26 characters make a 27-byte array; key() and the XOR step
// leave that last byte out.
static_assert(sizeof(kKey) - 1 == BrandEnvelope::kKeyLength,
              "the brand envelope key must be 26 characters long");

QByteArray xorWithKey(QByteArray bytes) {
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(bytes[i] ^ kKey[i % BrandEnvelope::kKeyLength]);
  }
  return bytes;
}

}  // namespace

QByteArray BrandEnvelope::key() { return QByteArray(kKey, kKeyLength); }

QString BrandEnvelope::decode(const QString& text) {
  const QString trimmed = text.trimmed();
  // A "{" is in neither base64 alphabet, so this test cannot catch a bare envelope.
  if (trimmed.startsWith(QLatin1Char('{'))) return trimmed;

  QString body = trimmed;
  if (body.startsWith(QLatin1String(kPrefix))) body = body.mid(sizeof(kPrefix) - 1).trimmed();

  // Both base64 alphabets are accepted; anything else (white space inside,
  // stray characters, broken padding) is not an envelope. Characters outside
  // Latin-1 become '?', which the strict decoder refuses too.
  QByteArray encoded = body.toLatin1();
  encoded.replace('-', '+').replace('_', '/');
  const auto decoded =
      QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return trimmed;

  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The conversion runs when the result becomes a QString, so hasError() can be asked only after
  // this line.
  const QString json = utf8.decode(xorWithKey(*decoded));
  if (utf8.hasError()) return trimmed;
  return json;
}

QString BrandEnvelope::encode(const QString& json) {
  return QLatin1String(kPrefix) + QString::fromLatin1(xorWithKey(json.toUtf8()).toBase64());
}

}  // namespace tarnwick::app
