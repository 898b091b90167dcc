#include "app/nodes/subscription.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/async/current_scheduler.h"
#include "app/async/with_timeout.h"
#include "app/base/diag_log.h"
#include "app/base/json_text.h"
#include "app/base/store.h"
#include "app/net/link_uri.h"
#include "app/net/mieru_link.h"
#include "app/net/share_link.h"
#include "app/nodes/panel_sub_crypto.h"
#include "app/nodes/sub_crypto.h"
#include "app/panel/airport_gateway.h"

namespace tarnwick::app {

using nlohmann::ordered_json;

namespace {

// A list line without the blanks around it, and without byte-order marks
// among them: lists joined from files saved with one carry it at the start
// of a later line.
QStringView trimmedLine(QStringView line) {
  // Nearly every line has a printable ASCII character at both ends.
  const auto plain = [](char16_t c) { return c > ' ' && c < 0x80; };
  if (!line.isEmpty() && plain(line.front().unicode()) && plain(line.back().unicode())) {
    return line;
  }
  auto blank = [](QChar c) { return c.isSpace() || c == QChar(0xFEFF); };
  qsizetype start = 0;
  qsizetype end = line.size();
  while (start < end && blank(line[start])) ++start;
  while (end > start && blank(line[end - 1])) --end;
  return line.sliced(start, end - start);
}

// Four UTF-16 code units from `at` with ASCII capitals lowered, four at a
// time: false when one of them is beyond ASCII. A lane holding "A" to "Z"
// gets its 0x80 bit from the first sum and not from the second.
bool lowerAsciiWord(const char16_t* at, quint64* word) {
  quint64 w;
  std::memcpy(&w, at, sizeof w);
  if (w & 0xff80ff80ff80ff80ULL) return false;
  const quint64 capitals =
      (w + 0x003f003f003f003fULL) & ~(w + 0x0025002500250025ULL) & 0x0080008000800080ULL;
  *word = w | (capitals >> 2);
  return true;
}

// A scheme with its "://" as lowerAsciiWord would read it from a line: the
// words at 0, 4, ... and one ending with the scheme, overlapping the one
// before it where the length is no multiple of four.
struct Scheme {
  const char* text;
  qsizetype length;
  int count = 0;
  qsizetype at[3] = {};
  quint64 words[3] = {};
};

template <qsizetype N>
constexpr Scheme makeScheme(const char (&text)[N]) {
  static_assert(N - 1 >= 4 && N - 1 <= 12);
  Scheme scheme{text, N - 1};
  for (qsizetype at = 0;; at = std::min(at + 4, scheme.length - 4)) {
    quint64 word = 0;
    for (int k = 0; k < 4; ++k) {
      word |= quint64(static_cast<unsigned char>(text[at + k])) << (16 * k);
    }
    scheme.at[scheme.count] = at;
    scheme.words[scheme.count] = word;
    ++scheme.count;
    if (at == scheme.length - 4) return scheme;
  }
}

constexpr Scheme kAnytls = makeScheme("anytls://");
constexpr Scheme kSs = makeScheme("ss://");
constexpr Scheme kTrojan = makeScheme("trojan://");
constexpr Scheme kVless = makeScheme("vless://");
constexpr Scheme kVmess = makeScheme("vmess://");
constexpr Scheme kMierus = makeScheme("mierus://");

// How a line's start matched a scheme.
enum class SchemeMatch {
  none,
  ascii,  // letter for letter, ASCII capitals lowered
  folded  // as Qt folds case, the line holding other characters there
};

// Whether `line` starts with `kScheme` in any letter case: ASCII letters are
// compared directly, and a line with other characters where the scheme
// stands is compared as Qt folds case (which matches "ſ" with "s").
template <const Scheme& kScheme>
SchemeMatch startsWithScheme(QStringView line) {
  if (line.size() < kScheme.length) return SchemeMatch::none;
  const char16_t* chars = line.utf16();
  for (int i = 0; i < kScheme.count; ++i) {
    quint64 word;
    if (!lowerAsciiWord(chars + kScheme.at[i], &word)) {
      return line.startsWith(QLatin1StringView(kScheme.text, kScheme.length), Qt::CaseInsensitive)
                 ? SchemeMatch::folded
                 : SchemeMatch::none;
    }
    if (word != kScheme.words[i]) return SchemeMatch::none;
  }
  return SchemeMatch::ascii;
}

// Whether and how the line starts with one of the schemes we connect with
// and "://", in any letter case; `mieru` tells whether that scheme is the
// mieru one, and means nothing when there is no match.
SchemeMatch supportedScheme(QStringView line, bool* mieru) {
  if (line.isEmpty()) return SchemeMatch::none;
  const char16_t first = line[0].unicode();
  if (first >= 0x80) {
    // Only Qt's case folding can match it with a scheme.
    for (const Scheme* scheme : {&kAnytls, &kSs, &kTrojan, &kVless, &kVmess, &kMierus}) {
      if (line.startsWith(QLatin1StringView(scheme->text, scheme->length), Qt::CaseInsensitive)) {
        *mieru = scheme == &kMierus;
        return SchemeMatch::folded;
      }
    }
    return SchemeMatch::none;
  }
  // An ASCII first character rules out every scheme but those opening with
  // its letter.
  *mieru = false;
  switch (first | 0x20) {
    case 'a':
      return startsWithScheme<kAnytls>(line);
    case 's':
      return startsWithScheme<kSs>(line);
    case 't':
      return startsWithScheme<kTrojan>(line);
    case 'v':
      if (const SchemeMatch match = startsWithScheme<kVless>(line); match != SchemeMatch::none) {
        return match;
      }
      return startsWithScheme<kVmess>(line);
    case 'm':
      *mieru = true;
      return startsWithScheme<kMierus>(line);
    default:
      return SchemeMatch::none;
  }
}

bool hasSupportedScheme(QStringView line) {
  bool mieru = false;
  return supportedScheme(line, &mieru) != SchemeMatch::none;
}

// Lists run to many thousands of lines: where the processor allows, the
// scans below look at sixteen characters at a time. The marks they look for
// ("\r", "\n", "#") are all at or below "#", so one unsigned comparison
// per character finds every candidate, and the few other characters that
// low (blanks, "!", the quotation mark) are passed over one by one.
#if defined(__SSE2__)
// One bit for each of the sixteen characters from `at` at or below `top`.
unsigned lowMask(const char16_t* at, __m128i top) {
  const __m128i zero = _mm_setzero_si128();
  const auto low = [&](const __m128i v) { return _mm_cmpeq_epi16(_mm_subs_epu16(v, top), zero); };
  const __m128i a = low(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
  const __m128i b = low(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 8)));
  // Each match is -1 in its lane, and packs to one byte of -1.
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
}
#endif

bool isBreak(char16_t c) { return c == u'\r' || c == u'\n'; }

// The first character from `from` on that is a line break, or also "#"
// when `hashToo`; the end of the body when there is none.
qsizetype nextMark(QStringView body, qsizetype from, bool hashToo) {
  const char16_t* chars = body.utf16();
  const qsizetype size = body.size();
  const auto isMark = [hashToo](char16_t c) { return isBreak(c) || (hashToo && c == u'#'); };
  qsizetype i = from;
#if defined(__SSE2__)
  const __m128i top = _mm_set1_epi16(static_cast<short>(hashToo ? u'#' : u'\r'));
  for (; i + 16 <= size; i += 16) {
    for (unsigned mask = lowMask(chars + i, top); mask != 0; mask &= mask - 1) {
      const qsizetype at = i + std::countr_zero(mask);
      if (isMark(chars[at])) return at;
    }
  }
#endif
  while (i < size && !isMark(chars[i])) ++i;
  return i;
}

// Where the line starting at `from` ends: its first "\r" or "\n", else the
// end of the body.
qsizetype lineEnd(QStringView body, qsizetype from) { return nextMark(body, from, false); }

// lineEnd, and where the line's first "#" stands (-1 when it has none): a
// link's name follows it, and the scan for the line's end finds it too.
qsizetype lineEndAndHash(QStringView body, qsizetype from, qsizetype* hash) {
  const qsizetype mark = nextMark(body, from, true);
  if (mark < body.size() && body.utf16()[mark] == u'#') {
    *hash = mark;
    return lineEnd(body, mark + 1);
  }
  *hash = -1;
  return mark;
}

// A node whose name is its link's own fragment, decoded, written to `node`:
// both texts stand in one block (the name, a terminating zero, then the
// link), so a list of thousands allocates once per server. Each is an
// ordinary string sharing the block, and a change to either copies it
// first. False, and `node` untouched, where the name comes from elsewhere.
bool nodeInOneBlock(QStringView line, qsizetype hash, bool mieru, ProxyNode* node) {
  if (hash < 0 || hash >= line.size() - 1) return false;
  const qsizetype room = line.size() - hash - 1;
  QString name(room + 1 + line.size(), Qt::Uninitialized);
  char16_t* const chars = reinterpret_cast<char16_t*>(name.data());
  const qsizetype nameLength = ShareLink::fragmentNameInto(line, hash, mieru, chars);
  if (nameLength < 0) return false;
  chars[nameLength] = u'\0';
  char16_t* const link = chars + nameLength + 1;
  std::memcpy(link, line.utf16(), static_cast<std::size_t>(line.size()) * sizeof(char16_t));
  // The block ends in a zero of its own; a shorter name leaves room after
  // the link for one more.
  link[line.size()] = u'\0';
  QString::DataPointer linkData = name.data_ptr();
  linkData.ptr = link;
  linkData.size = line.size();
  name.data_ptr().size = nameLength;
  node->name = std::move(name);
  node->link = QString(std::move(linkData));
  return true;
}

// The first line of the body, up to its first line break.
QStringView firstLine(QStringView body) { return body.first(lineEnd(body, 0)); }

}  // namespace

