#include "app/net/mieru_link.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <array>
#include <bit>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/base/json_text.h"
#include "app/net/ip_literal.h"
#include "app/net/link_uri.h"

namespace tarnwick::app {

using nlohmann::ordered_json;

namespace {

// Counted in UTF-8 bytes after percent-decoding, not in characters: 40 letters of two bytes each
// are 80 bytes and too long.
constexpr int kMaxCredentialBytes = 64;
constexpr int kMinMtu = 1280;
constexpr int kMaxMtu = 1500;

// Compared exactly, case included. quickValidity spells out the same values, and those of the
// handshake list, so a new one has to be added in both places.
const QStringList kMultiplexing = {"MULTIPLEXING_DEFAULT", "MULTIPLEXING_OFF", "MULTIPLEXING_LOW",
                                   "MULTIPLEXING_MIDDLE", "MULTIPLEXING_HIGH"};
const QStringList kHandshakeModes = {"HANDSHAKE_DEFAULT", "HANDSHAKE_STANDARD",
                                     "HANDSHAKE_NO_WAIT"};

using Items = QList<QPair<QString, QString>>;
using PortRange = QPair<int, int>;

// Keeps order, duplicates and empty values; readFields relies on this when it compares the number
// of ports with the number of protocols.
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
    // The search ends here even if a later item has a value: "mtu=&mtu=1400" gives nothing.
    // quickValidity copies this with its seen flags.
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

// True when a "%" lacks its two hex digits, as in "%4" at the end or "%zz". The text may be a
// whole link, since no part of it is treated differently.
bool hasBadEscape(QStringView text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != QLatin1Char('%')) continue;
    if (i + 2 >= text.size() || hexDigitValue(text[i + 1]) < 0 || hexDigitValue(text[i + 2]) < 0) {
      return true;
    }
  }
  return false;
}

// Expects digits only, because toInt by itself would also take a sign. A number too large for int
// fails through ok.
std::optional<int> portNumber(QStringView digits) {
  bool ok = false;
  const int value = digits.toInt(&ok);
  if (!ok || value < 1 || value > 65535) return std::nullopt;
  return value;
}

// Only ASCII digits count, not those of other scripts, and an empty text is not a number.
bool allDigits(QStringView text) {
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
  });
}

// "a" or "a-b", both 1..65535 and b not below a, and nothing else (no
// blank, no line end). Read by hand: every mieru line of a subscription
// comes here.
std::optional<PortRange> portRange(const QString& value) {
  const QStringView text(value);
  // The cut is at the first dash. In "1-2-3" the second part is "2-3", which is not all digits,
  // and in "100-" it is empty; both are refused.
  const qsizetype dash = text.indexOf(QLatin1Char('-'));
  const QStringView firstText = dash < 0 ? text : text.first(dash);
  const QStringView lastText = dash < 0 ? QStringView() : text.sliced(dash + 1);
  if (!allDigits(firstText) || (dash >= 0 && !allDigits(lastText))) return std::nullopt;
  const auto first = portNumber(firstText);
  // A single port becomes a range of one, so callers need no separate case.
  const auto last = dash < 0 ? first : portNumber(lastText);
  if (!first || !last || *last < *first) return std::nullopt;
  return PortRange{*first, *last};
}

// Padding is required, as the length must be a multiple of four: "QUJD" passes and "QUI" does not.
// The pattern ends in \z because a plain dollar sign would also match before a final line end.
bool isStandardBase64(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9+/]*={0,2}\\z"));
  if (text.isEmpty() || text.size() % 4 != 0 || !pattern.match(text).hasMatch()) return false;
  const auto decoded =
      QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  return decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok &&
         !decoded.decoded.isEmpty();
}

// The server host: an IPv6 zone written "%25" + zone becomes "%" + zone.
QString serverHost(const LinkUri& uri) {
  const QString& host = uri.host;
  // Only a host with a colon can have a zone, so a named host stays as written. In
  // "fe80::1%25eth0" the mark is at 7 and the zone starts at 10, giving "fe80::1%eth0". A zone
  // that cannot be decoded gives an empty host, which readFields refuses.
  const int zone = host.indexOf(QStringLiteral("%25"));
  if (zone < 0 || !host.contains(QLatin1Char(':'))) return host;
  const auto decoded = percentDecode(host.mid(zone + 3));
  if (!decoded) return QString();
  return host.left(zone) + QLatin1Char('%') + *decoded;
}

