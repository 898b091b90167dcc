#pragma once

#include <QString>
#include <QtGlobal>
#include <array>
#include <optional>

namespace tarnwick::app {

// 0 to 15 for a hexadecimal digit, -1 for any other character.
int hexDigitValue(QChar c);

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
