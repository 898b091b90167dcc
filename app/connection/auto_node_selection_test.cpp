/*
 * Tests the automatic server choice from the bottom up: first the name test for information lines,
 * then the eligibility flags, then the final pick. The helpers build nodes whose host decides
 * which of them share a machine, and turn delays given by position into the map by tag that
 * preferredFastestNode takes. Expected results are indexes into the node list, so the order of the
 * nodes in a case matters.
 */
#include "app/connection/auto_node_selection.h"

#include <gtest/gtest.h>

#include "app/nodes/kernel_config.h"

namespace tarnwick::app {
namespace {

// Nodes given the same host are meant as the same machine under different names; the name also
// goes into the link's fragment, which must not make them differ.
ProxyNode server(const QString& name, const QString& host) {
  return ProxyNode{name, "trojan://pw@" + host + ":443#" + name};
}

// Delays by position; 0 leaves the server without a result.
QMap<QString, int> delaysOf(const QList<ProxyNode>& nodes, const QList<int>& ms) {
  // `ms` may be shorter than the node list, but not longer, as its positions index the tags.
  // Negative values are stored, so a case can hold a failed result as well as a missing one.
  const QStringList tags = KernelConfig::tagsFor(nodes);
  QMap<QString, int> out;
  for (int i = 0; i < ms.size(); ++i) {
    if (ms[i] != 0) out.insert(tags[i], ms[i]);
  }
  return out;
}

TEST(LooksLikeInfoNode, KeywordsAmountsAndRegions) {
  struct Case {
    const char* name;
    bool info;
  };
  const Case cases[] = {
      {"剩余流量：120GB", true},
      {"🇭🇰 香港 剩余流量", true},  // a strong keyword beats the region
      {"官网 www.example.com", true},
      {"🇭🇰 香港 官网", false},  // a region outweighs a weak keyword
      {"本月 1.5 TiB", true},   // the amount alone
      {"Node 15 GBit", false},  // the b is followed by a letter
      {"500mb", true},
      {"Traffic: 10GB", true},
      {"DATA LEFT", true},
      {"Expires 2026-01-01", true},
      {"t.me/provider", true},
      {"Server 01", false},
      // A colon with ideographic spaces around it normalises like any blank.
      {"流量\u3000:\u3000unlimited", true},
      {"Plan 10\u3000GB", true},
      // Full-width digits are not an amount; full-width letters only change
      // case, they do not become ASCII keywords.
      {"Plan １０GB", false},
      {"ＤＡＴＡ　ＬＥＦＴ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(looksLikeInfoNode(QString::fromUtf8(c.name)), c.info) << c.name;
  }
  // Half-width colon with blanks and full-width colon without them must end in the same text.
  EXPECT_EQ(normInfo(QStringLiteral("Traffic : 10GB")), normInfo(QStringLiteral("traffic：10gb")));
}

TEST(AutoPickEligible, BorrowedRegionsAndKeywordDuplicatesGiveWayToTheCleanEntry) {
  const QList<ProxyNode> nodes = {
      server(QStringLiteral("🇭🇰 香港 01"), QStringLiteral("a.example")),
      server(QStringLiteral("Backup line"), QStringLiteral("a.example")),  // inherits HK
      server(QStringLiteral("🇭🇰 香港 官网"), QStringLiteral("a.example")),
      server(QStringLiteral("🇯🇵 日本 官网"), QStringLiteral("b.example")),  // no clean twin
      server(QStringLiteral("Plain"), QStringLiteral("c.example")),
  };
  const auto all = [](int) { return true; };
  // The second entry loses for its borrowed region and the third for its keyword, both against the
  // first. The fourth has a keyword too, but no clean entry shares its host, so it stays.
  EXPECT_EQ(autoPickEligible(nodes, all), QList<bool>({true, false, false, true, true}));
  // The caller's own test still decides first.
  EXPECT_EQ(autoPickEligible(nodes, [](int i) { return i != 0; }),
            QList<bool>({false, false, false, true, true}));
}

TEST(PreferredFastestNode, PicksByRegionOrderThenDelay) {
  struct Case {
    const char* what;
    QList<ProxyNode> nodes;
    QList<int> delays;
    std::optional<FastestNode> best;
  };
  // Each case sets a tempting wrong answer beside the right one. In the last, the keyword entry
  // has 30 ms but gives way to its clean twin; the twin's -1 rules it out as well, so the pick is
  // the third node at 40 ms.
  const Case cases[] = {
      {"Hong Kong wins over a faster Japan",
       {server(QStringLiteral("🇭🇰 香港 01"), QStringLiteral("hk")),
        server(QStringLiteral("🇯🇵 日本 01"), QStringLiteral("jp"))},
       {120, 30},
       FastestNode{120, 0}},
      {"equal delays: the earlier server",
       {server(QStringLiteral("Other"), QStringLiteral("o")),
        server(QStringLiteral("Other 2"), QStringLiteral("o2")),
        server(QStringLiteral("Singapore 1"), QStringLiteral("s1")),
        server(QStringLiteral("Other 3"), QStringLiteral("o3")),
        server(QStringLiteral("Other 4"), QStringLiteral("o4")),
        server(QStringLiteral("Singapore 2"), QStringLiteral("s2"))},
       {10, 10, 80, 10, 10, 80},
       FastestNode{80, 2}},
      {"no region before the mainland",
       {server(QStringLiteral("🇨🇳 上海 01"), QStringLiteral("cn")),
        server(QStringLiteral("Relay A"), QStringLiteral("r1")),
        server(QStringLiteral("Relay B"), QStringLiteral("r2"))},
       {20, 90, 70},
       FastestNode{70, 2}},
      {"the mainland when nothing else answered",
       {server(QStringLiteral("🇨🇳 上海 01"), QStringLiteral("cn")),
        server(QStringLiteral("Relay A"), QStringLiteral("r1"))},
       {20, -1},
       FastestNode{20, 0}},
      {"an information line is never picked",
       {server(QStringLiteral("剩余流量：120GB"), QStringLiteral("i")),
        server(QStringLiteral("Relay A"), QStringLiteral("r1"))},
       {50, 0},
       std::nullopt},
      {"no positive delay",
       {server(QStringLiteral("🇭🇰 香港 01"), QStringLiteral("hk")),
        server(QStringLiteral("Relay A"), QStringLiteral("r1"))},
       {-1, 0},
       std::nullopt},
      {"a keyword twin of a clean server is left out",
       {server(QStringLiteral("🇭🇰 香港 官网"), QStringLiteral("hk")),
        server(QStringLiteral("🇭🇰 香港 01"), QStringLiteral("hk")),
        server(QStringLiteral("🇺🇸 美国 01"), QStringLiteral("us"))},
       {30, -1, 40},
       FastestNode{40, 2}},
  };
  for (const Case& c : cases) {
    // The comparison covers delay and index together, so a right delay taken from the wrong server
    // still fails.
    EXPECT_EQ(preferredFastestNode(c.nodes, delaysOf(c.nodes, c.delays)), c.best) << c.what;
  }
}

}  // namespace
}  // namespace tarnwick::app
