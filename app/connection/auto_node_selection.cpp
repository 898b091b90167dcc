/*
 * Sorts information lines from real servers by their names and picks the fastest server in the
 * best region that has one. A name is first normalised, then tested for strong and weak signs;
 * autoPickEligible combines those tests with the connection key of each link to drop doubtful
 * duplicates. preferredFastestNode runs that filter over the measured delays and keeps one best
 * entry per region bucket. The lists of nodes, region codes, tags and flags are matched by index,
 * so their order must not change on the way.
 */
#include "app/connection/auto_node_selection.h"

#include <QRegularExpression>
#include <QSet>
#include <array>
#include <vector>

#include "app/net/share_link.h"
#include "app/nodes/kernel_config.h"
#include "app/nodes/node_regions.h"

namespace tarnwick::app {
namespace {

// The blanks of the header's text rules, spelt out so the regular
// expressions do not depend on the engine's Unicode options.
QString blank() {
  return QStringLiteral(
      "[\\x{0009}-\\x{000D}\\x{0020}\\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
      "\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]");
}

// A number with optional decimals (ASCII digits), optional blanks, then
// g, m or t, an optional i and b, not followed by a letter: 100gb, 1.5 tib.
const QRegularExpression& trafficAmount() {
  // The pattern knows lower-case letters only, so it must run on a normalised name. In "15 gbit"
  // the "gb" is followed by "i", so the lookahead refuses it, while "1.5 tib" matches.
  static const QRegularExpression re(QStringLiteral("[0-9]+(?:\\.[0-9]+)?") + blank() +
                                     QStringLiteral("*[gmt]i?b(?![a-z])"));
  return re;
}

// A half- or full-width colon with the blanks around it.
const QRegularExpression& colon() {
  static const QRegularExpression re(blank() + QStringLiteral("*[:\\x{FF1A}]") + blank() +
                                     QStringLiteral("*"));
  return re;
}

// These signs mark an information line even when the name also carries a region. Entries must be
// lower-case, since they are compared with lower-cased names.
const QStringList& strongKeywords() {
  static const QStringList words = {
      QStringLiteral("剩余流量"),     QStringLiteral("流量剩余"),     QStringLiteral("已用流量"),
      QStringLiteral("套餐到期"),     QStringLiteral("距离下次重置"), QStringLiteral("过期时间"),
      QStringLiteral("到期时间"),     QStringLiteral("剩餘流量"),     QStringLiteral("流量剩餘"),
      QStringLiteral("距離下次重置"), QStringLiteral("過期時間"),     QStringLiteral("到期時間"),
  };
  return words;
}

// These signs count only for names without a region of their own. An entry with a colon must use
// the full-width one, because normInfo has already rewritten the others; "expir" is a stem that
// covers expiry and expires alike.
const QStringList& weakKeywords() {
  static const QStringList words = {
      QStringLiteral("流量："),       QStringLiteral("剩余："),
      QStringLiteral("剩餘："),       QStringLiteral("已用"),
      QStringLiteral("已使用"),       QStringLiteral("使用量"),
      QStringLiteral("总流量"),       QStringLiteral("總流量"),
      QStringLiteral("可用流量"),     QStringLiteral("剩余天数"),
      QStringLiteral("剩餘天數"),     QStringLiteral("剩余时间"),
      QStringLiteral("剩餘時間"),     QStringLiteral("套餐"),
      QStringLiteral("到期"),         QStringLiteral("过期"),
      QStringLiteral("過期"),         QStringLiteral("有效期"),
      QStringLiteral("有效日期"),     QStringLiteral("长期有效"),
      QStringLiteral("長期有效"),     QStringLiteral("重置"),
      QStringLiteral("重設"),         QStringLiteral("官网"),
      QStringLiteral("官網"),         QStringLiteral("官方"),
      QStringLiteral("网址"),         QStringLiteral("網址"),
      QStringLiteral("网站"),         QStringLiteral("網站"),
      QStringLiteral("域名"),         QStringLiteral("網域"),
      QStringLiteral("地址："),       QStringLiteral("永久地址"),
      QStringLiteral("备用地址"),     QStringLiteral("備用地址"),
      QStringLiteral("最新地址"),     QStringLiteral("发布地址"),
      QStringLiteral("發布地址"),     QStringLiteral("备用网址"),
      QStringLiteral("備用網址"),     QStringLiteral("发布页"),
      QStringLiteral("發布頁"),       QStringLiteral("發佈"),
      QStringLiteral("防失联"),       QStringLiteral("防失聯"),
      QStringLiteral("公告"),         QStringLiteral("通知"),
      QStringLiteral("客服"),         QStringLiteral("联系"),
      QStringLiteral("聯繫"),         QStringLiteral("聯絡"),
      QStringLiteral("tg群"),         QStringLiteral("qq群"),
      QStringLiteral("电报"),         QStringLiteral("電報"),
      QStringLiteral("交流群"),       QStringLiteral("加入群"),
      QStringLiteral("频道"),         QStringLiteral("頻道"),
      QStringLiteral("t.me/"),        QStringLiteral("telegram"),
      QStringLiteral("续费"),         QStringLiteral("續費"),
      QStringLiteral("订阅"),         QStringLiteral("訂閱"),
      QStringLiteral("请勿"),         QStringLiteral("請勿"),
      QStringLiteral("勿连"),         QStringLiteral("勿連"),
      QStringLiteral("traffic"),      QStringLiteral("expir"),
      QStringLiteral("remaining"),    QStringLiteral("reset"),
      QStringLiteral("website"),      QStringLiteral("used："),
      QStringLiteral("data left"),    QStringLiteral("days left"),
      QStringLiteral("valid until"),  QStringLiteral("valid till"),
      QStringLiteral("total："),      QStringLiteral("balance"),
      QStringLiteral("usage"),        QStringLiteral("quota"),
      QStringLiteral("subscription"), QStringLiteral("renew"),
      QStringLiteral("notice"),       QStringLiteral("official"),
      QStringLiteral("announcement"), QStringLiteral("do not connect"),
      QStringLiteral("contact us"),   QStringLiteral("join us"),
      QStringLiteral("follow us"),
  };
  return words;
}

bool containsAny(const QString& text, const QStringList& words) {
  for (const QString& word : words) {
    if (text.contains(word)) return true;
  }
  return false;
}

bool strongInfo(const QString& normalised) { return containsAny(normalised, strongKeywords()); }

// The preference buckets: the five preferred regions in order, then the
// rest, then the mainland last.
constexpr std::array<const char16_t*, 5> kPreferredRegions = {u"HK", u"TW", u"JP", u"SG", u"US"};
// These two continue the indexes of kPreferredRegions, so a longer region list must move both and
// also enlarge the array of 7 slots in preferredFastestNode.
constexpr int kRestBucket = 5;
constexpr int kCnBucket = 6;

// The result is an index into the buckets, 0 to 6, smaller being preferred. An empty code falls
// into the rest bucket, so a server of unknown region still comes before the mainland.
int bucketOf(const QString& code) {
  for (int i = 0; i < static_cast<int>(kPreferredRegions.size()); ++i) {
    if (code == QStringView(kPreferredRegions[i])) return i;
  }
  return code == u"CN" ? kCnBucket : kRestBucket;
}

}  // namespace

QString normInfo(const QString& name) {
  QString lowered = name.toLower();
  // Rewriting every colon to one form lets a single keyword cover all spellings: "Traffic : 10GB"
  // becomes "traffic：10gb".
  lowered.replace(colon(), QStringLiteral("："));
  return lowered;
}

bool weakInfo(const QString& normalised) {
  return containsAny(normalised, weakKeywords()) || trafficAmount().match(normalised).hasMatch();
}

// The order of the tests is the rule: strong signs, then the region, then weak signs. "🇭🇰 香港 官网"
// holds a weak keyword but stops at the region and counts as a server.
bool looksLikeInfoNode(const QString& name) {
  const QString normalised = normInfo(name);
  if (strongInfo(normalised)) return true;
  if (!regionCodeOf(name).isEmpty()) return false;  // a region outweighs every weak sign
  return weakInfo(normalised);
}

QList<bool> autoPickEligible(const QList<ProxyNode>& nodes,
                             const std::function<bool(int)>& usable) {
  return autoPickEligible(nodes, nodeRegionCodes(nodes), usable);
}

// Works in two passes, because the entry that makes another one superfluous may stand later in the
// list. The first pass records what each name says and which connection keys have a region-named
// entry; the second decides.
QList<bool> autoPickEligible(const QList<ProxyNode>& nodes, const QStringList& regionCodes,
                             const std::function<bool(int)>& usable) {
  const qsizetype n = nodes.size();
  // std::vector here: the optimiser misreads QList's sized constructor as a
  // memset of unbounded size.
  std::vector<bool> own(n), info(n), keyword(n);
  QStringList keys;
  keys.reserve(n);
  // Both sets are filled without asking `usable`, so a region-named entry the caller rejects still
  // displaces its duplicates.
  QSet<QString> withPlainRegion;  // A: region-named, not an information line
  QSet<QString> withCleanRegion;  // B: region-named, no keyword at all
  for (qsizetype i = 0; i < n; ++i) {
    const QString& name = nodes[i].name;
    const QString normalised = normInfo(name);
    own[i] = !regionCodeOf(name).isEmpty();
    info[i] = looksLikeInfoNode(name);
    // Unlike info, this notes a keyword even when a region outweighs it; the second pass needs
    // that to tell a clean twin from a keyword twin.
    keyword[i] = strongInfo(normalised) || weakInfo(normalised);
    keys.append(ShareLink::connKeyOf(nodes[i].link));
    if (own[i] && !info[i]) withPlainRegion.insert(keys[i]);
    if (own[i] && !keyword[i]) withCleanRegion.insert(keys[i]);
  }
  QList<bool> out;
  out.reserve(n);
  for (qsizetype i = 0; i < n; ++i) {
    // The region came from the list and not from the node's own name, so it was borrowed. The
    // bounds check lets a shorter regionCodes list pass as having no region.
    const bool inherited = i < regionCodes.size() && !regionCodes[i].isEmpty() && !own[i];
    // With "🇭🇰 香港 01", "Backup line" and "🇭🇰 香港 官网" on one key, the first stays, the second goes
    // for its borrowed region and the third for its keyword. A keyword entry without a clean twin
    // stays.
    out.append(usable(static_cast<int>(i)) && !info[i] &&
               !(inherited && withPlainRegion.contains(keys[i])) &&
               !(keyword[i] && withCleanRegion.contains(keys[i])));
  }
  return out;
}

std::optional<FastestNode> preferredFastestNode(const QList<ProxyNode>& nodes,
                                                const QMap<QString, int>& delays) {
  const QStringList codes = nodeRegionCodes(nodes);
  const QStringList tags = KernelConfig::tagsFor(nodes);
  // A tag without a measurement reads as 0, and the filter below asks for more than 0, so untested
  // servers and negative values drop out together.
  const auto delayOf = [&](int i) { return i < tags.size() ? delays.value(tags[i], 0) : 0; };
  const QList<bool> eligible =
      autoPickEligible(nodes, codes, [&](int i) { return delayOf(i) > 0; });

  std::array<std::optional<FastestNode>, 7> best;
  for (int i = 0; i < static_cast<int>(nodes.size()); ++i) {
    if (!eligible[i]) continue;
    const int delay = delayOf(i);
    auto& slot = best[bucketOf(i < codes.size() ? codes[i] : QString())];
    // The strict comparison keeps the earlier server when delays are equal.
    if (!slot || delay < slot->delayMs) slot = FastestNode{delay, i};
  }
  // The first filled bucket wins whatever its delay: Hong Kong at 120 ms beats Japan at 30 ms.
  for (const auto& slot : best) {  // buckets are in preference order
    if (slot) return slot;
  }
  return std::nullopt;
}

}  // namespace tarnwick::app
