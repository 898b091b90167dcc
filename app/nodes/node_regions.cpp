#include "app/nodes/node_regions.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string_view>

#include "app/async/current_scheduler.h"
#include "app/base/json_text.h"
#include "app/nodes/kernel_config.h"
#include "app/nodes/region_table.h"
#include "app/net/share_link.h"

namespace tarnwick::app {
namespace {

using nlohmann::ordered_json;

// Regional-indicator symbols U+1F1E6..U+1F1FF are one surrogate pair each in
// UTF-16: U+D83C followed by U+DDE6..U+DDFF.
constexpr char16_t kIndicatorHigh = 0xD83C;
constexpr char16_t kIndicatorLowFirst = 0xDDE6;
constexpr char16_t kIndicatorLowLast = 0xDDFF;

// The letter of the regional indicator at `i` ('A' for U+1F1E6), or none.
std::optional<QChar> indicatorAt(const QString& text, qsizetype i) {
  if (i < 0 || i + 1 >= text.size() || text[i].unicode() != kIndicatorHigh) return std::nullopt;
  const char16_t low = text[i + 1].unicode();
  if (low < kIndicatorLowFirst || low > kIndicatorLowLast) return std::nullopt;
  return QChar(u'A' + (low - kIndicatorLowFirst));
}

// The two letters of a flag whose first indicator is at `i`, or "".
QString flagCodeAt(const QString& text, qsizetype i) {
  const auto first = indicatorAt(text, i);
  const auto second = first ? indicatorAt(text, i + 2) : std::nullopt;
  return second ? QString(*first) + *second : QString();
}

// The US Minor Outlying Islands flag stands for US servers in practice.
QString normaliseFlagCode(const QString& code) {
  return code == QStringLiteral("UM") ? QStringLiteral("US") : code;
}

QString firstFlagAnywhere(const QString& name) {
  for (qsizetype i = 0; i + 3 < name.size(); ++i) {
    const QString code = flagCodeAt(name, i);
    if (!code.isEmpty()) return code;
  }
  return QString();
}

const QSet<QString>& latinKeys() {
  static const QSet<QString> keys = [] {
    QSet<QString> set;
    for (const RegionKeyword& keyword : RegionTable::latinKeywords()) set.insert(keyword.word);
    return set;
  }();
  return keys;
}

const QHash<QString, QString>& latinCodes() {
  static const QHash<QString, QString> codes = [] {
    QHash<QString, QString> map;
    for (const RegionKeyword& keyword : RegionTable::latinKeywords())
      map.insert(keyword.word, keyword.code);
    return map;
  }();
  return codes;
}

// "jp2.example" style labels: letters, optionally digits, letters a place code.
bool isRegionLabel(const QString& label) {
  static const QRegularExpression shape(QStringLiteral("^([A-Za-z]+)[0-9]*\\z"));
  const auto match = shape.match(label);
  return match.hasMatch() && latinKeys().contains(match.captured(1).toUpper());
}

bool isAllLowerAscii(const QString& label) {
  if (label.isEmpty()) return false;
  for (const QChar c : label) {
    if (c < QLatin1Char('a') || c > QLatin1Char('z')) return false;
  }
  return true;
}

// Tells a provider's web address ("xx-cloud.com", "https://a.b/c") from name
// parts that only look like one ("Node.HK", "jp.tokyo").
bool isWebAddressMatch(const QString& match) {
  if (match.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) ||
      match.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive)) {
    return true;
  }
  static const QRegularExpression hostEnd(QStringLiteral("[:/?#]"));
  const qsizetype end = match.indexOf(hostEnd);
  const QString host = end >= 0 ? match.left(end) : match;
  const QStringList labels = host.split(QLatin1Char('.'));
  if (labels.size() < 2) return false;
  const QString& tld = labels.last();
  const QString& before = labels[labels.size() - 2];
  const QString lowerTld = tld.toLower();
  if (RegionTable::strongTlds().contains(lowerTld)) return true;
  if (RegionTable::secondTlds().contains(tld)) return true;
  if (RegionTable::weakTlds().contains(lowerTld)) {
    if (tld == tld.toUpper() && !isAllLowerAscii(before)) return false;
  } else if (host != host.toLower()) {
    return false;
  }
  return !isRegionLabel(before);
}

