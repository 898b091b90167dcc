#include "app/net/link_uri.h"

#include <QStringDecoder>
#include <QStringList>
#include <QVarLengthArray>
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "app/base/code_unit_order.h"
#include "app/net/ip_literal.h"

namespace tarnwick::app {

namespace {

bool isAlpha(QChar c) {
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
         (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

bool validScheme(const QString& s) {
  if (s.isEmpty() || !isAlpha(s[0])) return false;
  for (QChar c : s) {
    if (!isAlpha(c) && !isAsciiDigit(c) && c != QLatin1Char('+') && c != QLatin1Char('-') &&
        c != QLatin1Char('.')) {
      return false;
    }
  }
  return true;
}

// Characters that may not stand in a registered name, even leniently read.
bool badHostChar(QChar c) {
  const char16_t u = c.unicode();
  if (u >= 0x80) return c.isSpace();
  return u <= 0x20 || u == 0x7f ||
         std::string_view("\"<>\\^`{|}[]/?#@:").find(static_cast<char>(u)) != std::string_view::npos;
}

// "[" address ("%25" zone)? "]" with the brackets already removed.
std::optional<QString> readIpv6Literal(const QString& inner) {
  QString address = inner;
  QString zone;
  const int pct = inner.indexOf(QLatin1Char('%'));
  if (pct >= 0) {
    if (!inner.mid(pct).startsWith(QStringLiteral("%25")) || inner.size() == pct + 3) {
      return std::nullopt;
    }
    address = inner.left(pct);
    zone = inner.mid(pct);
    if (!percentDecode(zone.mid(3))) return std::nullopt;
  }
  if (!IpLiteral::parseV6(address)) return std::nullopt;
  return address.toLower() + zone;
}

// The code point of the multi-byte UTF-8 sequence at `p[i]` (its lead byte
// not ASCII) and its length; 0 for a sequence Qt's strict decoder rejects.
[[gnu::always_inline]] inline qsizetype readUtf8Sequence(const unsigned char* p, qsizetype i,
                                                   qsizetype size, char32_t* out) {
  const unsigned lead = p[i];
  qsizetype trail;
  char32_t code;
  char32_t least;
  if (lead < 0xc2) return 0;  // a continuation byte, or an overlong pair
  if (lead < 0xe0) {
    trail = 1, code = lead & 0x1f, least = 0x80;
  } else if (lead < 0xf0) {
    trail = 2, code = lead & 0x0f, least = 0x800;
  } else if (lead < 0xf5) {
    trail = 3, code = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (size - i - 1 < trail) return 0;
  for (qsizetype k = 1; k <= trail; ++k) {
    const unsigned next = p[i + k];
    if ((next & 0xc0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3f);
  }
  if (code < least || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) return 0;
  *out = code;
  return trail + 1;
}

}  // namespace

bool startsWithCaseless(QStringView text, QLatin1StringView prefix) {
  if (text.size() < prefix.size()) return false;
  for (qsizetype i = 0; i < prefix.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c >= 0x80) return text.startsWith(prefix, Qt::CaseInsensitive);
    if ((c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != prefix[i].unicode()) return false;
  }
  return true;
}

bool isValidUtf8(const char* bytes, qsizetype size) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  qsizetype i = 0;
  while (i < size) {
    // Payloads are nearly all ASCII: eight bytes at a time while no byte
    // has its high bit set.
    while (i + 8 <= size) {
      quint64 word;
      std::memcpy(&word, p + i, sizeof word);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= size) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    char32_t code;
    const qsizetype length = readUtf8Sequence(p, i, size, &code);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

namespace {

// The general percent-decoding: any text, read as its UTF-8 form.
std::optional<QString> percentDecodeUtf8(const QString& text, bool plusIsSpace) {
  // Text that is not all ASCII is read as its UTF-8 form.
  const QByteArray utf8 = std::all_of(text.cbegin(), text.cend(),
                                      [](QChar c) { return c.unicode() < 0x80; })
                              ? QByteArray()
                              : text.toUtf8();
  const qsizetype size = utf8.isNull() ? text.size() : utf8.size();
  auto at = [&](qsizetype i) {
    return utf8.isNull() ? static_cast<char>(text[i].unicode()) : utf8[i];
  };
  QVarLengthArray<char, 512> bytes;
  bytes.reserve(size);
  for (qsizetype i = 0; i < size; ++i) {
    const char c = at(i);
    if (c == '%') {
      if (i + 2 >= size) return std::nullopt;
      const int hi = hexDigitValue(QLatin1Char(at(i + 1)));
      const int lo = hexDigitValue(QLatin1Char(at(i + 2)));
      if (hi < 0 || lo < 0) return std::nullopt;
      bytes.append(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      bytes.append(' ');
    } else {
      bytes.append(c);
    }
  }
  QStringDecoder decoder(QStringDecoder::Utf8,
                         QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString out = decoder.decode(QByteArrayView(bytes.constData(), bytes.size()));
  if (decoder.hasError()) return std::nullopt;
  return out;
}

bool hasEscapes(QStringView text, bool plusIsSpace) {
  return text.contains(QLatin1Char('%')) || (plusIsSpace && text.contains(QLatin1Char('+')));
}

}  // namespace

// Every link's name and query items come here, mostly ASCII with a few
// escapes: those are decoded in one pass straight into `out`. Text beyond
// ASCII, or longer than any name, is left to the general way.
qsizetype percentDecodeInto(QStringView text, bool plusIsSpace, char16_t* out) {
  const char16_t* chars = text.utf16();
  const qsizetype size = text.size();
  constexpr qsizetype kLongest = 512;
  if (size > kLongest) return kPercentDecodeElsewhere;
  char16_t* const begin = out;
  // Without plusIsSpace a "+" is a plain character: the second mark looked
  // for is then "%" once more.
  const char16_t plus = plusIsSpace ? u'+' : u'%';
  // The byte of the escape at `at`, or -1 when two hex digits do not follow.
  const auto escaped = [&](qsizetype at) {
    if (at + 2 >= size) return -1;
    const int hi = hexDigitValue(QChar(chars[at + 1]));
    const int lo = hexDigitValue(QChar(chars[at + 2]));
    return (hi | lo) < 0 ? -1 : hi * 16 + lo;
  };
  for (qsizetype i = 0; i < size; ++i) {
    const char16_t c = chars[i];
    if (c >= 0x80) return kPercentDecodeElsewhere;
    if (c != u'%') {
      *out++ = c == plus ? u' ' : c;
      continue;
    }
    const int lead = escaped(i);
    if (lead < 0) return kPercentDecodeFailed;
    i += 2;
    if (lead < 0x80) {
      *out++ = static_cast<char16_t>(lead);
      continue;
    }
    // A byte beyond ASCII opens a UTF-8 sequence whose other bytes must be
    // the escapes right after it: anything else there fails the text, as
    // decoding all the bytes first and then the UTF-8 would.
    unsigned char sequence[4] = {static_cast<unsigned char>(lead)};
    const qsizetype length = lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    for (qsizetype k = 1; k < length; ++k) {
      const int next = i + 1 < size && chars[i + 1] == u'%' ? escaped(i + 1) : -1;
      if (next < 0) return kPercentDecodeFailed;
      sequence[k] = static_cast<unsigned char>(next);
      i += 3;
    }
    char32_t code;
    if (readUtf8Sequence(sequence, 0, length, &code) != length) return kPercentDecodeFailed;
    if (code >= 0x10000) {
      *out++ = static_cast<char16_t>(0xd800 + ((code - 0x10000) >> 10));
      *out++ = static_cast<char16_t>(0xdc00 + ((code - 0x10000) & 0x3ff));
    } else {
      *out++ = static_cast<char16_t>(code);
    }
  }
  return out - begin;
}

std::optional<QString> percentDecode(QStringView text, bool plusIsSpace) {
  if (text.isEmpty()) return text.toString();
  // Decoding never lengthens the text, so the result is written straight
  // into a string of the text's length and cut to size at the end.
  QString decoded(text.size(), Qt::Uninitialized);
  const qsizetype length =
      percentDecodeInto(text, plusIsSpace, reinterpret_cast<char16_t*>(decoded.data()));
  if (length == kPercentDecodeFailed) return std::nullopt;
  if (length == kPercentDecodeElsewhere) {
    if (!hasEscapes(text, plusIsSpace)) return text.toString();
    return percentDecodeUtf8(text.toString(), plusIsSpace);
  }
  decoded.truncate(length);
  return decoded;
}

std::optional<QString> percentDecode(const QString& text, bool plusIsSpace) {
  if (!hasEscapes(text, plusIsSpace)) return text;
  return percentDecode(QStringView(text), plusIsSpace);
}

std::optional<LinkUri> LinkUri::parse(const QString& text) {
  // Every share link is read here, several times over while a
  // configuration is built: the parts are cut from views of the text, and
  // only the fields kept are copied out.
  LinkUri uri;
  QStringView rest(text);

  const qsizetype hash = rest.indexOf(QLatin1Char('#'));
  if (hash >= 0) {
    uri.fragment = rest.sliced(hash + 1).toString();
    rest.truncate(hash);
  }
  const qsizetype question = rest.indexOf(QLatin1Char('?'));
  if (question >= 0) {
    uri.query = rest.sliced(question + 1).toString();
    rest.truncate(question);
  }

  // A ":" before the first "/" ends the scheme; a first segment with a ":"
  // that is no scheme is not a URI reference.
  const qsizetype colon = rest.indexOf(QLatin1Char(':'));
  const qsizetype slash = rest.indexOf(QLatin1Char('/'));
  if (colon >= 0 && (slash < 0 || colon < slash)) {
    uri.scheme = rest.first(colon).toString();
    if (!validScheme(uri.scheme)) return std::nullopt;
    rest = rest.sliced(colon + 1);
  }

  if (rest.startsWith(QLatin1String("//"))) {
    uri.hasAuthority = true;
    rest = rest.sliced(2);
    const qsizetype end = rest.indexOf(QLatin1Char('/'));
    QStringView authority = end >= 0 ? rest.first(end) : rest;
    uri.path = end >= 0 ? rest.sliced(end).toString() : QString();

    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
      uri.userInfo = authority.first(at).toString();
      authority = authority.sliced(at + 1);
    }

    QStringView portText;
    bool hasPort = false;
    if (authority.startsWith(QLatin1Char('['))) {
      const qsizetype close = authority.indexOf(QLatin1Char(']'));
      if (close < 0) return std::nullopt;
      auto host = readIpv6Literal(authority.sliced(1, close - 1).toString());
      if (!host) return std::nullopt;
      uri.host = *host;
      uri.ipv6Host = true;
      const QStringView after = authority.sliced(close + 1);
      if (!after.isEmpty()) {
        if (after[0] != QLatin1Char(':')) return std::nullopt;
        hasPort = true;
        portText = after.sliced(1);
      }
    } else {
      const qsizetype portColon = authority.lastIndexOf(QLatin1Char(':'));
      QStringView host = authority;
      if (portColon >= 0) {
        hasPort = true;
        portText = authority.sliced(portColon + 1);
        host = authority.first(portColon);
      }
      for (QChar c : host) {
        if (badHostChar(c)) return std::nullopt;
      }
      uri.host = host.toString().toLower();
    }

    // An empty port after the ":" names no port.
    uri.portGiven = hasPort;
    if (hasPort && !portText.isEmpty()) {
      if (portText.size() > 5) return std::nullopt;
      int port = 0;
      for (QChar c : portText) {
        if (!isAsciiDigit(c)) return std::nullopt;
        port = port * 10 + (c.unicode() - '0');
      }
      if (port > 65535) return std::nullopt;
      uri.port = port;
    }
  } else {
    uri.path = rest.toString();
  }
  return uri;
}

QString linkKeyWithoutName(const QString& link) {
  const QString base = link.left(link.indexOf(QLatin1Char('#')));
  const int question = base.indexOf(QLatin1Char('?'));
  if (question < 0) return base;
  QStringList pieces = base.mid(question + 1).split(QLatin1Char('&'));
  sortByCodeUnits(pieces);
  return base.left(question) + QLatin1Char('?') + pieces.join(QLatin1Char('&'));
}

std::optional<QList<QPair<QString, QString>>> LinkUri::queryItems() const {
  QList<QPair<QString, QString>> items;
  if (!query) return items;
  for (const QStringView piece : QStringView(*query).tokenize(QLatin1Char('&'), Qt::SkipEmptyParts)) {
    const qsizetype eq = piece.indexOf(QLatin1Char('='));
    auto name = percentDecode(eq >= 0 ? piece.first(eq) : piece, true);
    auto value = eq >= 0 ? percentDecode(piece.sliced(eq + 1), true) : QString();
    if (!name || !value) return std::nullopt;
    items.append({*name, *value});
  }
  return items;
}

std::optional<QStringList> LinkUri::pathSegments() const {
  QStringList segments;
  QString p = path;
  if (p.startsWith(QLatin1Char('/'))) p = p.mid(1);
  if (p.isEmpty()) return segments;
  for (const QString& raw : p.split(QLatin1Char('/'))) {
    auto decoded = percentDecode(raw);
    if (!decoded) return std::nullopt;
    segments.append(*decoded);
  }
  return segments;
}

}  // namespace tarnwick::app
