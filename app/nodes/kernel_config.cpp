#include "app/nodes/kernel_config.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "app/base/json_text.h"
#include "app/base/lenient_json.h"
#include "app/net/link_uri.h"
#include "app/net/mieru_link.h"
#include "app/net/outbound_sink.h"
#include "app/nodes/rules_r1.h"
#include "app/net/share_link.h"

namespace tarnwick::app {

using nlohmann::ordered_json;

namespace {

const QString kDefaultTag = QStringLiteral("节点");

// What the configuration text takes, roughly: an outbound and its tag in
// the group, and the rest of the document.
constexpr std::size_t kTextBytesPerNode = 384;
constexpr std::size_t kTextBytesBesideNodes = 8192;
const QString kGroup = QStringLiteral("proxy");

[[noreturn]] void fail(const QString& message) { throw KernelConfigError(message); }

// Every value of every outbound passes here; nearly all of them are ASCII,
// which needs no trip through a QByteArray.
std::string u8(const QString& text) {
  std::string out(static_cast<std::size_t>(text.size()), '\0');
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t u = text[i].unicode();
    if (u >= 0x80) return json_text::utf8(text);
    out[static_cast<std::size_t>(i)] = static_cast<char>(u);
  }
  return out;
}

// Control characters would break the core's rule lines and log output.
QString baseNameOf(const QString& name) {
  auto control = [](QChar c) { return c.category() == QChar::Other_Control; };
  // Names are copied only when there is something to change.
  QString cleaned = name;
  if (std::any_of(name.cbegin(), name.cend(), control)) {
    for (QChar& c : cleaned) {
      if (control(c)) c = QLatin1Char(' ');
    }
  }
  cleaned = cleaned.trimmed();
  return cleaned.isEmpty() ? kDefaultTag : cleaned;
}

// An integer literal: optional sign, then decimal digits or "0x" and hex
// digits. Nothing when it does not read or does not fit.
std::optional<qint64> integerLiteral(const QString& raw) {
  const QString trimmed = raw.trimmed();
  QStringView text(trimmed);
  const bool negative = text.startsWith(QLatin1Char('-'));
  if (negative || text.startsWith(QLatin1Char('+'))) text = text.sliced(1);
  auto all = [](QStringView digits, auto isDigit) {
    return !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), isDigit);
  };
  bool ok = false;
  qint64 magnitude = 0;
  if (text.size() > 2 && text[0] == QLatin1Char('0') &&
      (text[1] == QLatin1Char('x') || text[1] == QLatin1Char('X'))) {
    const QStringView digits = text.sliced(2);
    if (!all(digits, [](QChar c) { return c.unicode() < 0x80 && std::isxdigit(c.unicode()); })) {
      return std::nullopt;
    }
    magnitude = digits.toLongLong(&ok, 16);
  } else {
    if (!all(text, [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); })) {
      return std::nullopt;
    }
    magnitude = text.toLongLong(&ok);
  }
  if (!ok) return std::nullopt;
  return negative ? -magnitude : magnitude;
}

// Query parameters of a URI share link; a name given twice keeps the last.
// A link has a handful of them, so a list searched from the end beats a hash
// and the names are compared as they are written here, in Latin-1.
class Params {
 public:
  Params(const LinkUri& uri, const QString& scheme) {
    auto items = uri.queryItems();
    if (!items) fail(scheme + QStringLiteral(": 链接参数里的百分号转义不对"));
    items_ = std::move(*items);
  }
  bool has(const char* name) const { return find(name) != nullptr; }
  QString get(const char* name) const {
    const QString* value = find(name);
    return value != nullptr ? *value : QString();
  }
  bool nonEmpty(const char* name) const {
    const QString* value = find(name);
    return value != nullptr && !value->isEmpty();
  }
  bool isOne(const char* name) const {
    const QString* value = find(name);
    return value != nullptr && *value == QLatin1String("1");
  }