QString removeAddressesAndHandles(const QString& text) {
  static const QRegularExpression address(
      QStringLiteral(
          "(?:https?://)?(?:[a-z0-9-]+\\.)+[a-z]{2,}(?![a-z0-9-])(?::\\d+)?(?:[/?#]\\S*)?"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression handle(
      QStringLiteral("(?<![A-Za-z0-9_])@[A-Za-z][A-Za-z0-9_]{4,31}(?![A-Za-z0-9_])"));

  // Every address holds a dot and every handle an at sign: most names
  // hold neither and skip both searches.
  const bool dotted = text.contains(QLatin1Char('.'));
  const bool at = text.contains(QLatin1Char('@'));
  if (!dotted && !at) return text;
  QString out;
  qsizetype last = 0;
  if (dotted) {
    for (auto it = address.globalMatch(text); it.hasNext();) {
      const auto match = it.next();
      if (!isWebAddressMatch(match.captured())) continue;
      out += QStringView(text).mid(last, match.capturedStart() - last);
      out += QLatin1Char(' ');
      last = match.capturedEnd();
    }
  }
  out += QStringView(text).mid(last);
  return at ? out.replace(handle, QStringLiteral(" ")) : out;
}

QString separatorsToSpaces(QString text) {
  // The ASCII separators as a table: every character of every name is
  // looked up.
  static constexpr std::string_view kAscii = "-_/\\|.,:;!?()[]{}<>+*~@#\"'";
  static const std::array<bool, 128> ascii = [] {
    std::array<bool, 128> table{};
    for (const char c : kAscii) table[static_cast<unsigned char>(c)] = true;
    return table;
  }();
  for (QChar& c : text) {
    const char16_t u = c.unicode();
    if (u < 128 ? ascii[u] : (u == 0x00B7 || u == 0x2022)) c = QLatin1Char(' ');
  }
  return text;
}

void blankRange(QString& text, qsizetype start, qsizetype length) {
  for (qsizetype i = start; i < start + length; ++i) text[i] = QLatin1Char(' ');
}

// Carrier names say who runs the line, not where it lands; blanking keeps
// positions so both texts can be compared place by place.
QString blankCarriers(const QString& upper) {
  static const QRegularExpression taiwanCarrier(
      QStringLiteral("(?<![A-Za-z0-9])(?:HINET|CHT)(?![A-Za-z])"));
  QString out = upper;
  // Most names hold none of the characters a carrier name starts with.
  static const QString firsts = [] {
    QString chars;
    for (const QString& carrier : RegionTable::carrierNames()) {
      if (!chars.contains(carrier.front())) chars.append(carrier.front());
    }
    return chars;
  }();
  if (std::any_of(upper.cbegin(), upper.cend(), [](QChar c) { return firsts.contains(c); })) {
    for (const QString& carrier : RegionTable::carrierNames()) {
      for (qsizetype at = out.indexOf(carrier); at >= 0;
           at = out.indexOf(carrier, at + carrier.size())) {
        blankRange(out, at, carrier.size());
      }
    }
  }
  if (!out.contains(QStringLiteral("HINET")) && !out.contains(QStringLiteral("CHT"))) return out;
  for (auto it = taiwanCarrier.globalMatch(QString(out)); it.hasNext();) {
    const auto match = it.next();
    blankRange(out, match.capturedStart(), match.capturedLength());
  }
  return out;
}

struct Candidate {
  QString code;
  QString word;
  qsizetype start = 0;
  qsizetype end = 0;
  qsizetype length() const { return end - start; }
};

// The Chinese place words by their first character, in table order: a text
// is read once, looking up each character, instead of once per word.
const QHash<QChar, QList<const RegionKeyword*>>& chineseByFirstChar() {
  static const QHash<QChar, QList<const RegionKeyword*>> index = [] {
    QHash<QChar, QList<const RegionKeyword*>> byFirst;
    for (const RegionKeyword& keyword : RegionTable::chineseKeywords()) {
      if (!keyword.word.isEmpty()) byFirst[keyword.word.front()].append(&keyword);
    }
    return byFirst;
  }();
  return index;
}

// The Latin place words by their first letter, longest first within each
// letter, so that HONG KONG wins over HK and SINGAPORE over SIN: a text is
// read once, trying at each word start only the words of its letter.
const QHash<QChar, QStringList>& latinByFirstChar() {
  static const QHash<QChar, QStringList> index = [] {
    QStringList words;
    for (const RegionKeyword& keyword : RegionTable::latinKeywords()) words.append(keyword.word);
    std::stable_sort(words.begin(), words.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QHash<QChar, QStringList> byFirst;
    for (const QString& word : words) {
      if (!word.isEmpty()) byFirst[word.front()].append(word);
    }
    return byFirst;
  }();
  return index;
}

bool isAsciiLetter(QChar c) {
  return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
         (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

bool isAsciiLetterOrDigit(QChar c) {
  return isAsciiLetter(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// Calls `found` (word, start) for each Latin place word of `text` from left
// to right: a word counts where no letter or digit comes before it and no
// letter after it; at each place the longest such word wins, and the scan
// goes on after it.
template <typename Found>
void forEachLatinWord(const QString& text, Found found) {
  const auto& index = latinByFirstChar();
  const qsizetype n = text.size();
  for (qsizetype at = 0; at < n;) {
    const auto words = index.constFind(text[at]);
    if (words == index.cend() || (at > 0 && isAsciiLetterOrDigit(text[at - 1]))) {
      ++at;
      continue;
    }
    const QStringView rest = QStringView(text).mid(at);
    const QString* word = nullptr;
    for (const QString& w : *words) {
      const qsizetype end = at + w.size();
      if (rest.startsWith(w) && (end == n || !isAsciiLetter(text[end]))) {
        word = &w;
        break;
      }
    }
    if (word == nullptr) {
      ++at;
      continue;
    }
    found(*word, at);
    at += word->size();
  }
}

bool followedBy(const QString& text, qsizetype pos, std::initializer_list<const char16_t*> words) {
  while (pos < text.size() && text[pos].isSpace()) ++pos;
  const QStringView rest = QStringView(text).mid(pos);
  for (const char16_t* word : words) {
    if (rest.startsWith(QStringView(word))) return true;
  }
  return false;
}

bool isRelay(const QString& text, const Candidate& c) {
  if (followedBy(text, c.end, {u"中转", u"中轉", u"入口"})) return true;
  return c.start > 0 && (text[c.start - 1] == QChar(u'经') || text[c.start - 1] == QChar(u'經'));
}

// The region of the place word that names where the line lands: marked
// landings first, relay entries only when nothing else is named, and of what
// is left the rightmost (then the longest) word.
QString pickRegion(const QString& text, const QString* mixed) {
  QList<Candidate> all;
  const auto& chinese = chineseByFirstChar();
  for (qsizetype at = 0; at < text.size(); ++at) {
    const auto words = chinese.constFind(text[at]);
    if (words == chinese.cend()) continue;
    const QStringView rest = QStringView(text).mid(at);
    for (const RegionKeyword* keyword : *words) {
      if (rest.startsWith(keyword->word)) {
        all.append({keyword->code, keyword->word, at, at + keyword->word.size()});
      }
    }
  }
  forEachLatinWord(text, [&](const QString& word, qsizetype at) {
    // "sin" is a common word; only the airport code in capitals counts.
    if (word == QStringLiteral("SIN") &&
        (mixed == nullptr || QStringView(*mixed).mid(at, 3) != word)) {
      return;
    }
    all.append({latinCodes().value(word), word, at, at + word.size()});
  });
  if (all.isEmpty()) return QString();

  QList<Candidate> candidates;
  for (const Candidate& c : all) {
    const bool inside = std::any_of(all.cbegin(), all.cend(), [&](const Candidate& other) {
      return other.length() > c.length() && other.start <= c.start && other.end >= c.end;
    });
    if (!inside) candidates.append(c);
  }

  QList<Candidate> kept;
  for (const Candidate& c : candidates) {
    if (followedBy(text, c.end, {u"落地"})) kept.append(c);
  }
  if (kept.isEmpty()) {
    QList<Candidate> direct;
    for (const Candidate& c : candidates) {
      if (!isRelay(text, c)) direct.append(c);
    }
    const bool onlyMainlandCities = std::all_of(
        direct.cbegin(), direct.cend(),
        [](const Candidate& c) { return RegionTable::mainlandCities().contains(c.word); });
    // A mainland city alone says where the relay starts, not where it lands.
    kept = direct.isEmpty() || onlyMainlandCities ? candidates : direct;
  }

  const Candidate* best = nullptr;
  for (const Candidate& c : kept) {
    if (best == nullptr || c.end > best->end ||
        (c.end == best->end && c.length() > best->length())) {
      best = &c;
    }
  }
  return best->code;
}

// The name memo forgets everything once it holds more than its limit: at
// least kMemoLimit texts, and room for the longest node list seen plus
// kMemoLimit / 4 other texts, so that a list worked out again (a refreshed
// subscription with the same names) reads every name from the memo.
constexpr qsizetype kMemoLimit = 4000;
qsizetype& memoLimit() {
  static qsizetype limit = kMemoLimit;
  return limit;
}
void fitMemoTo(qsizetype names) { memoLimit() = std::max(memoLimit(), names + kMemoLimit / 4); }

// The endpoint of a share link as the core would dial it: its outbound
// without the name, keys sorted; none when it has no usable address.
std::optional<QString> endpointKeyOf(const QString& link) {
  ordered_json outbound;
  try {
    outbound = KernelConfig::outboundFor(link, QString());
  } catch (const KernelConfigError&) {
    return std::nullopt;
  }
  if (!outbound.is_object()) return std::nullopt;
  const auto server = outbound.find("server");
  if (server == outbound.end() || !server->is_string() || server->get<std::string>().empty()) {
    return std::nullopt;
  }
  const auto port = outbound.find("port");
  const bool hasPort = port != outbound.end() && port->is_number() && port->get<double>() >= 1;
  const auto ports = outbound.find("mieru_ports");
  const bool hasPortList = ports != outbound.end() && ports->is_array() && !ports->empty();
  if (!hasPort && !hasPortList) return std::nullopt;
  outbound.erase("name");
  return json_text::compact(ShareLink::sortDeep(outbound));
}

}  // namespace

QString flagOf(const QString& text) {
  return flagCodeAt(text, 0).isEmpty() ? QString() : text.left(4);
}

QString nameWithoutFlag(const QString& name) {
  return flagOf(name).isEmpty() ? name : name.mid(4).trimmed();
}

bool hasFlag(const QString& code) { return RegionTable::flagCodeSet().contains(code.toUpper()); }

QString flagAssetOf(const QString& code) {
  return QStringLiteral("assets/flags/") + code.toLower() + QStringLiteral(".png");
}

QString regionCodeOf(const QString& name) {
  const QString leading = flagCodeAt(name, 0);
  if (!leading.isEmpty()) {
    const QString code = normaliseFlagCode(leading);
    if (code == QStringLiteral("CN")) {
      // Hong Kong, Macao and Taiwan servers are often labelled with the
      // China flag; their place words know better.
      const QString words = matchRegionCode(nameWithoutFlag(name));
      if (words == QStringLiteral("HK") || words == QStringLiteral("MO") ||
          words == QStringLiteral("TW")) {
        return words;
      }
    } else if (!hasFlag(code)) {
      const QString words = matchRegionCode(nameWithoutFlag(name));
      if (!words.isEmpty()) return words;
    }
    return code;
  }
  const QString words = matchRegionCode(name);
  if (!words.isEmpty()) return words;
  return normaliseFlagCode(firstFlagAnywhere(name));
}

QString matchRegionCode(const QString& text) {
  static QHash<QString, QString> memo;
  if (const auto it = memo.constFind(text); it != memo.constEnd()) return *it;
  if (memo.size() > memoLimit()) memo.clear();

  const QString mixed = separatorsToSpaces(removeAddressesAndHandles(text));
  const QString upper = mixed.toUpper();
  // Upper-casing that changes the length ("ß" to "SS") breaks the position
  // match with the mixed-case text.
  const QString* mixedOrNone = upper.size() == mixed.size() ? &mixed : nullptr;
  const QString blanked = blankCarriers(upper);
  QString result = pickRegion(blanked, mixedOrNone);
  // A carrier name may be the only place word (中华电信 alone is Taiwan).
  if (result.isEmpty() && blanked != upper) result = pickRegion(upper, mixedOrNone);
  memo.insert(text, result);
  return result;
}

RegionCodesWork::RegionCodesWork(QList<ProxyNode> nodes) : nodes_(std::move(nodes)) {
  codes_.reserve(nodes_.size());
  fitMemoTo(nodes_.size());
}

bool RegionCodesWork::advance(qsizetype budget) {
  // Endpoints matter only to nodes whose name tells nothing, and working one
  // out reads the whole link: a list whose names all tell a region reads no
  // link, and a named node's link is read only when such a node exists.
  const qsizetype n = nodes_.size();
  while (budget > 0 && stage_ != Stage::done) {
    if (next_ == n) {
      next_ = 0;
      if (stage_ == Stage::names) {
        stage_ = Stage::namelessLinks;
      } else if (stage_ == Stage::namelessLinks && !namelessByKey_.isEmpty()) {
        stage_ = Stage::namedLinks;
      } else {
        lendRegions();
        stage_ = Stage::done;
      }
      continue;
    }
    const qsizetype i = next_++;
    if (stage_ == Stage::names) {
      codes_.append(regionCodeOf(nodes_[i].name));
      --budget;
    } else if (stage_ == Stage::namelessLinks && codes_[i].isEmpty()) {
      if (const auto key = endpointKeyOf(nodes_[i].link)) namelessByKey_[*key].append(i);
      budget -= kLinkCost;
    } else if (stage_ == Stage::namedLinks && !codes_[i].isEmpty()) {
      const auto key = endpointKeyOf(nodes_[i].link);
      if (key && namelessByKey_.contains(*key)) regionsByKey_[*key].insert(codes_[i]);
      budget -= kLinkCost;
    }
  }
  return stage_ == Stage::done;
}

void RegionCodesWork::lendRegions() {
  for (auto it = namelessByKey_.cbegin(); it != namelessByKey_.cend(); ++it) {
    const QSet<QString> regions = regionsByKey_.value(it.key());
    if (regions.size() != 1) continue;
    for (const qsizetype i : it.value()) codes_[i] = *regions.cbegin();
  }
}

QStringList nodeRegionCodes(const QList<ProxyNode>& nodes) {
  RegionCodesWork work(nodes);
  work.advance(std::numeric_limits<qsizetype>::max());
  return work.codes();
}

const QStringList& RegionCodesCache::codesFor(const QList<ProxyNode>& nodes) {
  if (made_ && nodes.constData() == nodes_.constData() && nodes.size() == nodes_.size()) {
    return codes_;
  }
  nodes_ = nodes;
  made_ = true;
  next_.cancel();
  work_ = std::make_unique<RegionCodesWork>(nodes);
  // A long list is left whole to the later turns: the caller (a screen
  // opening) reads empty codes either way, so working a part out now
  // would only lengthen its own turn.
  qsizetype now = std::numeric_limits<qsizetype>::max();
  if (ready_) now = nodes.size() <= kPart ? kPart : 0;
  if (work_->advance(now)) {
    codes_ = work_->codes();
    work_.reset();
  } else {
    codes_ = QStringList(nodes.size());
    next_ = scheduler().singleShot(std::chrono::milliseconds(0), [this] { workOn(); });
  }
  return codes_;
}

void RegionCodesCache::workOn() {
  if (!work_->advance(kPart)) {
    next_ = scheduler().singleShot(std::chrono::milliseconds(0), [this] { workOn(); });
    return;
  }
  codes_ = work_->codes();
  work_.reset();
  ready_();
}

}  // namespace tarnwick::app
