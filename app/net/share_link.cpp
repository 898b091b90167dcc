#include "app/net/share_link.h"

#include <algorithm>

#include "app/base/code_unit_order.h"
#include "app/base/json_text.h"
#include "app/net/link_uri.h"
#include "app/net/mieru_link.h"

namespace tarnwick::app {

using nlohmann::ordered_json;

namespace {

const QString kUnknownHost = QStringLiteral("?");
const QString kDefaultName = QStringLiteral("节点");

// The value of one Base64 digit, reading the URL-safe "-" and "_" as "+"
// and "/"; -1 for anything else.
int base64Value(char16_t u) {
  if (u >= 'A' && u <= 'Z') return u - 'A';
  if (u >= 'a' && u <= 'z') return u - 'a' + 26;
  if (u >= '0' && u <= '9') return u - '0' + 52;
  if (u == '+' || u == '-') return 62;
  if (u == '/' || u == '_') return 63;
  return -1;
}

// Strict Base64 in one pass over the text: the missing "=" are added in
// thought, so the text with its padding must end in at most two "=" and hold
// no "=" before its last digit. Subscription bodies run to megabytes, hence
// no copy of the text and no growing of the output.
std::optional<QByteArray> decodeBase64(QStringView text, bool removeWhitespace) {
  QByteArray out;
  out.resize(text.size() / 4 * 3 + 3);
  char* write = out.data();
  quint32 bits = 0;
  int count = 0;
  qsizetype digits = 0;
  qsizetype equals = 0;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u == '=') {
      ++equals;
      continue;
    }
    const int v = base64Value(u);
    if (v < 0) {
      if (removeWhitespace && c.isSpace()) continue;
      return std::nullopt;
    }
    if (equals > 0) return std::nullopt;
    ++digits;
    bits = (bits << 6) | static_cast<quint32>(v);
    if (++count == 4) {
      *write++ = static_cast<char>(bits >> 16);
      *write++ = static_cast<char>(bits >> 8);
      *write++ = static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  const qsizetype length = digits + equals;
  const qsizetype padding = equals + (4 - length % 4) % 4;
  if (padding > 2) return std::nullopt;
  if (count == 2) {
    *write++ = static_cast<char>(bits >> 4);
  } else if (count == 3) {
    *write++ = static_cast<char>(bits >> 10);
    *write++ = static_cast<char>(bits >> 2);
  }
  out.truncate(write - out.constData());
  return out;
}

// The text before the first `c`, or all of it.
QString before(const QString& text, QChar c) {
  const int at = text.indexOf(c);
  return at >= 0 ? text.left(at) : text;
}

// The text form of a JSON value as names and hosts use it.
QString textForm(const ordered_json& value) {
  if (auto text = json_text::stringOf(value)) return *text;
  return json_text::compact(value);
}

// What a vmess payload's top level says under "ps", read in one pass over
// the JSON without building its tree: a subscription names its vmess
// servers there, and names are read for every line of every subscription.
// The checks are those of reading the whole document: it must be JSON, an
// object at the top, and nest no deeper than json_text::parse allows.
class VmessNameReader final : public nlohmann::json_sax<ordered_json> {
 public:
  enum class Ps { absent, text, null, other };

  // False when the payload would not read as a vmess object at all.
  bool read(const std::string& json) {
    return ordered_json::sax_parse(json, this) && topIsObject_ && !tooDeep_;
  }
  Ps ps() const { return ps_; }
  const std::string& text() const { return text_; }

