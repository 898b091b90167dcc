#include "app/net/mieru_link.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

#include "app/base/json_text.h"
#include "app/net/ip_literal.h"
#include "app/net/link_uri.h"

namespace tarnwick::app {

using nlohmann::ordered_json;

namespace {

constexpr int kMaxCredentialBytes = 64;
constexpr int kMinMtu = 1280;
constexpr int kMaxMtu = 1500;

const QStringList kMultiplexing = {"MULTIPLEXING_DEFAULT", "MULTIPLEXING_OFF", "MULTIPLEXING_LOW",
                                   "MULTIPLEXING_MIDDLE", "MULTIPLEXING_HIGH"};
const QStringList kHandshakeModes = {"HANDSHAKE_DEFAULT", "HANDSHAKE_STANDARD",
                                     "HANDSHAKE_NO_WAIT"};

using Items = QList<QPair<QString, QString>>;
using PortRange = QPair<int, int>;

QStringList valuesOf(const Items& items, const QString& name) {
  QStringList values;
  for (const auto& item : items) {
    if (item.first == name) values.append(item.second);
  }
  return values;
}

// The first value of an optional parameter; an empty one counts as absent.
std::optional<QString> firstValue(const Items& items, const QString& name) {
  for (const auto& item : items) {
    if (item.first != name) continue;
    if (item.second.isEmpty()) return std::nullopt;
    return item.second;
  }
  return std::nullopt;
}

// The length of the text in UTF-8, without writing it out when it is ASCII.
qsizetype utf8Length(const QString& text) {
  const bool ascii =
      std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
  return ascii ? text.size() : text.toUtf8().size();
}

bool hasBadEscape(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != QLatin1Char('%')) continue;
    if (i + 2 >= text.size() || hexDigitValue(text[i + 1]) < 0 || hexDigitValue(text[i + 2]) < 0) {
      return true;
    }
  }
  return false;
}

std::optional<int> portNumber(QStringView digits) {
  bool ok = false;
  const int value = digits.toInt(&ok);
  if (!ok || value < 1 || value > 65535) return std::nullopt;
  return value;
}

bool allDigits(QStringView text) {
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
  });
}

// "a" or "a-b", both 1..65535 and b not below a; one line end after it is
// let pass. Read by hand: every mieru line of a subscription comes here.
std::optional<PortRange> portRange(const QString& value) {
  QStringView text(value);
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  const qsizetype dash = text.indexOf(QLatin1Char('-'));
  const QStringView firstText = dash < 0 ? text : text.first(dash);
  const QStringView lastText = dash < 0 ? QStringView() : text.sliced(dash + 1);
  if (!allDigits(firstText) || (dash >= 0 && !allDigits(lastText))) return std::nullopt;
  const auto first = portNumber(firstText);
  const auto last = dash < 0 ? first : portNumber(lastText);
  if (!first || !last || *last < *first) return std::nullopt;
  return PortRange{*first, *last};
}

bool isStandardBase64(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9+/]*={0,2}$"));
  if (text.isEmpty() || text.size() % 4 != 0 || !pattern.match(text).hasMatch()) return false;
  const auto decoded =
      QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  return decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok &&
         !decoded.decoded.isEmpty();
}

// The server host: an IPv6 zone written "%25" + zone becomes "%" + zone.
QString serverHost(const LinkUri& uri) {
  const QString& host = uri.host;
  const int zone = host.indexOf(QStringLiteral("%25"));
  if (zone < 0 || !host.contains(QLatin1Char(':'))) return host;
  const auto decoded = percentDecode(host.mid(zone + 3));
  if (!decoded) return QString();
  return host.left(zone) + QLatin1Char('%') + *decoded;
}

std::optional<LinkUri> parseTrimmed(const QString& link) { return LinkUri::parse(link.trimmed()); }

}  // namespace

