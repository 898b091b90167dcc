#pragma once

#include <QString>
#include <QtGlobal>
#include <array>
#include <optional>

namespace tarnwick::app {

// The values of the hex digits by ASCII code; -1 for anything else.
inline constexpr std::array<qint8, 128> kHexDigitValues = [] {
  std::array<qint8, 128> values{};
  values.fill(-1);
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<qint8>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<qint8>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) values[c] = static_cast<qint8>(c - 'A' + 10);
  return values;
}();

// 0 to 15 for a hexadecimal digit, -1 for any other character. Every
// escape of every link is read through it, so it is a table look-up.
inline int hexDigitValue(QChar c) {
  const char16_t code = c.unicode();
  return code < kHexDigitValues.size() ? kHexDigitValues[code] : -1;
}

// A numeric IP address read strictly from text: IPv4 as four decimal parts
// (no leading zeros, no short forms), IPv6 as RFC 4291 text without a zone.
struct IpLiteral {
  bool v6 = false;
  // IPv4 uses the first 4 bytes.
  std::array<quint8, 16> bytes{};

  static std::optional<IpLiteral> parse(const QString& text);
  static std::optional<IpLiteral> parseV4(const QString& text);
  static std::optional<IpLiteral> parseV6(const QString& text);

  int bitLength() const { return v6 ? 128 : 32; }
  // ::ffff:a.b.c.d
  bool isV4Mapped() const;
  // The IPv4 address inside an IPv4-mapped IPv6 address.
  IpLiteral mappedV4() const;
  // Clears every bit after the first `prefix` bits.
  void clearHostBits(int prefix);

  // Standard text form: dotted decimal, or RFC 5952 for IPv6 (lower case,
  // longest run of zero groups compressed).
  QString toString() const;
};

}  // namespace tarnwick::app