  bool null() override { return value(Ps::null); }
  bool boolean(bool) override { return value(Ps::other); }
  bool number_integer(number_integer_t) override { return value(Ps::other); }
  bool number_unsigned(number_unsigned_t) override { return value(Ps::other); }
  bool number_float(number_float_t, const string_t&) override { return value(Ps::other); }
  bool string(string_t& text) override {
    if (pendingPs_ && open_ == 1) text_ = text;
    return value(Ps::text);
  }
  bool binary(binary_t&) override { return value(Ps::other); }
  bool start_object(std::size_t) override { return start(true); }
  bool key(string_t& name) override {
    if (!check()) return false;
    if (open_ == 1) pendingPs_ = name == "ps";
    return true;
  }
  bool end_object() override { return end(); }
  bool start_array(std::size_t) override { return start(false); }
  bool end_array() override { return end(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // The deepest nesting json_text::parse reads.
  static constexpr int kMaxDepth = 200;

  bool check() {
    if (open_ > kMaxDepth) tooDeep_ = true;
    return !tooDeep_;
  }
  bool value(Ps kind) {
    if (!check()) return false;
    if (pendingPs_ && open_ == 1) {
      ps_ = kind;
      pendingPs_ = false;
    }
    return true;
  }
  bool start(bool object) {
    if (open_ == 0 && !seenTop_) {
      seenTop_ = true;
      topIsObject_ = object;
    }
    if (!value(Ps::other)) return false;
    ++open_;
    return true;
  }
  bool end() {
    --open_;
    return true;
  }

  int open_ = 0;  // containers open around the next event
  bool seenTop_ = false;
  bool topIsObject_ = false;
  bool tooDeep_ = false;
  bool pendingPs_ = false;  // the last key of the top level was "ps"
  Ps ps_ = Ps::absent;
  std::string text_;
};

}  // namespace


std::optional<QString> ShareLink::decodeBase64Text(const QString& text, bool removeWhitespace) {
  const auto bytes = decodeBase64(text, removeWhitespace);
  if (!bytes) return std::nullopt;
  return json_text::strictUtf8(*bytes);
}

std::optional<QString> ShareLink::tryBase64Raw(const QString& text) {
  return decodeBase64Text(text, true);
}

std::optional<QString> ShareLink::tryBase64(const QString& text) {
  auto decoded = tryBase64Raw(text);
  if (!decoded || !decoded->contains(QStringLiteral("://"))) return std::nullopt;
  return decoded;
}

QString ShareLink::nameOf(const QString& link) {
  if (MieruLink::isMieru(link)) {
    if (auto name = MieruLink::nameOf(link); name && !name->isEmpty()) return *name;
    if (QString host = MieruLink::hostOf(link); !host.isEmpty()) return host;
  }
  const int hash = link.indexOf(QLatin1Char('#'));
  if (hash >= 0 && hash < link.size() - 1) {
    // "+" reads as a blank, as "%20" would.
    QString fragment = link.mid(hash + 1);
    return percentDecode(fragment, true).value_or(fragment);
  }
  if (link.startsWith(QLatin1String("vmess://"), Qt::CaseInsensitive)) {
    const QString payload = before(link.mid(8).trimmed(), QLatin1Char('#'));
    const auto decoded = tryBase64Raw(payload);
    VmessNameReader reader;
    if (decoded && reader.read(decoded->toStdString())) {
      if (reader.ps() == VmessNameReader::Ps::text && !reader.text().empty()) {
        return json_text::qstr(reader.text());
      }
      // A name that is no JSON text is written as JSON; the whole payload
      // is read for it.
      const auto vmess = reader.ps() == VmessNameReader::Ps::other ? vmessMap(link) : std::nullopt;
      if (vmess && vmess->contains("ps")) {
        if (QString name = textForm(vmess->at("ps")); !name.isEmpty()) return name;
      }
    }
  }
  const auto uri = LinkUri::parse(link);
  return uri ? uri->host : kDefaultName;
}

QString ShareLink::hostOf(const QString& link) {
  if (const auto vmess = vmessMap(link)) {
    const auto add = vmess->find("add");
    return add == vmess->end() || add->is_null() ? QString() : textForm(*add);
  }
  if (link.startsWith(QStringLiteral("ss://"), Qt::CaseInsensitive)) {
    const QString rest = before(link.mid(5), QLatin1Char('#'));
    if (!rest.contains(QLatin1Char('@'))) {
      const auto decoded = tryBase64Raw(rest);
      if (decoded && decoded->contains(QLatin1Char('@'))) {
        QString host = decoded->mid(decoded->lastIndexOf(QLatin1Char('@')) + 1);
        const int colon = host.lastIndexOf(QLatin1Char(':'));
        if (colon > 0) host.truncate(colon);
        return host;
      }
    }
  }
  return urlHost(link);
}

QString ShareLink::urlHost(const QString& url) {
  const auto uri = LinkUri::parse(url);
  return uri && !uri->host.isEmpty() ? uri->host : kUnknownHost;
}

QString ShareLink::connKeyOf(const QString& link) {
  if (MieruLink::isMieru(link)) return MieruLink::connKeyOf(link);
  if (auto vmess = vmessMap(link)) {
    vmess->erase("ps");
    return QStringLiteral("vmess:") + json_text::compact(sortDeep(*vmess));
  }
  return linkKeyWithoutName(link);
}

std::optional<ordered_json> ShareLink::vmessMap(const QString& link) {
  if (!link.startsWith(QLatin1String("vmess://"), Qt::CaseInsensitive)) return std::nullopt;
  const QString payload = before(link.mid(8).trimmed(), QLatin1Char('#'));
  const auto decoded = tryBase64Raw(payload);
  if (!decoded) return std::nullopt;
  auto json = json_text::parse(*decoded);
  if (!json || !json->is_object()) return std::nullopt;
  return json;
}

ordered_json ShareLink::sortDeep(const ordered_json& value) {
  if (value.is_array()) {
    ordered_json out = ordered_json::array();
    for (const auto& element : value) out.push_back(sortDeep(element));
    return out;
  }
  if (!value.is_object()) return value;
  QList<QPair<QString, const ordered_json*>> members;
  for (const auto& [key, member] : value.items()) members.append({json_text::qstr(key), &member});
  std::sort(members.begin(), members.end(),
            [](const auto& a, const auto& b) { return codeUnitLess(a.first, b.first); });
  ordered_json out = ordered_json::object();
  for (const auto& [key, member] : members) out[json_text::utf8(key)] = sortDeep(*member);
  return out;
}

}  // namespace tarnwick::app