bool MieruLink::isMieru(const QString& link) {
  // Asked of every line of a subscription, so the line is not copied. The
  // blanks skipped are the ASCII ones, and letters compare as lower-cased
  // one by one, which only ever matches their ASCII capitals.
  static constexpr char kPrefix[] = "mierus://";
  constexpr qsizetype kLength = sizeof kPrefix - 1;
  auto blank = [](char16_t u) { return u == ' ' || (u >= '\t' && u <= '\r'); };
  qsizetype start = 0;
  while (start < link.size() && blank(link[start].unicode())) ++start;
  if (link.size() - start < kLength) return false;
  for (qsizetype i = 0; i < kLength; ++i) {
    if (link[start + i].toLower() != QLatin1Char(kPrefix[i])) return false;
  }
  return true;
}

namespace {

// What a valid link says, read once; the outbound is written from it.
struct MieruFields {
  QString host;
  QString username;
  QString password;
  QStringList ports;
  QList<PortRange> ranges;
  QString transport;
  std::optional<QString> multiplexing;
  std::optional<QString> handshake;
  std::optional<QString> pattern;
  std::optional<qint64> mtu;
};

std::optional<MieruFields> readFields(const QString& link) {
  const QString text = link.trimmed();
  if (hasBadEscape(text)) return std::nullopt;
  const auto uri = LinkUri::parse(text);
  if (!uri || uri->scheme.toLower() != QStringLiteral("mierus")) return std::nullopt;
  if (uri->query && uri->query->contains(QLatin1Char(';'))) return std::nullopt;

  MieruFields f;
  f.host = serverHost(*uri);
  if (f.host.isEmpty() || uri->portGiven) return std::nullopt;

  if (!uri->userInfo) return std::nullopt;
  const int colon = uri->userInfo->indexOf(QLatin1Char(':'));
  if (colon <= 0) return std::nullopt;
  const auto username = percentDecode(uri->userInfo->left(colon));
  const auto password = percentDecode(uri->userInfo->mid(colon + 1));
  if (!username || !password || username->isEmpty() || password->isEmpty()) return std::nullopt;
  if (utf8Length(*username) > kMaxCredentialBytes || utf8Length(*password) > kMaxCredentialBytes) {
    return std::nullopt;
  }
  f.username = *username;
  f.password = *password;

  const auto items = uri->queryItems();
  if (!items) return std::nullopt;
  f.ports = valuesOf(*items, QStringLiteral("port"));
  if (f.ports.isEmpty()) return std::nullopt;
  for (const QString& port : f.ports) {
    const auto range = portRange(port);
    if (!range) return std::nullopt;
    f.ranges.append(*range);
  }

  const QStringList protocols = valuesOf(*items, QStringLiteral("protocol"));
  if (protocols.size() != f.ports.size()) return std::nullopt;
  f.transport = protocols.first().trimmed().toUpper();
  if (f.transport != QStringLiteral("TCP") && f.transport != QStringLiteral("UDP")) {
    return std::nullopt;
  }
  for (const QString& protocol : protocols) {
    if (protocol.trimmed().toUpper() != f.transport) return std::nullopt;
  }

  f.multiplexing = firstValue(*items, QStringLiteral("multiplexing"));
  if (f.multiplexing && !kMultiplexing.contains(*f.multiplexing)) return std::nullopt;
  f.handshake = firstValue(*items, QStringLiteral("handshake-mode"));
  if (f.handshake && !kHandshakeModes.contains(*f.handshake)) return std::nullopt;
  f.pattern = firstValue(*items, QStringLiteral("traffic-pattern"));
  if (f.pattern && !isStandardBase64(*f.pattern)) return std::nullopt;
  if (const auto mtuText = firstValue(*items, QStringLiteral("mtu"))) {
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    bool ok = false;
    const qint64 value = mtuText->toLongLong(&ok);
    if (!integer.match(*mtuText).hasMatch() || !ok) return std::nullopt;
    if (value != 0) {
      if (value < kMinMtu || value > kMaxMtu) return std::nullopt;
      f.mtu = value;
    }
  }
  return f;
}

}  // namespace

