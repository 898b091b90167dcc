#include "app/net/link_uri.h"

#include <QStringDecoder>
#include <QStringList>
#include <algorithm>

#include "app/net/ip_literal.h"

namespace tarnwick::app {

namespace {

bool isAlpha(QChar c) {
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
         (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

bool validScheme(const QString& s) {
  if (s.isEmpty() || !isAlpha(s[0])) return false;
  for (QChar c : s) {
    if (!isAlpha(c) && !isDigit(c) && c != QLatin1Char('+') && c != QLatin1Char('-') &&
        c != QLatin1Char('.')) {
      return false;
    }
  }
  return true;
}

// Characters that may not stand in a registered name, even leniently read.
bool badHostChar(QChar c) {
  if (c.unicode() <= 0x20 || c.unicode() == 0x7f) return true;
  return QStringLiteral("\"<>\\^`{|}[]/?#@:").contains(c) || c.isSpace();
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

}  // namespace

std::optional<QString> percentDecode(const QString& text, bool plusIsSpace) {
  if (!text.contains(QLatin1Char('%')) && !(plusIsSpace && text.contains(QLatin1Char('+')))) {
    return text;
  }
  const QByteArray utf8 = text.toUtf8();
  QByteArray bytes;
  bytes.reserve(utf8.size());
  for (qsizetype i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    if (c == '%') {
      if (i + 2 >= utf8.size()) return std::nullopt;
      const int hi = hexDigitValue(QLatin1Char(utf8[i + 1]));
      const int lo = hexDigitValue(QLatin1Char(utf8[i + 2]));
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
  QString out = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return out;
}

std::optional<LinkUri> LinkUri::parse(const QString& text) {
  LinkUri uri;
  QString rest = text;

  const int hash = rest.indexOf(QLatin1Char('#'));
  if (hash >= 0) {
    uri.fragment = rest.mid(hash + 1);
    rest.truncate(hash);
  }
  const int question = rest.indexOf(QLatin1Char('?'));
  if (question >= 0) {
    uri.query = rest.mid(question + 1);
    rest.truncate(question);
  }

  // A ":" before the first "/" ends the scheme; a first segment with a ":"
  // that is no scheme is not a URI reference.
  const int colon = rest.indexOf(QLatin1Char(':'));
  const int slash = rest.indexOf(QLatin1Char('/'));
  if (colon >= 0 && (slash < 0 || colon < slash)) {
    uri.scheme = rest.left(colon);
    if (!validScheme(uri.scheme)) return std::nullopt;
    rest = rest.mid(colon + 1);
  }

  if (rest.startsWith(QStringLiteral("//"))) {
    uri.hasAuthority = true;
    rest = rest.mid(2);
    const int end = rest.indexOf(QLatin1Char('/'));
    QString authority = end >= 0 ? rest.left(end) : rest;
    uri.path = end >= 0 ? rest.mid(end) : QString();

    const int at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
      uri.userInfo = authority.left(at);
      authority = authority.mid(at + 1);
    }

    QString portText;
    bool hasPort = false;
    if (authority.startsWith(QLatin1Char('['))) {
      const int close = authority.indexOf(QLatin1Char(']'));
      if (close < 0) return std::nullopt;
      auto host = readIpv6Literal(authority.mid(1, close - 1));
      if (!host) return std::nullopt;
      uri.host = *host;
      uri.ipv6Host = true;
      const QString after = authority.mid(close + 1);
      if (!after.isEmpty()) {
        if (after[0] != QLatin1Char(':')) return std::nullopt;
        hasPort = true;
        portText = after.mid(1);
      }
    } else {
      const int portColon = authority.lastIndexOf(QLatin1Char(':'));
      QString host = authority;
      if (portColon >= 0) {
        hasPort = true;
        portText = authority.mid(portColon + 1);
        host = authority.left(portColon);
      }
      for (QChar c : host) {
        if (badHostChar(c)) return std::nullopt;
      }
      uri.host = host.toLower();
    }

    // An empty port after the ":" names no port.
    uri.portGiven = hasPort;
    if (hasPort && !portText.isEmpty()) {
      if (portText.size() > 5) return std::nullopt;
      int port = 0;
      for (QChar c : portText) {
        if (!isDigit(c)) return std::nullopt;
        port = port * 10 + (c.unicode() - '0');
      }
      if (port > 65535) return std::nullopt;
      uri.port = port;
    }
  } else {
    uri.path = rest;
  }
  return uri;
}

QString linkKeyWithoutName(const QString& link) {
  const QString base = link.left(link.indexOf(QLatin1Char('#')));
  const int question = base.indexOf(QLatin1Char('?'));
  if (question < 0) return base;
  QStringList pieces = base.mid(question + 1).split(QLatin1Char('&'));
  std::sort(pieces.begin(), pieces.end());
  return base.left(question) + QLatin1Char('?') + pieces.join(QLatin1Char('&'));
}

std::optional<QList<QPair<QString, QString>>> LinkUri::queryItems() const {
  QList<QPair<QString, QString>> items;
  if (!query) return items;
  for (const QString& piece : query->split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
    const int eq = piece.indexOf(QLatin1Char('='));
    auto name = percentDecode(eq >= 0 ? piece.left(eq) : piece, true);
    auto value = percentDecode(eq >= 0 ? piece.mid(eq + 1) : QString(), true);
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