std::optional<LinkUri> parseTrimmed(const QString& link) { return LinkUri::parse(link.trimmed()); }

char16_t asciiLower(char16_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

}  // namespace

bool MieruLink::isMieru(const QString& link) {
  // Asked of every line of a subscription, so the line is not copied. The
  // blanks skipped are the ASCII ones, and letters compare as lower-cased
  // one by one, which only ever matches their ASCII capitals.
  static constexpr char kPrefix[] = "mierus://";
  // The size of the array counts its closing zero, so the length is 9.
  constexpr qsizetype kLength = sizeof kPrefix - 1;
  auto blank = [](char16_t u) { return u == ' ' || (u >= '\t' && u <= '\r'); };
  qsizetype start = 0;
  while (start < link.size() && blank(link[start].unicode())) ++start;
  // Also keeps the index in the loop below inside the text.
  if (link.size() - start < kLength) return false;
  for (qsizetype i = 0; i < kLength; ++i) {
    const QChar c = link[start + i];
    const char16_t lower = c.unicode() < 0x80 ? asciiLower(c.unicode()) : c.toLower().unicode();
    if (lower != static_cast<char16_t>(kPrefix[i])) return false;
  }
  return true;
}

namespace {

// What a valid link says, read once; the outbound is written from it.
struct MieruFields {
  QString host;
  QString username;
  QString password;
  // The port values as the link wrote them, which is how the outbound lists them.
  QStringList ports;
  // The same ports as numbers, one range for each entry of ports and in the same order.
  QList<PortRange> ranges;
  // "TCP" or "UDP" in capitals, however the link wrote it.
  QString transport;
  std::optional<QString> multiplexing;
  std::optional<QString> handshake;
  std::optional<QString> pattern;
  // Left empty for an "mtu" of 0 as well, so the outbound then has no such member.
  std::optional<qint64> mtu;
};

// An "mtu" value as readFields takes it: a whole number with an optional
// sign that fits 64 bits, 0 (the core's own choice) or one from kMinMtu to
// kMaxMtu.
bool validMtu(std::string_view text) {
  std::size_t i = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  // Refuses an empty text and a lone sign. Past this line there is at least one character, so
  // text[0] below is valid.
  if (i == text.size()) return false;
  qint64 value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    const int digit = text[i] - '0';
    // Tested before multiplying, since signed overflow is undefined. The largest value ends in 7:
    // with 922337203685477580 read so far, a 7 still passes, while an 8 lowers the bound by one
    // and is refused.
    if (value > (std::numeric_limits<qint64>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  // "-0" and "+0" count as 0 and "+1400" is accepted, while "-1400" is refused by its sign, which
  // the loop left out of the value.
  return value == 0 || (text[0] != '-' && value >= kMinMtu && value <= kMaxMtu);
}

// Every refusal returns nothing, so a caller never sees a half-filled result. Parameters with
// other names are ignored.
std::optional<MieruFields> readFields(const QString& link) {
  const QString text = link.trimmed();
  // Looks at the whole link, so a bad escape in the fragment or in an ignored parameter refuses it
  // too.
  if (hasBadEscape(text)) return std::nullopt;
  const auto uri = LinkUri::parse(text);
  if (!uri || uri->scheme.toLower() != QStringLiteral("mierus")) return std::nullopt;
  // Looks at the raw query: a semicolon written as "%3B" passes.
  if (uri->query && uri->query->contains(QLatin1Char(';'))) return std::nullopt;

  MieruFields f;
  f.host = serverHost(*uri);
  // Ports come from the query only, so one given after the host makes the link invalid.
  if (f.host.isEmpty() || uri->portGiven) return std::nullopt;

  if (!uri->userInfo) return std::nullopt;
  // Split at the first colon and before decoding: a "%3A" stays part of the user name, and further
  // colons belong to the password. A colon at 0 means an empty name.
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
  // Each port needs its protocol. As there is at least one port, first() below has an element to
  // return.
  if (protocols.size() != f.ports.size()) return std::nullopt;
  f.transport = protocols.first().trimmed().toUpper();
  if (f.transport != QStringLiteral("TCP") && f.transport != QStringLiteral("UDP")) {
    return std::nullopt;
  }
  // One transport serves the whole outbound, so a link that mixes TCP and UDP is refused, not
  // split.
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
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+\\z"));
    bool ok = false;
    const qint64 value = mtuText->toLongLong(&ok);
    // toLongLong also accepts blanks around the number, which the pattern rules out; ok in turn
    // catches numbers beyond 64 bits, which the pattern lets through.
    if (!integer.match(*mtuText).hasMatch() || !ok) return std::nullopt;
    if (value != 0) {
      if (value < kMinMtu || value > kMaxMtu) return std::nullopt;
      f.mtu = value;
    }
  }
  return f;
}

// The percent-decoded bytes of ASCII `text` ("+" a blank when
// `plusIsSpace`), when they are UTF-8 and fit the buffer.
class DecodedPiece {
 public:
  // Output is never longer than input, so checking the length once protects the buffer. Failure
  // can mean too long, a bad escape or bytes that are not UTF-8, so the caller takes it as
  // undecided, not as invalid.
  bool decode(QStringView text, bool plusIsSpace) {
    if (text.size() > kRoom) return false;
    char* out = bytes_;
    bool high = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
      const char16_t c = text[i].unicode();
      if (c == '%') {
        const int hi = i + 2 < text.size() ? hexDigitValue(text[i + 1]) : -1;
        const int lo = hi >= 0 ? hexDigitValue(text[i + 2]) : -1;
        if (lo < 0) return false;
        *out++ = static_cast<char>(hi * 16 + lo);
        // A byte of 0x80 or more can only come from an escape whose first digit is 8 or higher, as
        // in "%C3%A9". Without one the result is ASCII and the UTF-8 check is skipped.
        high |= hi >= 8;
        i += 2;
      } else {
        *out++ = c == '+' && plusIsSpace ? ' ' : static_cast<char>(c);
      }
    }
    size_ = out - bytes_;
    return !high || isValidUtf8(bytes_, size_);
  }
  // decode for the query piece that starts at `from`: the text up to the
  // first "&" (or "=" too, when `atEquals`) or the end, "+" a blank. Where
  // it stopped, or -1 when decode would fail.
  qsizetype decodeUntil(QStringView text, qsizetype from, bool atEquals) {
    const char16_t* chars = text.utf16();
    const qsizetype size = text.size();
    // No piece reads past the room; one that runs on beyond it fails.
    const qsizetype limit = std::min(size, from + kRoom);
    char* out = bytes_;
    bool high = false;
    qsizetype i = from;
#if defined(__SSE2__)
    // Runs of letters eight at a time, their low bytes kept.
    const __m128i equals = _mm_set1_epi16('=');
    const __m128i lowByte = _mm_set1_epi16(0xff);
    while (i + 8 <= limit) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + i));
      // The comparison is signed, which works because the caller has already ruled out characters
      // beyond ASCII. The first group holding "=" or anything below it, digits included, ends this
      // loop, and the plain loop reads the rest.
      if (_mm_movemask_epi8(_mm_cmpgt_epi16(v, equals)) != 0xffff) break;
      const __m128i bytes = _mm_and_si128(v, lowByte);
      // Packing narrows eight 16-bit units to eight bytes and only those are stored. Input and
      // output advance by the same eight, so the limit on i also bounds the buffer.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(bytes, bytes));
      out += 8;
      i += 8;
    }
