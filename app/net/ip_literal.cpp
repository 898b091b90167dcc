/*
 * Turns address text into bytes, most significant first, and back. A colon sends the text to the
 * IPv6 reader, anything else to the IPv4 one; both rest on readV4, because an IPv6 address may end
 * in dotted form. The readers build a zeroed address and fill in only what the text names, so the
 * bytes under a "::" need no writing.
 */
#include "app/net/ip_literal.h"

#include <QStringList>

namespace tarnwick::app {

namespace {

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Four dotted decimal parts into out[0..3].
bool readV4(const QString& text, quint8* out) {
  const QStringList parts = text.split(QLatin1Char('.'));
  if (parts.size() != 4) return false;
  for (int i = 0; i < 4; ++i) {
    const QString& part = parts[i];
    // Empty parts survive the split, so "1..2.3" is refused here. Three digits at most also keep
    // the value from overflowing.
    if (part.isEmpty() || part.size() > 3) return false;
    if (part.size() > 1 && part[0] == QLatin1Char('0')) return false;
    int value = 0;
    for (QChar c : part) {
      if (!isDigit(c)) return false;
      value = value * 10 + (c.unicode() - '0');
    }
    if (value > 255) return false;
    out[i] = static_cast<quint8>(value);
  }
  return true;
}

// Colon-separated hex groups, the last of which may be a dotted IPv4 address
// (counting as two groups). Appends 16-bit groups to `groups`.
bool readGroups(const QString& text, QList<quint16>& groups, bool allowV4Tail) {
  // No text means no groups, as on the left of "::1"; without a "::" the caller's count of eight
  // refuses it.
  if (text.isEmpty()) return true;
  const QStringList parts = text.split(QLatin1Char(':'));
  for (int i = 0; i < parts.size(); ++i) {
    const QString& part = parts[i];
    // The dotted form must end the whole address, so the part before a "::" is read with
    // allowV4Tail false.
    if (allowV4Tail && i == parts.size() - 1 && part.contains(QLatin1Char('.'))) {
      quint8 v4[4];
      if (!readV4(part, v4)) return false;
      groups.append(static_cast<quint16>(v4[0] << 8 | v4[1]));
      groups.append(static_cast<quint16>(v4[2] << 8 | v4[3]));
      continue;
    }
    if (part.isEmpty() || part.size() > 4) return false;
    int value = 0;
    for (QChar c : part) {
      const int digit = hexDigitValue(c);
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    groups.append(static_cast<quint16>(value));
  }
  return true;
}

}  // namespace

std::optional<IpLiteral> IpLiteral::parse(const QString& text) {
  if (text.contains(QLatin1Char(':'))) return parseV6(text);
  return parseV4(text);
}

std::optional<IpLiteral> IpLiteral::parseV4(const QString& text) {
  IpLiteral ip;
  if (!readV4(text, ip.bytes.data())) return std::nullopt;
  return ip;
}

std::optional<IpLiteral> IpLiteral::parseV6(const QString& text) {
  QList<quint16> head;
  QList<quint16> tail;
  const int gap = text.indexOf(QStringLiteral("::"));
  if (gap >= 0) {
    // Searching from one character further on also refuses ":::".
    if (text.indexOf(QStringLiteral("::"), gap + 1) >= 0) return std::nullopt;
    const QString after = text.mid(gap + 2);
    if (!readGroups(text.left(gap), head, false) || !readGroups(after, tail, true)) {
      return std::nullopt;
    }
    // A "::" must stand for at least one zero group, so seven written groups are the most.
    if (head.size() + tail.size() > 7) return std::nullopt;
  } else {
    if (!readGroups(text, head, true) || head.size() != 8) return std::nullopt;
  }
  IpLiteral ip;
  ip.v6 = true;
  for (int i = 0; i < head.size(); ++i) {
    ip.bytes[2 * i] = static_cast<quint8>(head[i] >> 8);
    ip.bytes[2 * i + 1] = static_cast<quint8>(head[i] & 0xff);
  }
  for (int i = 0; i < tail.size(); ++i) {
    // The tail is aligned to the end: in "::1:2" its two groups go to bytes 12 and 14.
    const int at = 16 - 2 * (tail.size() - i);
    ip.bytes[at] = static_cast<quint8>(tail[i] >> 8);
    ip.bytes[at + 1] = static_cast<quint8>(tail[i] & 0xff);
  }
  return ip;
}

bool IpLiteral::isV4Mapped() const {
  if (!v6) return false;
  for (int i = 0; i < 10; ++i) {
    if (bytes[i] != 0) return false;
  }
  return bytes[10] == 0xff && bytes[11] == 0xff;
}

// Copies the last four bytes without checking the prefix, so isV4Mapped must hold first for the
// result to mean anything.
IpLiteral IpLiteral::mappedV4() const {
  IpLiteral ip;
  for (int i = 0; i < 4; ++i) ip.bytes[i] = bytes[12 + i];
  return ip;
}

void IpLiteral::clearHostBits(int prefix) {
  const int total = bitLength() / 8;
  for (int i = 0; i < total; ++i) {
    // The number of leading bits kept in this byte. For IPv4 and prefix 20 it is 8, 8, 4, 0, and
    // the 4 gives mask 0xf0. A prefix below 0 clears all bytes, one beyond the address length
    // changes nothing.
    const int keep = qBound(0, prefix - 8 * i, 8);
    const int mask = keep == 0 ? 0 : (0xff << (8 - keep)) & 0xff;
    bytes[i] = static_cast<quint8>(bytes[i] & mask);
  }
}

QString IpLiteral::toString() const {
  auto dotted = [this](int from) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(bytes[from])
        .arg(bytes[from + 1])
        .arg(bytes[from + 2])
        .arg(bytes[from + 3]);
  };
  if (!v6) return dotted(0);
  if (isV4Mapped()) return QStringLiteral("::ffff:") + dotted(12);

  quint16 groups[8];
  for (int i = 0; i < 8; ++i)
    groups[i] = static_cast<quint16>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  // The longest run of two or more zero groups is written "::"; the first
  // one wins a tie.
  int bestStart = -1;
  // Starting at 1 leaves a lone zero group written as "0".
  int bestLength = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 8 && groups[end] == 0) ++end;
    if (end - i > bestLength) {
      bestStart = i;
      bestLength = end - i;
    }
    i = end;
  }
  QString out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += QStringLiteral("::");
      // The loop's own increment then steps past the last group of the run.
      i += bestLength - 1;
      continue;
    }
    // The "::" already separates its neighbours, so no further colon follows it: 1, six zero
    // groups and 2 give "1::2".
    if (!out.isEmpty() && !out.endsWith(QLatin1Char(':'))) out += QLatin1Char(':');
    out += QString::number(groups[i], 16);
  }
  return out;
}

}  // namespace tarnwick::app