QList<ProxyNode> Subscription::parse(const QString& text, const SubscriptionLog& log) {
  // Blanks around the body (a last line break, say) are passed over in
  // place, without a copy of the body.
  const QStringView trimmed = QStringView(text).trimmed();
  // A body that opens with a share link is no Base64 (":" is not in its
  // alphabet), so the decode is not even tried.
  const std::optional<QString> decoded = hasSupportedScheme(trimmedLine(firstLine(trimmed)))
                                             ? std::nullopt
                                             : ShareLink::tryBase64(trimmed);
  const QStringView all = decoded ? QStringView(*decoded) : trimmed;
  QList<ProxyNode> nodes;
  qsizetype start = 0;
  while (start < all.size()) {
    qsizetype hash = -1;
    const qsizetype end = lineEndAndHash(all, start, &hash);
    const QStringView view = trimmedLine(all.sliced(start, end - start));
    start = end + 1;
    // Lists end their lines in CR LF: the empty line between the two would
    // hold nothing.
    if (end + 1 < all.size() && all.utf16()[end] == u'\r' && all.utf16()[end + 1] == u'\n') {
      ++start;
    }
    bool mieruScheme = false;
    const SchemeMatch match = supportedScheme(view, &mieruScheme);
    if (match == SchemeMatch::none) continue;
    // A "#" is no blank, so it lies within the trimmed line.
    if (hash >= 0) hash -= view.utf16() - all.utf16();
    // A line opening with "mierus://" in ASCII letters is a mieru link;
    // where case folding matched the scheme, or a character beyond ASCII
    // opens the line, MieruLink's own reading decides (it lowers letters
    // one by one instead of folding them).
    const char16_t first = view[0].unicode();
    const bool mieru = (mieruScheme && match == SchemeMatch::ascii) ||
                       ((first >= 0x80 || first == 'm' || first == 'M') &&
                        match == SchemeMatch::folded && MieruLink::isMieru(view.toString()));
    ProxyNode node;
    const bool named = nodeInOneBlock(view, hash, mieru, &node);
    if (!named) node.link = view.toString();
    if (mieru && !MieruLink::isValid(node.link)) {
      if (log) log(QStringLiteral("订阅: 跳过一条格式不对的 mieru 线路"));
      continue;
    }
    if (!named) node.name = ShareLink::nameOfTrimmed(node.link, hash, mieru);
    nodes.append(std::move(node));
  }
  return nodes;
}