#endif
    for (; i < limit; ++i) {
      const char16_t c = chars[i];
      // Letters and "_" are above every character with a meaning here.
      if (c > '=') {
        *out++ = static_cast<char>(c);
        continue;
      }
      // In a value "=" is an ordinary character, which keeps the padding of a Base64 parameter
      // such as "QQ==".
      if (c == '&' || (c == '=' && atEquals)) break;
      if (c == '%') {
        // Measured against the whole text, not the limit, so an escape that starts just inside the
        // room may end beyond it. It still writes a single byte.
        const int hi = i + 2 < size ? hexDigitValue(QChar(chars[i + 1])) : -1;
        const int lo = hi >= 0 ? hexDigitValue(QChar(chars[i + 2])) : -1;
        if (lo < 0) return -1;
        *out++ = static_cast<char>(hi * 16 + lo);
        high |= hi >= 8;
        i += 2;
      } else {
        *out++ = c == '+' ? ' ' : static_cast<char>(c);
      }
    }
    size_ = out - bytes_;
    // Happens when an escape straddled the limit: a "%" at offset 511 leaves i at 514.
    if (i > from + kRoom) return -1;
    // A piece of exactly 512 characters is fine if it ends there, at the end of the text or at a
    // separator. Otherwise it was cut short and must not be taken for the whole.
    if (i == from + kRoom && i < size && chars[i] != '&' && (chars[i] != '=' || !atEquals)) {
      return -1;
    }
    if (high && !isValidUtf8(bytes_, size_)) return -1;
    return i;
  }
  void clear() { size_ = 0; }
  // A view into the buffer: the next decode overwrites what it shows.
  std::string_view bytes() const { return {bytes_, static_cast<std::size_t>(size_)}; }
  bool ascii() const {
    return std::all_of(bytes_, bytes_ + size_,
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  }

 private:
  // Ample for the usual link: a credential of 64 bytes with every byte escaped takes 192
  // characters. Longer pieces are left to readFields.
  static constexpr qsizetype kRoom = 512;
  char bytes_[kRoom];
  qsizetype size_ = 0;
};