 private:
  const QString* find(const char* name) const {
    const QLatin1String wanted(name);
    for (auto it = items_.crbegin(); it != items_.crend(); ++it) {
      if (it->first == wanted) return &it->second;
    }
    return nullptr;
  }
  QList<QPair<QString, QString>> items_;
};

LinkUri readUri(const QString& link, const QString& scheme) {
  auto uri = LinkUri::parse(link);
  if (!uri) fail(scheme + QStringLiteral(": 链接格式不对"));
  return *uri;
}

QString decodedUserInfo(const LinkUri& uri, const QString& scheme) {
  const auto decoded = percentDecode(uri.userInfo.value_or(QString()));
  if (!decoded) fail(scheme + QStringLiteral(": 密码里的百分号转义不对"));
  return *decoded;
}

// An empty object with room for `members`. The members of an ordered_json
// object sit in a vector whose elements are copied, not moved, when it
// grows (their names are const), so a document whose object outgrows its
// room copies everything already in it.
ordered_json objectFor(std::size_t members) {
  ordered_json out = ordered_json::object();
  out.get_ref<ordered_json::object_t&>().reserve(members);
  return out;
}

using TextWriter = nlohmann::detail::serializer<ordered_json>;

// Writes an outbound as an element of the document's outbound list, exactly
// as dump(2) writes it (", " between members, ": " after names, 2 spaces a
// level, strings escaped as the serializer does with non-ASCII kept).
class TextSink final : public OutboundSink {
 public:
  static constexpr unsigned kIndent = 2;
  static constexpr unsigned kDepth = 2 * kIndent;  // of the outbound itself

  TextSink(std::string& text, TextWriter& writer) : text_(text), writer_(writer) {}

  void text(const char* key, const QString& value) override {
    name(key);
    quoted(value);
  }
  void ascii(const char* key, const char* value) override {
    name(key);
    text_ += '"';
    text_ += value;
    text_ += '"';
  }
  void integer(const char* key, qint64 value) override {
    name(key);
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text_.append(digits, end);
  }
  void boolean(const char* key, bool value) override {
    name(key);
    text_ += value ? "true" : "false";
  }
  void list(const char* key, const QStringList& values) override {
    name(key);
    if (values.isEmpty()) {
      text_ += "[]";
      return;
    }
    text_ += "[\n";
    for (qsizetype i = 0; i < values.size(); ++i) {
      if (i > 0) text_ += ",\n";
      text_.append(kDepth + 2 * kIndent, ' ');
      quoted(values[i]);
    }
    text_ += '\n';
    text_.append(kDepth + kIndent, ' ');
    text_ += ']';
  }
  // Closes the object; call once, after the last member.
  void finish() {
    text_ += '\n';
    text_.append(kDepth, ' ');
    text_ += '}';
  }

 private:
  void name(const char* key) {
    text_ += opened_ ? ",\n" : "{\n";
    opened_ = true;
    text_.append(kDepth + kIndent, ' ');
    text_ += '"';
    text_ += key;
    text_ += "\": ";
  }
  // Plain printable ASCII is copied as it is; anything else (non-ASCII,
  // quotes, backslashes, control characters) goes through the serializer,
  // so escaping and the treatment of odd text stay exactly its own.
  void quoted(const QString& value) {
    const std::size_t at = text_.size();
    text_.resize(at + static_cast<std::size_t>(value.size()) + 2);
    char* out = text_.data() + at;
    *out++ = '"';
    for (const QChar c : value) {
      const char16_t u = c.unicode();
      if (u < 0x20 || u >= 0x7F || u == u'"' || u == u'\\') {
        text_.resize(at);
        writer_.dump(ordered_json(u8(value)), true, false, kIndent, kDepth + kIndent);
        return;
      }
      *out++ = static_cast<char>(u);
    }
    *out = '"';
  }

  std::string& text_;
  TextWriter& writer_;
  bool opened_ = false;
};

void head(OutboundSink& out, const char* type, const QString& tag) {
  out.ascii("type", type);
  out.text("name", tag);
}