QString Subscription::bustedUrl(const QString& url, qint64 nowMs) {
  const int hash = url.indexOf(QLatin1Char('#'));
  const QString base = hash >= 0 ? url.left(hash) : url;
  const QString fragment = hash >= 0 ? url.mid(hash) : QString();
  const QChar joiner = base.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
  return base + joiner + QStringLiteral("_=") + QString::number(nowMs) + fragment;
}

// ---- Download ----

namespace {

using namespace std::chrono_literals;

constexpr auto kDownloadLimit = 12s;

const QString kEpochMoved = QStringLiteral("订阅更新途中账号变了，这次作废");

void log(const QString& line) { DiagLog::add(line); }

// The body is a web page: its first character after white space is "<".
bool startsWithTag(const QString& body) {
  for (QChar c : body) {
    if (!c.isSpace()) return c == QLatin1Char('<');
  }
  return false;
}

bool isWebAddress(const QString& url) {
  const auto uri = LinkUri::parse(url);
  if (!uri || uri->host.isEmpty()) return false;
  const QString scheme = uri->scheme.toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

HttpHeaders downloadHeaders(const std::optional<QString>& iv,
                            const std::optional<qint64>& keyVersion) {
  HttpHeaders headers;
  headers.emplace_back(QStringLiteral("Accept"), QStringLiteral("*/*"));
  headers.emplace_back(QStringLiteral("Cache-Control"), QStringLiteral("no-cache"));
  headers.emplace_back(QStringLiteral("Pragma"), QStringLiteral("no-cache"));
  if (iv) headers.emplace_back(QStringLiteral("X-IV"), *iv);
  if (keyVersion)
    headers.emplace_back(QStringLiteral("X-Key-Version"), QString::number(*keyVersion));
  return headers;
}

QString busted(const QString& url) { return Subscription::bustedUrl(url, scheduler().wallMs()); }

QString nodeCount(const QList<ProxyNode>& nodes) { return QString::number(nodes.size()); }

// One download of panel mode; what fetchV1 keeps of each.
struct PanelReply {
  std::optional<RobustReply> reply;
  std::optional<QString> iv;  // sent with this request
};

// fetchV1's state and steps.
class PanelDownload {
 public:
  PanelDownload(QString url, std::optional<SubKey> key, std::optional<SubKeyFailure> failure,
                bool bustCache, qint64 epoch)
      : url_(std::move(url)),
        host_(ShareLink::urlHost(url_)),
        key_(std::move(key)),
        failure_(std::move(failure)),
        bustCache_(bustCache),
        epoch_(epoch) {}

  QCoro::Task<QList<ProxyNode>> run();

 private:
  void checkEpoch() const {
    if (Store::accountEpoch() != epoch_) throw SubscriptionError(kEpochMoved);
  }
  [[noreturn]] void locked(SubCryptoReason reason) const {
    log(QStringLiteral("订阅: ") + host_ + QStringLiteral(" 加密订阅处理失败(") + nameOf(reason) +
        QLatin1Char(')'));
    throw LockedSubscription(true, reason);
  }
  SubCryptoReason failureReason() const {
    return failure_ ? failure_->reason() : SubCryptoReason::keyUnavailable;
  }
  QCoro::Task<PanelReply> request(bool withBuster);
  // Renews the key once; ends the download when that fails.
  QCoro::Task<> refresh();
  // The nodes of decrypted bytes whose digest matched.
  QList<ProxyNode> open(const QByteArray& plain) const;
  // The plain bytes when the held key opens `body` and the digest matches.
  std::optional<QByteArray> decrypt(const QString& body, const QString& iv,
                                    const QString& sha) const;

  const QString url_;
  const QString host_;
  std::optional<SubKey> key_;
  std::optional<SubKeyFailure> failure_;
  const bool bustCache_;
  const qint64 epoch_;
  int requests_ = 0;
  bool refreshed_ = false;
};

QCoro::Task<PanelReply> PanelDownload::request(bool withBuster) {
  PanelReply out;
  if (key_) out.iv = PanelSubCrypto::newIv();
  const std::optional<qint64> version = key_ ? std::optional<qint64>(key_->version) : std::nullopt;
  const int engine = requests_;
  ++requests_;
  // Computed before the wait: GCC 12 mishandles a conditional temporary
  // inside a co_await expression.
  const QString target = withBuster ? busted(url_) : url_;
  out.reply = co_await Subscription::get(target, out.iv, version, engine);
  checkEpoch();
  co_return out;
}

QCoro::Task<> PanelDownload::refresh() {
  refreshed_ = true;
  std::optional<SubKeyFailure> failed;
  try {
    key_ = co_await SubscriptionKeys::obtain(epoch_, url_, true);
  } catch (const SubKeyFailure& f) {
    failed = f;
  }
  if (!failed) co_return;
  if (failed->kind() == SubKeyFailureKind::cancelled) throw SubscriptionError(kEpochMoved);
  log(QStringLiteral("订阅: 换钥匙失败(") + nameOf(failed->kind()) + QLatin1Char(')'));
  locked(failed->reason());
}

std::optional<QByteArray> PanelDownload::decrypt(const QString& body, const QString& iv,
                                                 const QString& sha) const {
  const auto plain = PanelSubCrypto::decryptV1(body, iv, key_->key);
  if (!plain || PanelSubCrypto::sha16OfBytes(*plain) != sha) return std::nullopt;
  return plain;
}

QList<ProxyNode> PanelDownload::open(const QByteArray& plain) const {
  const auto text = json_text::strictUtf8(plain);
  if (!text) locked(SubCryptoReason::decryptFailed);
  QList<ProxyNode> nodes = Subscription::parse(*text, log);
  log(QStringLiteral("订阅: 已解密(每人一把的钥匙,第 ") + QString::number(key_->version) +
      QStringLiteral(" 版,摘要已核对),") + nodeCount(nodes) + QStringLiteral(" 个节点 ← ") + host_);
  if (nodes.isEmpty()) throw EmptySubscription();
  return nodes;
}

QCoro::Task<QList<ProxyNode>> PanelDownload::run() {
  static const QRegularExpression shaRule(QStringLiteral("^[0-9a-f]{16}\\z"));
  static const QRegularExpression versionRule(QStringLiteral("^[1-9][0-9]{0,9}\\z"));
  for (;;) {
    checkEpoch();
    if (requests_ >= 2) locked(SubCryptoReason::decryptFailed);
    PanelReply got = co_await request(requests_ > 0 || bustCache_);
    if (requests_ == 1 && bustCache_ && key_ && got.reply && got.reply->status != 403 &&
        !got.reply->headers.contains(QStringLiteral("x-encrypted")) &&
        (got.reply->status != 200 || startsWithTag(got.reply->body))) {
      log(QStringLiteral("订阅: 带破缓存参数没拿到,改用原地址再试一次"));
      got = co_await request(false);
    }

    if (!got.reply) {
      if (!key_ || requests_ >= 2) {
        throw SubscriptionError(QStringLiteral("订阅拉取失败（连不上或空响应）← ") + host_);
      }
      log(QStringLiteral("订阅: 第 ") + QString::number(requests_) +
          QStringLiteral(" 次没下到东西,换新 IV 再下一次"));
      continue;
    }
    const RobustReply& reply = *got.reply;
    if (reply.status != 200) {
      if (!key_ && reply.status == 403) locked(failureReason());
      throw SubscriptionError(QStringLiteral("订阅拉取失败（状态 ") +
                              QString::number(reply.status) + QStringLiteral("）← ") + host_);
    }

    const auto encrypted = reply.headers.constFind(QStringLiteral("x-encrypted"));
    if (encrypted == reply.headers.constEnd()) {
      const QList<ProxyNode> nodes = Subscription::parse(reply.body, log);
      if (!nodes.isEmpty()) {
        log(QStringLiteral("订阅: 拉到 ") + nodeCount(nodes) + QStringLiteral(" 个节点(明文)← ") +
            host_);
        co_return nodes;
      }
      if (key_ && PanelSubCrypto::hasCipherShape(reply.body)) {
        locked(SubCryptoReason::encryptionLost);
      }
      if (startsWithTag(reply.body)) {
        throw SubscriptionError(
            QStringLiteral("订阅拉取失败（返回的是网页不是订阅，可能被拦截）← ") + host_);
      }
      log(QStringLiteral("订阅: ") + host_ +
          QStringLiteral(" 回 200 但无节点(套餐到期/流量用尽?)"));
      throw EmptySubscription();
    }
    if (*encrypted != QStringLiteral("1")) locked(SubCryptoReason::encryptionLost);
    if (!key_) locked(failureReason());

    const QString sha = reply.headers.value(QStringLiteral("x-content-sha"));
    const QString versionText = reply.headers.value(QStringLiteral("x-key-version"));
    if (!shaRule.match(sha).hasMatch()) locked(SubCryptoReason::encryptionLost);
    if (!versionRule.match(versionText).hasMatch() || versionText.toLongLong() > 2147483647) {
      locked(SubCryptoReason::encryptionLost);
    }
    const qint64 version = versionText.toLongLong();

    if (version == key_->version) {
      if (const auto plain = decrypt(reply.body, *got.iv, sha)) co_return open(*plain);
      log(QStringLiteral("订阅: 用第 ") + QString::number(version) +
          QStringLiteral(" 版钥匙解不开(或摘要对不上)"));
      if (refreshed_) locked(SubCryptoReason::decryptFailed);
      co_await refresh();
      continue;
    }

    log(QStringLiteral("订阅: 回执是第 ") + QString::number(version) +
        QStringLiteral(" 版钥匙,手里是第 ") + QString::number(key_->version) +
        QStringLiteral(" 版,换一次钥匙"));
    if (refreshed_) locked(SubCryptoReason::decryptFailed);
    co_await refresh();
    if (key_->version == version) {
      if (const auto plain = decrypt(reply.body, *got.iv, sha)) co_return open(*plain);
    }
    log(QStringLiteral("订阅: 换来的第 ") + QString::number(key_->version) +
        QStringLiteral(" 版钥匙解不开这一份,用新 IV 重下一次"));
  }
}

QCoro::Task<QList<ProxyNode>> fetchPlain(QString url, bool bustCache) {
  const QString host = ShareLink::urlHost(url);
  const QString first = bustCache ? busted(url) : url;  // outside the co_await, as above
  std::optional<RobustReply> reply = co_await Subscription::get(first, std::nullopt);
  if (bustCache && reply && (reply->status != 200 || startsWithTag(reply->body))) {
    log(QStringLiteral("订阅: 带破缓存参数没拿到,改用原地址再试一次"));
    reply = co_await Subscription::get(url, std::nullopt);
  }
  if (!reply) {
    throw SubscriptionError(QStringLiteral("订阅拉取失败(连不上或空响应) ← ") + host);
  }
  if (reply->status != 200) {
    throw SubscriptionError(QStringLiteral("订阅拉取失败(状态 ") + QString::number(reply->status) +
                            QStringLiteral(") ← ") + host);
  }
  const LockedSubscription locked(false, std::nullopt);
  const QString lockedLine = QStringLiteral("订阅: ") + host +
                             QStringLiteral(" 回的是加密订阅,解不开(") + locked.text() +
                             QLatin1Char(')');
  if (reply->headers.value(QStringLiteral("x-encrypted")) == QStringLiteral("1")) {
    log(lockedLine);
    throw locked;
  }

  QString text = reply->body;
  bool opened = false;
  if (const QString token = SubCrypto::tokenOf(url); !token.isEmpty()) {
    if (auto plain = SubCrypto::tryDecrypt(reply->body, token)) {
      log(QStringLiteral("订阅: 已解密"));
      text = *plain;
      opened = true;
    }
  }
  const QList<ProxyNode> nodes = Subscription::parse(text, log);
  if (!nodes.isEmpty()) {
    log(QStringLiteral("订阅: 拉到 ") + nodeCount(nodes) + QStringLiteral(" 个节点 ← ") + host +
        QStringLiteral("(后台设的地址)"));
    co_return nodes;
  }
  if (startsWithTag(reply->body)) {
    log(QStringLiteral("订阅: ") + host + QStringLiteral(" 回的是 HTML,换下一个地址"));
    throw SubscriptionError(QStringLiteral("订阅拉取失败(返回的是网页不是订阅(可能被拦截)) ← ") +
                            host);
  }
  if (!opened && PanelSubCrypto::looksEncrypted(reply->body)) {
    log(lockedLine);
    throw locked;
  }
  log(QStringLiteral("订阅: ") + host + QStringLiteral(" 回 200 但无节点(套餐到期/流量用尽?)"));
  throw EmptySubscription();
}

QCoro::Task<std::optional<RobustReply>> download(QString url, HttpHeaders headers,
                                                 std::optional<int> engine) {
  RobustOptions options;
  options.stopOnHttpError = true;
  options.singleEngine = engine;
  options.maxBodyBytes = Subscription::kMaxBodyBytes;
  co_return co_await robustRequestReply(url, headers, std::move(options));
}

// The addresses to download from: the panel gateway's for the account's
// subscription, the typed URL in plain mode.
QStringList candidatesFor(const QString& url, bool airport) {
  if (airport) return AirportGateway::instance().subscribeCandidates(url);
  return QStringList{url.trimmed()};
}

}  // namespace

SubscriptionError::SubscriptionError(QString text)
    : std::runtime_error(text.toStdString()), text_(std::move(text)) {}

LockedSubscription::LockedSubscription(bool keyed, std::optional<SubCryptoReason> reason)
    : keyed_(keyed), reason_(reason), what_(text().toStdString()) {}

QString LockedSubscription::text() const {
  if (reason_) return QStringLiteral("订阅加密：") + nameOf(*reason_);
  if (keyed_) return QStringLiteral("订阅是加密的，但解密钥匙对不上");
  return QStringLiteral("订阅是加密的，这个安装包没带解密钥匙");
}

QString EmptySubscription::text() { return QStringLiteral("订阅里没有可用节点"); }

const char* EmptySubscription::what() const noexcept {
  static const std::string text = EmptySubscription::text().toStdString();
  return text.c_str();
}

QCoro::Task<std::optional<RobustReply>> Subscription::get(QString url, std::optional<QString> iv,
                                                          std::optional<qint64> keyVersion,
                                                          std::optional<int> engine) {
  // Qt would also open file: and qrc: addresses; a subscription is only
  // ever fetched from the web.
  if (!isWebAddress(url)) co_return std::nullopt;
  HttpHeaders headers = downloadHeaders(iv, keyVersion);
  auto reply = co_await withTimeout(download(url, std::move(headers), engine), kDownloadLimit);
  if (!reply || !*reply) co_return std::nullopt;
  co_return **reply;
}

QCoro::Task<QList<ProxyNode>> Subscription::fetch(QString url, bool airport, bool bustCache) {
  const QStringList candidates = candidatesFor(url, airport);
  if (candidates.isEmpty() || candidates.first().isEmpty()) {
    throw SubscriptionError(QStringLiteral("订阅地址为空"));
  }
  const QString trimmed = candidates.first();
  if (!airport) co_return co_await fetchPlain(trimmed, bustCache);

  const qint64 epoch = Store::accountEpoch();
  std::optional<SubKey> key;
  std::optional<SubKeyFailure> failure;
  try {
    key = co_await SubscriptionKeys::obtain(epoch, trimmed);
  } catch (const SubKeyFailure& f) {
    if (f.kind() == SubKeyFailureKind::cancelled) throw SubscriptionError(kEpochMoved);
    failure = f;
  }
  co_return co_await fetchV1(trimmed, std::move(key), std::move(failure), bustCache, epoch);
}

QCoro::Task<QList<ProxyNode>> Subscription::fetchV1(QString url, std::optional<SubKey> key,
                                                    std::optional<SubKeyFailure> failure,
                                                    bool bustCache, qint64 epoch) {
  PanelDownload run(std::move(url), std::move(key), std::move(failure), bustCache, epoch);
  co_return co_await run.run();
}

}  // namespace tarnwick::app
