#include "app/net/share_link.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/base/code_unit_order.h"
#include "app/base/json_text.h"
#include "app/net/link_uri.h"
#include "app/net/mieru_link.h"

namespace tarnwick::app {

using nlohmann::ordered_json;

namespace {

const QString kUnknownHost = QStringLiteral("?");
const QString kDefaultName = QStringLiteral("节点");

// The values of the Base64 digits by ASCII code, reading the URL-safe "-"
// and "_" as "+" and "/"; -1 for anything else.
constexpr std::array<qint8, 128> kBase64Values = [] {
  std::array<qint8, 128> values{};
  values.fill(-1);
  for (int c = 'A'; c <= 'Z'; ++c) values[c] = static_cast<qint8>(c - 'A');
  for (int c = 'a'; c <= 'z'; ++c) values[c] = static_cast<qint8>(c - 'a' + 26);
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<qint8>(c - '0' + 52);
  values['+'] = values['-'] = 62;
  values['/'] = values['_'] = 63;
  return values;
}();

int base64Value(char16_t u) { return u < 128 ? kBase64Values[u] : -1; }

// The same values moved to their place in a group of four digits (the
// first digit's at bits 18-23, the last's at 0-5), and bit 31 for a
// character that is no digit: a group is four look-ups and their union.
constexpr std::array<std::array<quint32, 128>, 4> kBase64Shifted = [] {
  std::array<std::array<quint32, 128>, 4> tables{};
  for (int k = 0; k < 4; ++k) {
    for (int c = 0; c < 128; ++c) {
      const int v = kBase64Values[c];
      tables[k][c] = v < 0 ? 0x80000000u : static_cast<quint32>(v) << (18 - 6 * k);
    }
  }
  return tables;
}();

// The most bytes decodeBase64Into writes for a text of `size` characters.
qsizetype base64Room(qsizetype size) { return size / 4 * 3 + 4; }

// Strict Base64 in one pass over the text, into `out` (base64Room bytes):
// the missing "=" are added in thought, so the text with its padding must
// end in at most two "=" and hold no "=" before its last digit. The number
// of bytes decoded, or -1. Subscription bodies run to megabytes, hence no
// copy of the text and no growing of the output.
qsizetype decodeBase64Into(QStringView text, bool removeWhitespace, char* out) {
  char* write = out;
  quint32 bits = 0;
  int count = 0;
  qsizetype digits = 0;
  qsizetype equals = 0;
  const char16_t* chars = text.utf16();
  const qsizetype size = text.size();
  qsizetype i = 0;
  while (i < size) {
    // Whole groups of four digits, which is nearly all of any text: all
    // four are ASCII when their word has no bit above the low seven of
    // each, and each writes four bytes (the room has one to spare), the
    // last of which the next group overwrites.
    if (count == 0 && equals == 0) {
      const qsizetype groupsFrom = i;
      while (i + 4 <= size) {
        quint64 word;
        std::memcpy(&word, chars + i, sizeof word);
        if (word & 0xff80ff80ff80ff80ULL) break;
        const quint32 group = kBase64Shifted[0][word & 0x7f] |
                              kBase64Shifted[1][(word >> 16) & 0x7f] |
                              kBase64Shifted[2][(word >> 32) & 0x7f] |
                              kBase64Shifted[3][(word >> 48) & 0x7f];
        if (group & 0x80000000u) break;
        const quint32 bytes = __builtin_bswap32(group << 8);
        std::memcpy(write, &bytes, sizeof bytes);
        write += 3;
        i += 4;
      }
      digits += i - groupsFrom;
      if (i >= size) break;
    }
    const QChar c(chars[i++]);
    const char16_t u = c.unicode();
    if (u == '=') {
      ++equals;
      continue;
    }
    const int v = base64Value(u);
    if (v < 0) {
      if (removeWhitespace && c.isSpace()) continue;
      return -1;
    }
    if (equals > 0) return -1;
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
  if (padding > 2) return -1;
  if (count == 2) {
    *write++ = static_cast<char>(bits >> 4);
  } else if (count == 3) {
    *write++ = static_cast<char>(bits >> 10);
    *write++ = static_cast<char>(bits >> 2);
  }
  return write - out;
}

std::optional<QByteArray> decodeBase64(QStringView text, bool removeWhitespace) {
  QByteArray out;
  out.resize(base64Room(text.size()));
  const qsizetype length = decodeBase64Into(text, removeWhitespace, out.data());
  if (length < 0) return std::nullopt;
  out.truncate(length);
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

// The common case of the same question, read by hand: a payload of
// objects, arrays, strings without escapes, whole numbers of a few digits
// and the three words, nested a few levels. Anything else (or anything
// malformed) is left to VmessNameReader, whose verdict is then the answer.
class QuickVmessName {
 public:
  using Ps = VmessNameReader::Ps;
  using Member = ShareLink::VmessMember;

  QuickVmessName() = default;
  // Also lists the top-level members in `members`.
  explicit QuickVmessName(std::vector<Member>* members) : members_(members) {}
  // A top-level member was an object or an array.
  bool nested() const { return nested_; }

  // False when the payload is not of that plain kind.
  bool read(std::string_view json) {
    end_ = json.data() + json.size();
    const char* at = skipBlanks(json.data());
    if (at == end_ || *at != '{') return false;
    at = object(at, 1);
    return at && skipBlanks(at) == end_;
  }
  Ps ps() const { return ps_; }
  std::string_view text() const { return psText_; }

 private:
  static constexpr int kMaxDepth = 16;
  static constexpr std::ptrdiff_t kMaxDigits = 15;

  // Each step below takes the position it reads from and gives the one
  // after what it read, or nullptr when the payload is not of the plain
  // kind: positions stay in registers through the whole reading.
  const char* skipBlanks(const char* at) const {
    // Most tokens follow one another with no blank between.
    while (at < end_ && static_cast<unsigned char>(*at) <= ' ' &&
           (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r')) {
      ++at;
    }
    return at;
  }
  const char* literal(const char* at, std::string_view word) const {
    if (static_cast<std::size_t>(end_ - at) < word.size()) return nullptr;
    if (std::string_view(at, word.size()) != word) return nullptr;
    return at + word.size();
  }
  // A string without escapes or control characters, from its opening
  // quote at `at`; `out` is its content.
  const char* string(const char* at, std::string_view* out) const {
    const char* start = at + 1;
    const char* close = stringEnd(start, end_);
    if (close == end_ || *close != '"') return nullptr;
    *out = std::string_view(start, static_cast<std::size_t>(close - start));
    return close + 1;
  }
  // The first '"', "\\" or control character from `at`, else `end`:
  // sixteen bytes at a time where the processor allows.
  static const char* stringEnd(const char* at, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1f);
    for (; end - at >= 16; at += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      // A byte is a control character when the unsigned minimum with 0x1f
      // leaves it as it is.
      const __m128i stop =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                       _mm_cmpeq_epi8(_mm_min_epu8(v, lastControl), v));
      if (const int mask = _mm_movemask_epi8(stop)) {
        return at + std::countr_zero(static_cast<unsigned>(mask));
      }
    }
#endif
    while (at < end && static_cast<unsigned char>(*at) >= 0x20 && *at != '"' && *at != '\\') {
      ++at;
    }
    return at;
  }
  const char* number(const char* at) const {
    if (at < end_ && *at == '-') ++at;
    const char* start = at;
    while (at < end_ && *at >= '0' && *at <= '9') ++at;
    const std::ptrdiff_t digits = at - start;
    if (digits == 0 || digits > kMaxDigits || (digits > 1 && *start == '0')) return nullptr;
    if (at < end_ && (*at == '.' || *at == 'e' || *at == 'E')) return nullptr;
    return at;
  }
  // One value; `kind`, when given, receives what it is.
  const char* value(const char* at, int depth, Ps* kind = nullptr) {
    if (at >= end_) return nullptr;
    Ps what = Ps::other;
    const char* next = nullptr;
    switch (*at) {
      case '{':
        next = depth < kMaxDepth ? object(at, depth + 1) : nullptr;
        break;
      case '[':
        next = depth < kMaxDepth ? array(at, depth + 1) : nullptr;
        break;
      case '"': {
        std::string_view content;
        next = string(at, &content);
        what = Ps::text;
        if (next && kind) psText_ = content;
        break;
      }
      case 't':
        next = literal(at, "true");
        break;
      case 'f':
        next = literal(at, "false");
        break;
      case 'n':
        next = literal(at, "null");
        what = Ps::null;
        break;
      default:
        next = number(at);
        break;
    }
    if (next && kind) *kind = what;
    return next;
  }
  const char* object(const char* at, int depth) {
    at = skipBlanks(at + 1);
    if (at < end_ && *at == '}') return at + 1;
    while (true) {
      at = skipBlanks(at);
      std::string_view key;
      if (at >= end_ || *at != '"' || !(at = string(at, &key))) return nullptr;
      at = skipBlanks(at);
      if (at >= end_ || *at != ':') return nullptr;
      at = skipBlanks(at + 1);
      // The last "ps" of the top level counts; an earlier text stays
      // behind a later value of another kind, as in the full reader.
      const bool ps = depth == 1 && key == "ps";
      const char* const valueAt = at;
      if (at < end_ && *at == '"') {
        // Most values are strings: read here, as value would.
        std::string_view content;
        if (!(at = string(at, &content))) return nullptr;
        if (ps) {
          ps_ = Ps::text;
          psText_ = content;
        }
        if (depth == 1 && members_) members_->push_back({key, Member::Kind::text, content});
      } else if (!(at = value(at, depth, ps ? &ps_ : nullptr))) {
        return nullptr;
      } else if (depth == 1 && members_) {
        noteMember(key, valueAt, at);
      }
      at = skipBlanks(at);
      if (at >= end_) return nullptr;
      if (*at == '}') return at + 1;
      if (*at != ',') return nullptr;
      ++at;
    }
  }
  const char* array(const char* at, int depth) {
    at = skipBlanks(at + 1);
    if (at < end_ && *at == ']') return at + 1;
    while (true) {
      at = skipBlanks(at);
      if (!(at = value(at, depth))) return nullptr;
      at = skipBlanks(at);
      if (at >= end_) return nullptr;
      if (*at == ']') return at + 1;
      if (*at != ',') return nullptr;
      ++at;
    }
  }

  // A top-level member other than a text, its value from `at` to `next`.
  void noteMember(std::string_view key, const char* at, const char* next) {
    switch (*at) {
      case '{':
      case '[':
        nested_ = true;
        return;
      case 't':
        members_->push_back({key, Member::Kind::yes, {}});
        return;
      case 'f':
        members_->push_back({key, Member::Kind::no, {}});
        return;
      case 'n':
        members_->push_back({key, Member::Kind::null, {}});
        return;
      default:
        members_->push_back(
            {key, Member::Kind::number, std::string_view(at, static_cast<std::size_t>(next - at))});
    }
  }

  const char* end_ = nullptr;
  Ps ps_ = Ps::absent;
  std::string_view psText_;
  std::vector<Member>* members_ = nullptr;
  bool nested_ = false;
};

// The Base64 text of a vmess payload, `hash` where the link's first "#"
// stands (-1 for none).
QStringView vmessPayloadText(QStringView link, qsizetype hash) {
  QStringView payload = link.sliced(8).trimmed();
  if (hash >= 0) payload.truncate(hash - (payload.utf16() - link.utf16()));
  return payload;
}

// The bytes of a vmess payload as JSON text: Base64 that decodes to strict
// UTF-8, without the one byte-order mark the decoding would drop.
std::optional<QByteArray> vmessPayloadBytes(QStringView link) {
  return ShareLink::decodeBase64Utf8(vmessPayloadText(link, link.indexOf(QLatin1Char('#'))), true);
}

// The same bytes decoded into `room` where they fit, else into `spill`:
// a list's reader wants only the name out of them, for each vmess line.
template <std::size_t N>
std::optional<std::string_view> vmessPayloadView(QStringView link, qsizetype hash,
                                                 std::array<char, N>& room, QByteArray* spill) {
  const QStringView payload = vmessPayloadText(link, hash);
  if (base64Room(payload.size()) > static_cast<qsizetype>(N)) {
    auto bytes = ShareLink::decodeBase64Utf8(payload, true);
    if (!bytes) return std::nullopt;
    *spill = *std::move(bytes);
    return std::string_view(spill->constData(), static_cast<std::size_t>(spill->size()));
  }
  const qsizetype length = decodeBase64Into(payload, true, room.data());
  if (length < 0 || !isValidUtf8(room.data(), length)) return std::nullopt;
  std::string_view bytes(room.data(), static_cast<std::size_t>(length));
  if (bytes.starts_with("\xef\xbb\xbf")) bytes.remove_prefix(3);
  return bytes;
}

// Bytes known to be valid UTF-8 as UTF-16, a byte-order mark among them
// kept as a character (as json_text::qstr keeps it).
QString fromValidUtf8(std::string_view bytes) {
  QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  char16_t* out = reinterpret_cast<char16_t*>(text.data());
  char16_t* const begin = out;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p < end) {
    const unsigned lead = *p;
    if (lead < 0x80) {
      *out++ = static_cast<char16_t>(lead);
      ++p;
    } else if (lead < 0xe0) {
      *out++ = static_cast<char16_t>(((lead & 0x1f) << 6) | (p[1] & 0x3f));
      p += 2;
    } else if (lead < 0xf0) {
      *out++ = static_cast<char16_t>(((lead & 0x0f) << 12) | ((p[1] & 0x3f) << 6) | (p[2] & 0x3f));
      p += 3;
    } else {
      const char32_t code = ((lead & 0x07) << 18) | ((p[1] & 0x3f) << 12) | ((p[2] & 0x3f) << 6) |
                            (p[3] & 0x3f);
      *out++ = static_cast<char16_t>(0xd800 + ((code - 0x10000) >> 10));
      *out++ = static_cast<char16_t>(0xdc00 + ((code - 0x10000) & 0x3ff));
      p += 4;
    }
  }
  text.truncate(out - begin);
  return text;
}

// The name of a link that is no mieru link (or one whose own name and host
// are empty), its first "#" at `hash` (-1 for none).
QString plainNameOf(const QString& link, qsizetype hash);

// The name a link's own fragment gives (its first "#" at `hash`, -1 for
// none): nothing where there is no fragment, or where a mieru link's
// decodes to nothing.
std::optional<QString> fragmentName(QStringView link, qsizetype hash, bool mieru) {
  if (hash < 0 || hash >= link.size() - 1) return std::nullopt;
  QString name(link.size() - hash - 1, Qt::Uninitialized);
  const qsizetype length =
      ShareLink::fragmentNameInto(link, hash, mieru, reinterpret_cast<char16_t*>(name.data()));
  if (length < 0) return std::nullopt;
  name.truncate(length);
  return name;
}

}  // namespace

std::optional<QString> ShareLink::decodeBase64Text(QStringView text, bool removeWhitespace) {
  const auto bytes = decodeBase64(text, removeWhitespace);
  if (!bytes) return std::nullopt;
  return json_text::strictUtf8(*bytes);
}

std::optional<QByteArray> ShareLink::decodeBase64Utf8(QStringView text, bool removeWhitespace) {
  auto bytes = decodeBase64(text, removeWhitespace);
  if (!bytes || !isValidUtf8(bytes->constData(), bytes->size())) return std::nullopt;
  if (bytes->startsWith("\xef\xbb\xbf")) bytes->remove(0, 3);
  return bytes;
}

std::optional<QString> ShareLink::tryBase64Raw(const QString& text) {
  return decodeBase64Text(text, true);
}

std::optional<QString> ShareLink::tryBase64(QStringView text) {
  auto decoded = decodeBase64Text(text, true);
  if (!decoded || !decoded->contains(QStringLiteral("://"))) return std::nullopt;
  return decoded;
}

QString ShareLink::nameOf(const QString& link) {
  if (MieruLink::isMieru(link)) {
    if (auto name = MieruLink::nameOf(link); name && !name->isEmpty()) return *name;
    if (QString host = MieruLink::hostOf(link); !host.isEmpty()) return host;
  }
  return plainNameOf(link, link.indexOf(QLatin1Char('#')));
}

QString ShareLink::nameOfTrimmed(const QString& link, qsizetype hash, bool mieru) {
  if (!mieru) return plainNameOf(link, hash);
  // A mieru link's own name is its fragment; the rest is MieruLink's to say.
  if (auto name = fragmentName(link, hash, true)) return *std::move(name);
  return nameOf(link);
}

qsizetype ShareLink::fragmentNameInto(QStringView link, qsizetype hash, bool mieru, char16_t* out) {
  if (hash < 0 || hash >= link.size() - 1) return -1;
  const QStringView fragment = link.sliced(hash + 1);
  // A mieru link's name keeps "+" as it stands; other names read it as a
  // blank, as "%20" would.
  const bool plusIsSpace = !mieru;
  qsizetype length = percentDecodeInto(fragment, plusIsSpace, out);
  if (length == kPercentDecodeElsewhere) {
    // The general way, which never lengthens the text either.
    const std::optional<QString> decoded = percentDecode(fragment, plusIsSpace);
    if (decoded && decoded->size() > fragment.size()) return -1;
    length = decoded ? decoded->size() : kPercentDecodeFailed;
    if (decoded) std::copy(decoded->utf16(), decoded->utf16() + length, out);
  }
  // A fragment that is no valid escape text names the link as it stands.
  if (length == kPercentDecodeFailed) {
    std::copy(fragment.utf16(), fragment.utf16() + fragment.size(), out);
    return fragment.size();
  }
  // An empty mieru name leaves the name to the rest of the link.
  return length > 0 ? length : -1;
}

namespace {

QString plainNameOf(const QString& link, qsizetype hash) {
  if (auto name = fragmentName(link, hash, false)) return *std::move(name);
  if (startsWithCaseless(link, QLatin1StringView("vmess://"))) {
    using Ps = VmessNameReader::Ps;
    Ps ps = Ps::absent;
    QString name;
    bool read = false;
    // Nearly every payload fits a buffer on the stack, and only the name
    // is kept of it.
    std::array<char, 2048> room;
    QByteArray spill;
    if (const auto bytes = vmessPayloadView(link, hash, room, &spill)) {
      const std::string_view json = *bytes;
      QuickVmessName quick;
      if (quick.read(json)) {
        read = true;
        ps = quick.ps();
        if (ps == Ps::text) name = fromValidUtf8(quick.text());
      } else if (VmessNameReader reader; reader.read(std::string(json))) {
        read = true;
        ps = reader.ps();
        if (ps == Ps::text) name = json_text::qstr(reader.text());
      }
    }
    if (read) {
      if (ps == Ps::text && !name.isEmpty()) return name;
      // A name that is no JSON text is written as JSON; the whole payload
      // is read for it.
      const auto vmess = ps == Ps::other ? ShareLink::vmessMap(link) : std::nullopt;
      if (vmess && vmess->contains("ps")) {
        if (QString other = textForm(vmess->at("ps")); !other.isEmpty()) return other;
      }
    }
  }
  const auto uri = LinkUri::parse(link);
  return uri ? uri->host : kDefaultName;
}

}  // namespace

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
  const auto bytes = vmessPayloadBytes(link);
  if (!bytes) return std::nullopt;
  auto value = vmessJson(*bytes);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

std::optional<ordered_json> ShareLink::vmessJson(const QByteArray& utf8) {
  // A plain payload nests far less than the reader's depth limit and reads
  // without error, so it goes straight into the tree; any other is read
  // with the limit.
  const std::string_view json(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  QuickVmessName plain;
  return plain.read(json) ? std::optional(ordered_json::parse(json.begin(), json.end()))
                          : json_text::parseUtf8(utf8);
}

bool ShareLink::vmessPlainMembers(std::string_view json, std::vector<VmessMember>* members) {
  members->clear();
  QuickVmessName reader(members);
  return reader.read(json) && !reader.nested();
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