// The ASCII characters a registered name may not hold (those of LinkUri):
// controls, the blank, DEL and "\"<>\\^`{|}[]/?#@:", one bit each.
constexpr std::array<quint64, 2> kBadHostChars = [] {
  std::array<quint64, 2> bits{};
  // The character code picks the word and the bit: ":" is 58, bit 58 of the first word; "[" is 91,
  // bit 27 of the second.
  const auto set = [&bits](unsigned c) { bits[c / 64] |= quint64(1) << (c % 64); };
  for (unsigned c = 0; c <= 0x20; ++c) set(c);
  set(0x7f);
  for (const char c : std::string_view("\"<>\\^`{|}[]/?#@:")) set(static_cast<unsigned char>(c));
  return bits;
}();

// `c` is ASCII.
bool badAsciiHostChar(char16_t c) { return (kBadHostChars[c / 64] >> (c % 64)) & 1; }

// portRange on decoded ASCII bytes.
bool validPortRange(std::string_view text) {
  // Cut at the first dash as in portRange; a second dash then fails as a character that is no
  // digit.
  const std::size_t dash = text.find('-');
  const auto number = [](std::string_view digits, int* value) {
    if (digits.empty()) return false;
    int n = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return false;
      // Capped at 65536, one above the highest port, so a long row of digits cannot overflow and
      // still ends up refused: 99999 becomes 65536.
      n = std::min(n * 10 + (c - '0'), 65536);
    }
    *value = n;
    return n >= 1 && n <= 65535;
  };
  int first = 0;
  int last = 0;
  if (dash == std::string_view::npos) return number(text, &first);
  return number(text.substr(0, dash), &first) && number(text.substr(dash + 1), &last) &&
         last >= first;
}

std::string_view trimmedAscii(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The second text must already be in capitals; only the first is converted, and only its ASCII
// letters.
bool equalsUpper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 32) : text[i];
    if (c != upper[i]) return false;
  }
  return true;
}

bool inList(std::string_view value, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The position of a character; QStringView's own search goes the long way
// through a substring search in this Qt.
qsizetype findIn(QStringView text, char16_t c) {
  const char16_t* chars = text.utf16();
  const qsizetype size = text.size();
  qsizetype i = 0;
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi16(static_cast<short>(c));
  for (; i + 8 <= size; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + i));
    if (const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(v, needle))) {
      // The mask has two bits for each 16-bit character, so the bit number is halved: a match in
      // the fourth character sets bits 6 and 7, and 6 / 2 is 3.
      return i + std::countr_zero(static_cast<unsigned>(mask)) / 2;
    }
  }
#endif
  // Takes the last characters, fewer than eight, or the whole text where the vector loop is not
  // built.
  for (; i < size; ++i) {
    if (chars[i] == c) return i;
  }
  return -1;
}