// "a,b" split at commas; trimmed and without empty pieces unless `raw`.
QStringList alpnList(const QString& value, bool raw) {
  QStringList list;
  for (const QString& piece : value.split(QLatin1Char(','))) {
    if (raw) {
      list.append(piece);
    } else if (!piece.trimmed().isEmpty()) {
      list.append(piece.trimmed());
    }
  }
  return list;
}

QString transportWord(const QString& value) {
  const QString word = value.trimmed().toLower();
  if (word.isEmpty() || word == QStringLiteral("tcp") || word == QStringLiteral("raw") ||
      word == QStringLiteral("none")) {
    return QString();
  }
  if (word == QStringLiteral("websocket")) return QStringLiteral("ws");
  return word;
}

void anytlsOutbound(const QString& link, const QString& tag, OutboundSink& out) {
  const QString scheme = QStringLiteral("anytls");
  const LinkUri uri = readUri(link, scheme);
  const Params p(uri, scheme);
  head(out, "anytls", tag);
  out.text("server", uri.host);
  out.integer("port", std::max(uri.port, 0));
  out.text("password", decodedUserInfo(uri, scheme));
  out.text("servername", p.has("sni")    ? p.get("sni")
                         : p.has("peer") ? p.get("peer")
                                         : uri.host);
  out.boolean("skip_verify", p.isOne("insecure") || p.isOne("allowInsecure"));
  out.list("alpn", p.nonEmpty("alpn") ? alpnList(p.get("alpn"), true)
                                      : QStringList{QStringLiteral("h2"), QStringLiteral("http/1.1")});
}

void trojanOutbound(const QString& link, const QString& tag, OutboundSink& out) {
  const QString scheme = QStringLiteral("trojan");
  const LinkUri uri = readUri(link, scheme);
  const Params p(uri, scheme);
  head(out, "trojan", tag);
  out.text("server", uri.host);
  out.integer("port", std::max(uri.port, 0));
  out.text("password", decodedUserInfo(uri, scheme));
  out.boolean("tls", true);
  out.text("servername", p.has("sni") ? p.get("sni") : uri.host);
  out.boolean("skip_verify", p.isOne("allowInsecure") || p.isOne("insecure"));
}

void vlessOutbound(const QString& link, const QString& tag, OutboundSink& out) {
  const QString scheme = QStringLiteral("vless");
  const LinkUri uri = readUri(link, scheme);
  const Params p(uri, scheme);
  if (p.get("type").trimmed().toLower() == QStringLiteral("kcp")) {
    fail(QStringLiteral("vless: 暂不支持 mKCP 传输(experimental)"));
  }
  const QString encodingRaw = p.get("packetEncoding");
  const QString encoding = encodingRaw.trimmed().toLower();
  QString packetEncoding;
  if (encoding.isEmpty() || encoding == QStringLiteral("xudp")) {
    packetEncoding = QStringLiteral("xudp");
  } else if (encoding == QStringLiteral("packet") || encoding == QStringLiteral("packetaddr")) {
    packetEncoding = QStringLiteral("packetaddr");
  } else if (encoding != QStringLiteral("none")) {
    fail(QStringLiteral("vless: packetEncoding=") + encodingRaw + QStringLiteral(" 未知"));
  }
  const QString security = p.get("security").toLower();
  const bool reality = security == QStringLiteral("reality");

  head(out, "vless", tag);
  out.text("server", uri.host);
  out.integer("port", std::max(uri.port, 0));
  out.text("uuid", uri.userInfo.value_or(QString()));
  out.text("packet_encoding", packetEncoding);
  out.boolean("tls", security == QStringLiteral("tls") || reality);
  auto optional = [&](const char* key, const QString& value) {
    if (!value.isEmpty()) out.text(key, value);
  };
  optional("transport", transportWord(p.get("type")));
  optional("servername", p.get("sni"));
  optional("ws_path", p.get("path"));
  optional("ws_host", p.get("host"));
  optional("grpc_service_name", p.get("serviceName"));
  optional("flow", p.get("flow"));
  optional("fingerprint", p.get("fp"));
  optional("encryption", p.get("encryption"));
  optional("ech", p.get("ech").trimmed());
  if (reality) {
    out.boolean("reality", true);
    optional("public_key", p.get("pbk"));
    optional("short_id", p.get("sid"));
    optional("mldsa65_verify", p.get("pqv").trimmed());
  }
  if (p.isOne("allowInsecure") || p.isOne("insecure")) out.boolean("skip_verify", true);
  if (p.nonEmpty("alpn")) out.list("alpn", alpnList(p.get("alpn"), false));
}

