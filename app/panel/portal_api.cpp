/*
 * Builds panel paths, form bodies and login headers. The path helpers read one process-wide prefix
 * at each call, so a path built before setPrefix keeps the old one. formBody sends names and
 * values through queryEncode, which works on UTF-8 bytes.
 */
#include "app/panel/portal_api.h"

#include "app/base/brand_config.h"

namespace tarnwick::app {
namespace {

QString& currentPrefix() {
  // Created on first use, so it does not depend on the order in which static objects are
  // initialised.
  static QString prefix = QString::fromLatin1(PortalApi::kDefaultPrefix);
  return prefix;
}

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

QString PortalApi::prefix() { return currentPrefix(); }

void PortalApi::setPrefix(const QString& brandPrefix) {
  currentPrefix() = QLatin1Char('/') + BrandConfig::normalizePrefix(brandPrefix);
}

QString PortalApi::p(const QString& name) { return currentPrefix() + QLatin1Char('/') + name; }

QString PortalApi::queryEncode(const QString& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const QByteArray bytes = text.toUtf8();
  QString out;
  // Room for the worst case, where every byte becomes three characters.
  out.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    if (unreserved(c)) {
      out.append(QLatin1Char(c));
    } else if (c == ' ') {
      out.append(QLatin1Char('+'));
    } else {
      // A plain char may be signed, and a byte such as 0xC3 would then give a negative index. As
      // unsigned, it splits into 12 and 3 and is written "%C3".
      const auto b = static_cast<unsigned char>(c);
      out.append(QLatin1Char('%'));
      out.append(QLatin1Char(kHex[b >> 4]));
      out.append(QLatin1Char(kHex[b & 0x0F]));
    }
  }
  return out;
}

QString PortalApi::formBody(const FormFields& fields) {
  QStringList parts;
  for (const auto& [name, value] : fields) {
    if (value.isEmpty()) continue;
    parts.append(queryEncode(name) + QLatin1Char('=') + queryEncode(value));
  }
  return parts.join(QLatin1Char('&'));
}

HttpHeaders PortalApi::authHeaders(const QString& token) {
  HttpHeaders headers;
  if (!token.isEmpty()) headers.append({QStringLiteral("Authorization"), token});
  return headers;
}

}  // namespace tarnwick::app