// The verdict of readFields for the usual link, read in place without
// building the URI, its query list or any text: an ASCII link with a named
// host, every parameter readFields takes included. Nothing for any other
// link, which readFields then reads.
std::optional<bool> quickValidity(QStringView text) {
  // One pass finds the parts: the first "#" ends the query, the first "?"
  // before it the authority, and the first "/" after the scheme the path.
  const char16_t* chars = text.utf16();
  const qsizetype size = text.size();
  qsizetype hash = size;
  qsizetype question = -1;
  qsizetype slash = -1;
  qsizetype lastAt = -1;  // the last "@" after the scheme and before all three
  // What one character does to the pass: nothing for a link of another
  // kind, false for a bad escape, true to go on.
  const auto step = [&](qsizetype i) -> std::optional<bool> {
    const char16_t c = chars[i];
    // Stopping at a bad escape before such a character is reached is still right, because
    // readFields refuses a bad escape wherever it stands.
    if (c >= 0x80) return std::nullopt;
    if (c == '%' && (i + 2 >= size || hexDigitValue(QChar(chars[i + 1])) < 0 ||
                     hexDigitValue(QChar(chars[i + 2])) < 0)) {
      return false;
    }
    // Inside the fragment only the two checks above matter; its "?", "/" and "@" separate nothing.
    if (hash < size) return true;
    if (c == '#') {
      hash = i;
    } else if (c == '?' && question < 0) {
      question = i;
    } else if (c == '/' && slash < 0 && question < 0 && i >= 9) {
      slash = i;
    } else if (c == '@' && slash < 0 && question < 0 && i >= 9) {
      lastAt = i;
    }
    return true;
  };
  qsizetype i = 0;
#if defined(__SSE2__)
  // Eight characters at a time: only those beyond ASCII and "%", "#", "?",
  // "/" and "@" take a step, in their order.
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xff80));
  const __m128i zero = _mm_setzero_si128();
  const __m128i percent = _mm_set1_epi16('%');
  const __m128i pound = _mm_set1_epi16('#');
  const __m128i questionMark = _mm_set1_epi16('?');
  const __m128i slashMark = _mm_set1_epi16('/');
  const __m128i atMark = _mm_set1_epi16('@');
  for (; i + 8 <= size; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + i));
    const __m128i marks = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, percent), _mm_cmpeq_epi16(v, pound)),
                     _mm_or_si128(_mm_cmpeq_epi16(v, questionMark), _mm_cmpeq_epi16(v, slashMark))),
        _mm_cmpeq_epi16(v, atMark));
    const unsigned ascii =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), zero)));
    // The ASCII bits are flipped, so a set bit marks either a separator or a character beyond
    // ASCII.
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(marks)) | (ascii ^ 0xffffu);
    while (mask != 0) {
      const int bit = std::countr_zero(mask);
      if (const auto go = step(i + bit / 2); !go || !*go) return go;
      // Clears both bits of the character just handled; with only one cleared it would be stepped
      // through twice.
      mask &= ~(3u << bit);
    }
  }