bool MieruLink::isValid(const QString& link) { return readFields(link).has_value(); }

std::optional<ordered_json> MieruLink::toOutbound(const QString& link, const QString& name) {
  const auto f = readFields(link);
  if (!f) return std::nullopt;
  ordered_json out = ordered_json::object();
  out["type"] = "mieru";
  out["name"] = json_text::utf8(name);
  out["server"] = json_text::utf8(f->host);
  out["username"] = json_text::utf8(f->username);
  out["password"] = json_text::utf8(f->password);
  out["transport"] = json_text::utf8(f->transport);
  if (f->ports.size() == 1 && !f->ports[0].contains(QLatin1Char('-'))) {
    out["port"] = f->ranges[0].first;
  } else {
    ordered_json list = ordered_json::array();
    for (const QString& port : f->ports) list.push_back(json_text::utf8(port));
    out["mieru_ports"] = std::move(list);
  }
  if (f->multiplexing) out["multiplexing"] = json_text::utf8(*f->multiplexing);
  if (f->handshake) out["handshake_mode"] = json_text::utf8(*f->handshake);
  if (f->pattern) out["traffic_pattern"] = json_text::utf8(*f->pattern);
  if (f->mtu) out["mtu"] = *f->mtu;
  return out;
}

QString MieruLink::connKeyOf(const QString& link) {
  const auto outbound = toOutbound(link, QString());
  if (!outbound) return linkKeyWithoutName(link);

  // nlohmann::json (unlike ordered_json) keeps members sorted by name.
  nlohmann::json key = nlohmann::json::object();
  for (const auto& [member, value] : outbound->items()) {
    if (member == "name" || member == "mieru_ports") continue;
    key[member] = value;
  }
  if (outbound->contains("mieru_ports")) {
    QList<PortRange> ranges;
    for (const auto& value : (*outbound)["mieru_ports"]) {
      if (auto range = portRange(*json_text::stringOf(value))) ranges.append(*range);
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const PortRange& a, const PortRange& b) { return a.first < b.first; });
    QList<PortRange> merged;
    for (const PortRange& range : ranges) {
      if (!merged.isEmpty() && range.first <= merged.last().second + 1) {
        merged.last().second = std::max(merged.last().second, range.second);
      } else {
        merged.append(range);
      }
    }
    nlohmann::json list = nlohmann::json::array();
    for (const PortRange& range : merged) {
      list.push_back(range.first == range.second
                         ? std::to_string(range.first)
                         : std::to_string(range.first) + "-" + std::to_string(range.second));
    }
    key["ports"] = list;
  }
  return QStringLiteral("mierus:") +
         json_text::qstr(key.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<QString> MieruLink::nameOf(const QString& link) {
  const QString text = link.trimmed();
  const int hash = text.indexOf(QLatin1Char('#'));
  if (hash >= 0 && hash < text.size() - 1) {
    const QString fragment = text.mid(hash + 1);
    return percentDecode(fragment).value_or(fragment);
  }
  const auto uri = LinkUri::parse(text);
  if (!uri) return std::nullopt;
  const auto items = uri->queryItems();
  if (!items) return std::nullopt;
  const auto profile = firstValue(*items, QStringLiteral("profile"));
  return profile;
}

QString MieruLink::hostOf(const QString& link) {
  const auto uri = parseTrimmed(link);
  return uri ? serverHost(*uri) : QString();
}

QString MieruLink::serverOf(const QString& link) {
  const auto uri = parseTrimmed(link);
  if (!uri) return QStringLiteral("?");
  QString host = serverHost(*uri);
  if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');
  const QStringList ports = valuesOf(uri->queryItems().value_or(Items{}), QStringLiteral("port"));
  if (ports.isEmpty()) return host;
  return host + QLatin1Char(':') + ports.join(QLatin1Char(','));
}

}  // namespace tarnwick::app