// A vmess value read as text: "" when absent or null.
QString vmessText(const ordered_json& map, const char* key) { return textOf(member(map, key)); }

// Whole numbers as they are, reals truncated, texts read as integer
// literals; 0 for anything else, a number beyond 64 bits included.
qint64 vmessInteger(const ordered_json& value) {
  if (value.is_number()) return wholeNumber(value).value_or(0);
  if (value.is_null()) return 0;
  const QString text = json_text::stringOf(value).value_or(json_text::compact(value));
  return integerLiteral(text).value_or(0);
}

// The members of a vmess payload's object as the outbound reads them: a
// plain payload (ShareLink::vmessPlainMembers) straight from its bytes, with
// no tree made of it; any other through the JSON reader. Both read alike:
// the last of a name given twice counts, a number reads as the JSON writer
// writes it.
class VmessMembers {
 public:
  explicit VmessMembers(const QByteArray& utf8) {
    if (ShareLink::vmessPlainMembers(
            std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), &plain_)) {
      return;
    }
    plain_.clear();
    json_ = ShareLink::vmessJson(utf8);
    if (!json_) fail(QStringLiteral("vmess: 链接内容不是 JSON"));
    if (!json_->is_object()) fail(QStringLiteral("vmess: 链接内容不是 JSON 对象"));
  }

  // "" when absent or null.
  QString text(const char* key) const {
    if (json_) return vmessText(*json_, key);
    const Member* found = find(key);
    if (found == nullptr) return {};
    switch (found->kind) {
      case Member::Kind::text:
        return QString::fromUtf8(found->text.data(), static_cast<qsizetype>(found->text.size()));
      case Member::Kind::number:
        return QString::number(number(*found));
      case Member::Kind::yes:
        return QStringLiteral("true");
      case Member::Kind::no:
        return QStringLiteral("false");
      case Member::Kind::null:
        break;
    }
    return {};
  }
  // As vmessInteger; 0 when absent.
  qint64 integer(const char* key) const {
    if (json_) {
      const auto it = json_->find(key);
      return it == json_->end() ? qint64{0} : vmessInteger(*it);
    }
    const Member* found = find(key);
    if (found == nullptr) return 0;
    switch (found->kind) {
      case Member::Kind::number:
        return number(*found);
      case Member::Kind::text:
        return integerLiteral(text(key)).value_or(0);
      default:
        return 0;
    }
  }
  // There and not null.
  bool present(const char* key) const {
    if (json_) {
      const auto it = json_->find(key);
      return it != json_->end() && !it->is_null();
    }
    const Member* found = find(key);
    return found != nullptr && found->kind != Member::Kind::null;
  }

 private:
  using Member = ShareLink::VmessMember;

  const Member* find(const char* key) const {
    const std::string_view wanted(key);
    for (auto it = plain_.crbegin(); it != plain_.crend(); ++it) {
      if (it->name == wanted) return &*it;
    }
    return nullptr;
  }
  // At most 15 digits: always fits.
  static qint64 number(const Member& member) {
    qint64 value = 0;
    std::from_chars(member.text.data(), member.text.data() + member.text.size(), value);
    return value;
  }

  std::vector<Member> plain_;
  std::optional<ordered_json> json_;
};