#endif
  for (; i < size; ++i) {
    if (const auto go = step(i); !go || !*go) return go;
  }
  const qsizetype authorityEnd = question >= 0 ? question : hash;
  std::optional<QStringView> query;
  if (question >= 0) query = text.sliced(question + 1, hash - question - 1);
  // Besides the scheme this proves that the authority part has at least 9 characters, which the
  // slices below depend on.
  if (!startsWithCaseless(text.first(authorityEnd), QLatin1StringView("mierus://"))) return false;
  const QStringView rest = text.sliced(9, (slash >= 0 ? slash : authorityEnd) - 9);
  // Counted from the start of rest, which leaves out the scheme.
  const qsizetype at = lastAt >= 0 ? lastAt - 9 : -1;
  const QStringView host = at >= 0 ? rest.sliced(at + 1) : rest;
  // A bracketed IPv6 address may carry a zone, so it is left to readFields.
  if (host.startsWith(QLatin1Char('['))) return std::nullopt;
  if (host.isEmpty()) return false;
  for (const QChar c : host) {
    if (badAsciiHostChar(c.unicode())) return false;  // ":" too: no port may be given
  }
  if (query && findIn(*query, ';') >= 0) return false;

  if (at < 0) return false;
  const QStringView userInfo = rest.first(at);
  const qsizetype colon = findIn(userInfo, ':');
  if (colon <= 0) return false;
  DecodedPiece credential;
  // A "+" stays a plus sign in credentials; only in the query does it stand for a blank.
  for (const QStringView part : {userInfo.first(colon), userInfo.sliced(colon + 1)}) {
    if (!credential.decode(part, false)) return std::nullopt;
    const std::size_t size = credential.bytes().size();
    if (size == 0 || size > kMaxCredentialBytes) return false;
  }

  if (!query) return false;
  int ports = 0;
  int protocols = 0;
  bool tcp = false;  // the first "protocol" given
  // These flags make the first occurrence decide. A repeated parameter matches no branch below and
  // is ignored, as firstValue would ignore it.
  bool seenMultiplexing = false;
  bool seenHandshake = false;
  bool seenPattern = false;
  bool seenMtu = false;
  DecodedPiece name;
  DecodedPiece value;
  // The pieces between "&", empty ones skipped, each split at its first
  // "=" as it is decoded.
  const QStringView pieces = *query;
  // For "port=443&protocol=tcp" the name stops at 4, the value runs from 5 to 8, and the next
  // piece starts at 9.
  for (qsizetype from = 0; from < pieces.size();) {
    if (pieces[from] == u'&') {
      ++from;
      continue;
    }
    const qsizetype nameEnd = name.decodeUntil(pieces, from, true);
    if (nameEnd < 0) return std::nullopt;
    qsizetype end = nameEnd;
    if (nameEnd < pieces.size() && pieces[nameEnd] == u'=') {
      end = value.decodeUntil(pieces, nameEnd + 1, false);
      if (end < 0) return std::nullopt;
    } else {
      // The buffer is shared by all pieces, so without this a name without "=" would appear to
      // have the value of the piece before.
      value.clear();
    }
    from = end + 1;
    const std::string_view key = name.bytes();
    const std::string_view data = value.bytes();
    if (key == "port") {
      if (!validPortRange(data)) return false;
      ++ports;
    } else if (key == "protocol") {
      // readFields trims and capitalises by Unicode rules, which the ASCII helpers here do not
      // follow, so it decides such a value.
      if (!value.ascii()) return std::nullopt;
      const std::string_view trimmed = trimmedAscii(data);
      if (protocols++ == 0) {
        tcp = equalsUpper(trimmed, "TCP");
        if (!tcp && !equalsUpper(trimmed, "UDP")) return false;
      } else if (!equalsUpper(trimmed, tcp ? "TCP" : "UDP")) {
        return false;
      }
    } else if (key == "multiplexing" && !std::exchange(seenMultiplexing, true)) {
      if (!data.empty() &&
          !inList(data, {"MULTIPLEXING_DEFAULT", "MULTIPLEXING_OFF", "MULTIPLEXING_LOW",
                         "MULTIPLEXING_MIDDLE", "MULTIPLEXING_HIGH"})) {
        return false;
      }
    } else if (key == "handshake-mode" && !std::exchange(seenHandshake, true)) {
      if (!data.empty() &&
          !inList(data, {"HANDSHAKE_DEFAULT", "HANDSHAKE_STANDARD", "HANDSHAKE_NO_WAIT"})) {
        return false;
      }
    } else if (key == "traffic-pattern" && !std::exchange(seenPattern, true)) {
      if (!data.empty() &&
          !isStandardBase64(QString::fromUtf8(data.data(), static_cast<qsizetype>(data.size())))) {
        return false;
      }
    } else if (key == "mtu" && !std::exchange(seenMtu, true)) {
      if (!data.empty() && !validMtu(data)) return false;
    }
  }
  // Checked at the end because ports and protocols may come in any order.
  return ports > 0 && protocols == ports;
}

}  // namespace

bool MieruLink::isValid(const QString& link) {
  // The condition asks whether there is a verdict, not whether it is a good one; the verdict
  // itself may be false.
  if (const auto quick = quickValidity(QStringView(link).trimmed())) return *quick;
  return readFields(link).has_value();
}

// Collects in a JSON tree what writeOutbound writes, so both give the same members in the same
// order.
std::optional<ordered_json> MieruLink::toOutbound(const QString& link, const QString& name) {
  TreeSink out;
  if (!writeOutbound(link, name, out)) return std::nullopt;
  return out.take();
}

bool MieruLink::writeOutbound(const QString& link, const QString& name, OutboundSink& out) {
  // Read in full before the first write, so a refused link leaves the sink untouched.
  const auto f = readFields(link);
  if (!f) return false;
  out.ascii("type", "mieru");
  out.text("name", name);
  out.text("server", f->host);
  out.text("username", f->username);
  out.text("password", f->password);
  out.text("transport", f->transport);
  // Only a lone port without a dash is written as a number. A range, even "443-443", goes into the
  // list as text.
  if (f->ports.size() == 1 && !f->ports[0].contains(QLatin1Char('-'))) {
    out.integer("port", f->ranges[0].first);
  } else {
    out.list("mieru_ports", f->ports);
  }
  if (f->multiplexing) out.text("multiplexing", *f->multiplexing);
  if (f->handshake) out.text("handshake_mode", *f->handshake);
  if (f->pattern) out.text("traffic_pattern", *f->pattern);
  if (f->mtu) out.integer("mtu", *f->mtu);
  return true;
}

// Two valid links that differ only in name, or in how their port list is ordered or divided, get
// the same key. A link that gives no outbound is keyed by its text without the name.
QString MieruLink::connKeyOf(const QString& link) {
  const auto outbound = toOutbound(link, QString());
  if (!outbound) return linkKeyWithoutName(link);

  // nlohmann::json (unlike ordered_json) keeps members sorted by name.
  nlohmann::json key = nlohmann::json::object();
  for (const auto& [member, value] : outbound->items()) {
    // The ports are left out here because they go in below in a normalised form.
    if (member == "name" || member == "mieru_ports") continue;
    key[member] = value;
  }
  if (outbound->contains("mieru_ports")) {
    QList<PortRange> ranges;
    for (const auto& value : (*outbound)["mieru_ports"]) {
      if (auto range = portRange(*json_text::stringOf(value))) ranges.append(*range);
    }
    // Merging in one pass needs the ranges by their first port, so that only the last merged one
    // can touch the next.
    std::sort(ranges.begin(), ranges.end(),
              [](const PortRange& a, const PortRange& b) { return a.first < b.first; });
    QList<PortRange> merged;
    for (const PortRange& range : ranges) {
      // The + 1 also joins neighbours: 2000-2010 and 2011-2020 become 2000-2020, while 2000-2010
      // and 2012 stay apart.
      if (!merged.isEmpty() && range.first <= merged.last().second + 1) {
        // The larger end is kept, since a range may lie inside the one before: 2000-3000 followed
        // by 2100-2200 still ends at 3000.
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
  // Written without line breaks or indentation. Text that is not valid UTF-8 is replaced, where
  // the default handler would throw.
  return QStringLiteral("mierus:") +
         json_text::qstr(key.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<QString> MieruLink::nameOf(const QString& link) {
  const QStringView trimmed = QStringView(link).trimmed();
  const qsizetype hash = trimmed.indexOf(QLatin1Char('#'));
  // A link that ends in a bare "#" has no name there, and the "profile" parameter is tried
  // instead.
  if (hash >= 0 && hash < trimmed.size() - 1) {
    const QStringView fragment = trimmed.sliced(hash + 1);
    if (auto name = percentDecode(fragment)) return name;
    // A fragment that cannot be decoded is still used as written, so the name is not lost.
    return fragment.toString();
  }
  const auto uri = LinkUri::parse(link.trimmed());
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

// Text for display: ports are joined as the link gives them and not checked, for example
// "host:2000-2010,443". An unreadable link gives "?", and an unreadable query counts as having no
// ports.
QString MieruLink::serverOf(const QString& link) {
  const auto uri = parseTrimmed(link);
  if (!uri) return QStringLiteral("?");
  QString host = serverHost(*uri);
  // Brackets keep the colons of an IPv6 address apart from the one before the port.
  if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');
  const QStringList ports = valuesOf(uri->queryItems().value_or(Items{}), QStringLiteral("port"));
  if (ports.isEmpty()) return host;
  return host + QLatin1Char(':') + ports.join(QLatin1Char(','));
}

}  // namespace tarnwick::app