void vmessOutbound(const QString& link, const QString& tag, OutboundSink& out) {
  // The "#name" a list gives the server is no part of the encoded payload.
  const QStringView payload = QStringView(link).sliced(std::min<qsizetype>(8, link.size()));
  const auto decoded =
      ShareLink::decodeBase64Utf8(payload.left(payload.indexOf(u'#')).trimmed(), false);
  if (!decoded) fail(QStringLiteral("vmess: 链接内容不是 Base64 编码的 UTF-8 文本"));
  const VmessMembers map(*decoded);
  const QString net = map.text("net");
  if (net.trimmed().toLower() == QStringLiteral("kcp")) {
    fail(QStringLiteral("vmess: 暂不支持 mKCP 传输(experimental)"));
  }

  head(out, "vmess", tag);
  out.text("server", map.text("add"));
  out.integer("port", map.integer("port"));
  out.text("uuid", map.text("id"));
  out.integer("alter_id", map.present("aid") ? map.integer("aid") : map.integer("alterId"));
  out.boolean("tls", map.text("tls") == QStringLiteral("tls"));
  auto optional = [&](const char* key, const QString& value) {
    if (!value.isEmpty()) out.text(key, value);
  };
  optional("security", map.text("scy"));
  optional("transport", transportWord(net));
  optional("servername", map.text("sni"));
  optional("ws_path", map.text("path"));
  optional("ws_host", map.text("host"));
  optional("fingerprint", map.text("fp"));
  optional("ech", map.text("ech").trimmed());
  const QString alpn = map.text("alpn");
  if (!alpn.isEmpty()) out.list("alpn", alpnList(alpn, false));
}

void shadowsocksOutbound(const QString& link, const QString& tag, OutboundSink& out) {
  QString rest = link.mid(5);
  for (QChar cut : {QLatin1Char('#'), QLatin1Char('?')}) {
    const int at = rest.indexOf(cut);
    if (at >= 0) rest.truncate(at);
  }
  QString user;
  QString server;
  if (rest.contains(QLatin1Char('@'))) {
    const int at = rest.lastIndexOf(QLatin1Char('@'));
    const QString raw = rest.left(at);
    // A user part in the clear is percent-encoded in the standard link
    // form, so "%40" in a password stands for "@".
    user = ShareLink::decodeBase64Text(raw, false).value_or(percentDecode(raw).value_or(raw));
    server = rest.mid(at + 1);
  } else {
    const QString whole = ShareLink::decodeBase64Text(rest, false).value_or(rest);
    const int at = whole.lastIndexOf(QLatin1Char('@'));
    if (at < 0) fail(QStringLiteral("ss: 链接里缺少 @"));
    user = whole.left(at);
    server = whole.mid(at + 1);
  }
  const int methodEnd = user.indexOf(QLatin1Char(':'));
  const int portStart = server.lastIndexOf(QLatin1Char(':'));
  if (methodEnd < 0 || portStart < 0) fail(QStringLiteral("ss: 链接里缺少 :"));
  const auto port = integerLiteral(server.mid(portStart + 1));
  if (!port) fail(QStringLiteral("ss: 端口不是整数"));
  QString host = server.left(portStart);
  if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
    host = host.mid(1, host.size() - 2);
  }

  head(out, "shadowsocks", tag);
  out.text("server", host);
  out.integer("port", *port);
  out.text("method", user.left(methodEnd));
  out.text("password", user.mid(methodEnd + 1));
}

QStringList builtInRuleLines() { return RulesR1::ruleLines(); }

ordered_json jsonList(const QStringList& texts) {
  ordered_json list = ordered_json::array();
  for (const QString& text : texts) list.push_back(u8(text));
  return list;
}

ordered_json dnsBlock(const QList<CustomRule>& rules, bool geo) {
  const std::string domesticA = std::string("udp://") + CoreNetworkServices::kDomesticDnsA;
  const std::string domesticB = std::string("udp://") + CoreNetworkServices::kDomesticDnsB;
  ordered_json dns = ordered_json::object();
  dns["fake_ip"] = true;
  dns["timeout_ms"] = 2000;
  dns["upstream"] = domesticA;
  dns["fallback"] = ordered_json::array({CoreNetworkServices::kFallbackDoh});
  if (geo) {
    dns["fallback_filter"] = {{"geoip", true}, {"geoip_code", u8(RulesR1::domesticGeoIpCode())}};
  }
  dns["proxy_server_nameserver"] = ordered_json::array({domesticA, domesticB});
  dns["servers"] = ordered_json::array({ordered_json{{"tag", "cn"}, {"address", domesticA}}});
  ordered_json dnsRules = ordered_json::array();
  for (const ordered_json& rule : CustomRules::directDnsRules(rules)) dnsRules.push_back(rule);
  if (geo) {
    dnsRules.push_back({{"geosite", jsonList(RulesR1::domesticDnsSites())}, {"server", "cn"}});
  }
  dnsRules.push_back({{"domain_suffix", ordered_json::array({"cn"})}, {"server", "cn"}});
  dns["rules"] = std::move(dnsRules);
  return dns;
}

}  // namespace

const QStringList& KernelConfig::reservedTags() {
  static const QStringList tags = {kGroup, QStringLiteral("DIRECT"), QStringLiteral("REJECT")};
  return tags;
}

QStringList KernelConfig::tagsFor(const QList<ProxyNode>& nodes) {
  QStringList bases;
  bases.reserve(nodes.size());
  for (const ProxyNode& node : nodes) bases.append(baseNameOf(node.name));
  // Only a numbered tag can collide with another tag: with a base name, or
  // with a numbered tag issued before. Lists rarely repeat a name, so the
  // set of base names is made only once one repeats.
  std::optional<QSet<QString>> allBases;
  QSet<QString> numbered;

  QHash<QString, int> counts;
  counts.reserve(bases.size());
  QStringList tags;
  tags.reserve(bases.size());
  for (const QString& base : bases) {
    // A base name the core already uses counts as taken by an earlier node.
    const bool reserved = reservedTags().contains(base);
    const int count = ++counts[base] + (reserved ? 1 : 0);
    QString tag = base;
    if (count > 1) {
      if (!allBases) allBases.emplace(bases.begin(), bases.end());
      for (int k = count;; ++k) {
        tag = base + QStringLiteral(" (") + QString::number(k) + QLatin1Char(')');
        if (!allBases->contains(tag) && !numbered.contains(tag)) break;
      }
      numbered.insert(tag);
    }
    tags.append(tag);
  }
  return tags;
}

namespace {

void writeOutbound(const QString& link, const QString& tag, OutboundSink& out) {
  const int sep = link.indexOf(QStringLiteral("://"));
  const QString scheme = sep >= 0 ? link.left(sep).toLower() : QString();
  if (scheme == QStringLiteral("anytls")) return anytlsOutbound(link, tag, out);
  if (scheme == QStringLiteral("ss")) return shadowsocksOutbound(link, tag, out);
  if (scheme == QStringLiteral("trojan")) return trojanOutbound(link, tag, out);
  if (scheme == QStringLiteral("vless")) return vlessOutbound(link, tag, out);
  if (scheme == QStringLiteral("vmess")) return vmessOutbound(link, tag, out);
  if (scheme == QStringLiteral("mierus")) {
    if (MieruLink::writeOutbound(link, tag, out)) return;
    fail(QStringLiteral("mieru 链接格式不对"));
  }
  fail(QStringLiteral("暂不支持的协议: ") + scheme);
}

}  // namespace

ordered_json KernelConfig::outboundFor(const QString& link, const QString& tag) {
  TreeSink out;
  writeOutbound(link, tag, out);
  return out.take();
}

QStringList KernelConfig::lanRules() {
  QStringList lines;
  for (const QString& range : RulesR1::lanRanges()) {
    lines.append(RulesR1::cidrRuleType(range) + QLatin1Char(',') + range +
                 QStringLiteral(",DIRECT,no-resolve"));
  }
  for (const QString& suffix : RulesR1::lanSuffixes()) {
    lines.append(QStringLiteral("DOMAIN-SUFFIX,") + suffix + QStringLiteral(",DIRECT"));
  }
  return lines;
}

QString KernelConfig::buildMulti(const QList<ProxyNode>& nodes, int selected, qint64 clockOffsetMs,
                                 const QString& ruleSetDir, const KernelBuildOptions& options) {
  const QList<CustomRule> rules = CustomRules::sanitize(options.customRules);
  const QStringList tags = tagsFor(nodes);

  // The text is written into room for the whole of it at once: a string
  // growing by doubling copies the text several times over.
  std::string text;
  text.reserve(kTextBytesPerNode * static_cast<std::size_t>(nodes.size()) + kTextBytesBesideNodes);
  nlohmann::detail::serializer<ordered_json> writer(
      nlohmann::detail::output_adapter<char>(text), ' ', ordered_json::error_handler_t::replace);
  constexpr unsigned kIndent = TextSink::kIndent;
  // Each outbound is written as it is read, as the document's first member
  // would be: a tree per server would be built only to be written and freed,
  // at several times the cost of writing the text.
  text += "{\n  \"outbounds\": ";
  if (nodes.isEmpty()) {
    text += "[]";
  } else {
    text += "[\n";
    for (int i = 0; i < nodes.size(); ++i) {
      if (i > 0) text += ",\n";
      text.append(2 * kIndent, ' ');
      TextSink out(text, writer);
      writeOutbound(nodes[i].link, tags[i], out);
      out.finish();
    }
    text += "\n  ]";
  }
  const bool geo = !ruleSetDir.isEmpty();

  QString selectedTag;
  if (selected >= 0 && selected < tags.size()) {
    selectedTag = tags[selected];
  } else if (!tags.isEmpty()) {
    selectedTag = tags.first();
  }
  ordered_json group = ordered_json::object();
  group["type"] = "selector";
  group["name"] = u8(kGroup);
  group["outbounds"] = jsonList(tags);
  group["default"] = u8(selectedTag);
  group["interrupt_exist_connections"] = true;

  QStringList ruleLines = CustomRules::ruleLines(rules);
  ruleLines += lanRules();
  if (geo) ruleLines += builtInRuleLines();
  ruleLines.append(QStringLiteral("MATCH,proxy"));

  ordered_json config = objectFor(24);
  config["tun_mtu"] = 1280;
  config["groups"] = ordered_json::array();
  config["groups"].push_back(std::move(group));
  config["rules"] = jsonList(ruleLines);
  config["global_rules"] = jsonList(lanRules());
  config["mode"] = options.mode.toLower() == QStringLiteral("global") ? "global" : "rule";
  config["block_quic"] = true;
  config["final"] = u8(kGroup);
  config["proxy_group"] = u8(kGroup);
  if (geo) config["geo_dir"] = u8(ruleSetDir);
  config["dns"] = dnsBlock(rules, geo);
  if (clockOffsetMs != 0) config["clock_offset_ms"] = clockOffsetMs;
  if (options.ctlPort > 0) {
    config["external_controller"] = "127.0.0.1:" + std::to_string(options.ctlPort);
    if (!options.ctlSecret.isEmpty()) config["secret"] = u8(options.ctlSecret);
  }
  config["ntp"] = true;
  config["ntp_server"] = CoreNetworkServices::kNtpServers;
  if (options.winDnsGuard) config["tun"] = {{"dns_guard", *options.winDnsGuard}};

  // The rest of the members, after the outbounds; their names need no
  // escaping.
  for (const auto& [name, value] : config.items()) {
    text += ",\n  \"";
    text += name;
    text += "\": ";
    writer.dump(value, true, false, kIndent, kIndent);
  }
  text += "\n}";
  return json_text::qstr(text);
}

}  // namespace tarnwick::app
