#include "app/nodes/node_regions.h"

#include <gtest/gtest.h>

#include "app/testing/test_printers.h"
#include "testing/virtual_scheduler.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

struct NameCase {
  const char* name;
  const char* code;
};

TEST(NodeRegionsTest, RegionOfRealLookingServerNames) {
  const NameCase cases[] = {
      // A leading flag decides...
      {"🇭🇰 香港 01 | IPLC", "HK"},
      {"🇯🇵 香港", "JP"},
      {"🇺🇲 美国 洛杉矶 01", "US"},
      {"🇺🇲", "US"},
      // ...but Hong Kong, Macao and Taiwan words beat a China flag,
      {"🇨🇳 香港 IEPL 02", "HK"},
      {"🇨🇳 中國澳門", "MO"},
      {"🇨🇳 台湾 中华电信", "TW"},
      {"🇨🇳 上海 01", "CN"},
      {"🇨🇳 Shanghai HK-Transit", "HK"},
      // and any place word beats a flag outside the flag set.
      {"🇦🇶 日本 东京", "JP"},
      {"🇦🇶 Antarctica Research 01", "AQ"},
      {"🇰🇭 Cambodia", "KH"},
      {"🇽🇰 Kosovo | USA relay", "US"},
      // Without a leading flag: the place words, else the first flag anywhere.
      {"Node 01 🇯🇵", "JP"},
      {"Premium 🇺🇲 02", "US"},
      {"04 🇦🇶🇯🇵", "AQ"},
      {"剩余流量：100 GB", ""},
      {"套餐到期：2025-01-01", ""},
      // Chinese, simplified and traditional.
      {"香港 01", "HK"},
      {"中国香港 BGP", "HK"},
      {"中國臺灣 高雄", "TW"},
      {"台灣-中華電信-02", "TW"},
      {"韓國 首爾 02", "KR"},
      {"美國 紐約", "US"},
      {"白俄罗斯", "BY"},
      {"俄罗斯 莫斯科", "RU"},
      {"深港专线 03", "HK"},
      {"沪日 IPLC 01", "JP"},
      // English names, codes and airports.
      {"HK-01", "HK"},
      {"hk 01", "HK"},
      {"HONGKONG01", "HK"},
      {"Hong Kong 02", "HK"},
      {"UK London", "GB"},
      {"United States - Los Angeles", "US"},
      {"Japan|Tokyo|x2", "JP"},
      {"Tokyo, Japan", "JP"},
      {"Kuala Lumpur", "MY"},
      {"Macau", "MO"},
      {"Moscow", "RU"},
      {"Dubai 01", "AE"},
      {"NRT-Premium", "JP"},
      {"Osaka-IPv6", "JP"},
      {"Italy Milan", "IT"},
      // Codes that are ordinary words never mark a region; SIN counts only
      // in capitals.
      {"IN 01", ""},
      {"IT Support 01", ""},
      {"NO limit", ""},
      {"BE fast", ""},
      {"SIN 01", "SG"},
      {"sin 01", ""},
      {"Sin 01", ""},
      {"Straße SIN 01", ""},
      // Landing and relay words.
      {"香港中转日本落地", "JP"},
      {"广州中转 新加坡", "SG"},
      {"上海入口 香港", "HK"},
      {"香港入口 上海", "CN"},
      {"经香港 日本", "JP"},
      {"HK 中转 JP", "JP"},
      {"日本 香港-中转", "JP"},
      {"日本 香港·中转", "JP"},
      {"日本 香港•中转", "JP"},
      // Carrier names are not places, unless nothing else is named.
      {"中国电信 01", "CN"},
      {"中华电信 01", "TW"},
      {"JP 中国电信", "JP"},
      {"US HINET", "US"},
      {"HK China Mobile", "HK"},
      // Web addresses and channel handles of providers are noise...
      {"日本 | us-node.com", "JP"},
      {"日本 01 https://www.uk-cloud.net/buy", "JP"},
      {"香港 @tw_proxy_chan", "HK"},
      {"Speed node.hk", ""},
      // ...while short capitalised "addresses" are name parts.
      {"Node.HK", "HK"},
      {"jp.tokyo", "JP"},
      {"SG.01 Premium", "SG"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(regionCodeOf(QString::fromUtf8(c.name)), QString::fromUtf8(c.code)) << c.name;
  }
}

TEST(NodeRegionsTest, MemoisedMatchGivesTheSameAnswer) {
  const QString name = QStringLiteral("Singapore 03");
  EXPECT_EQ(matchRegionCode(name), "SG");
  EXPECT_EQ(matchRegionCode(name), "SG");
  // Past the memo's limit it starts over and still answers.
  for (int i = 0; i < 4100; ++i) matchRegionCode(QStringLiteral("node %1").arg(i));
  EXPECT_EQ(matchRegionCode(name), "SG");
}

TEST(NodeRegionsTest, FlagHelpers) {
  const QString flagged = QString::fromUtf8("🇯🇵  東京 01 ");
  EXPECT_EQ(flagOf(flagged), QString::fromUtf8("🇯🇵"));
  EXPECT_EQ(nameWithoutFlag(flagged), QString::fromUtf8("東京 01"));
  // Without a leading flag the name is handed back as it is.
  EXPECT_EQ(flagOf(QString::fromUtf8(" 🇯🇵 東京")), "");
  EXPECT_EQ(nameWithoutFlag(QString::fromUtf8(" 🇯🇵 東京 ")), QString::fromUtf8(" 🇯🇵 東京 "));
  // One indicator alone is not a flag.
  EXPECT_EQ(flagOf(QString::fromUtf8("🇯 東京")), "");
  EXPECT_EQ(nameWithoutFlag(QString()), "");

  EXPECT_TRUE(hasFlag("gb"));
  EXPECT_TRUE(hasFlag("CN"));
  EXPECT_FALSE(hasFlag("UK"));
  EXPECT_FALSE(hasFlag("AQ"));
  EXPECT_FALSE(hasFlag(""));
  EXPECT_EQ(flagAssetOf("GB"), "assets/flags/gb.png");
}

ProxyNode node(const char* name, const char* link) {
  return {QString::fromUtf8(name), QString::fromUtf8(link)};
}

QString vmessNamed(const char* ps) {
  const QByteArray json = QByteArray(R"({"v":"2","ps":")") + ps +
                          R"(","add":"v.example.net","port":"443","id":")"
                          R"(b831381d-6324-4d53-ad4f-8cda48b30811","net":"ws","tls":"tls"})";
  return QStringLiteral("vmess://") + QString::fromLatin1(json.toBase64());
}

TEST(NodeRegionsTest, NamelessNodesTakeTheRegionOfTheirEndpoint) {
  const QList<ProxyNode> nodes = {
      node("香港 01", "trojan://pw@hk.example.net:443?sni=hk.example.net#a"),
      node("备用 02", "trojan://pw@hk.example.net:443?sni=hk.example.net#b"),
      // Another password is another endpoint.
      node("备用 03", "trojan://other@hk.example.net:443?sni=hk.example.net#c"),
      // vmess names live inside the payload; only the name differs here.
      {QStringLiteral("日本 01"), vmessNamed("JP")},
      {QStringLiteral("线路 2"), vmessNamed("line 2")},
      // No port: no endpoint to share.
      node("台湾", "trojan://pw@tw.example.net#d"),
      node("线路 3", "trojan://pw@tw.example.net#e"),
      // A link the builder refuses has no endpoint either.
      node("线路 4", "http://proxy.example.net:8080"),
  };
  EXPECT_EQ(nodeRegionCodes(nodes), QStringList({"HK", "HK", "", "JP", "JP", "TW", "", ""}));
}

TEST(NodeRegionsTest, EndpointWhoseNamedNodesDisagreeLendsNothing) {
  const char* link = "trojan://pw@mix.example.net:443#x";
  const QList<ProxyNode> nodes = {node("香港 01", link), node("日本 01", link),
                                  node("线路 9", link)};
  EXPECT_EQ(nodeRegionCodes(nodes), QStringList({"HK", "JP", ""}));
  EXPECT_EQ(nodeRegionCodes({}), QStringList());
}

TEST(NodeRegionsTest, CodesCacheFollowsTheListItIsGiven) {
  RegionCodesCache cache;
  QList<ProxyNode> list = {node("香港 01", "trojan://pw@a.example.net:443#a"),
                           node("线路 2", "trojan://pw@a.example.net:443#b")};
  EXPECT_EQ(cache.codesFor(list), QStringList({"HK", "HK"}));
  const void* first = cache.identity();
  EXPECT_EQ(&cache.codesFor(list), &cache.codesFor(QList<ProxyNode>(list)))
      << "a copy of the same list is the same list";
  EXPECT_EQ(cache.identity(), first);

  // A list changed in place, a replaced list of the same length, a shorter
  // one and an empty one each get their own codes.
  list[0].name = QStringLiteral("日本 01");
  EXPECT_EQ(cache.codesFor(list), QStringList({"JP", "JP"}));
  EXPECT_NE(cache.identity(), first);
  list = {node("美国 01", "trojan://pw@b.example.net:443#a"),
          node("新加坡 01", "trojan://pw@c.example.net:443#a")};
  EXPECT_EQ(cache.codesFor(list), QStringList({"US", "SG"}));
  list.removeLast();
  EXPECT_EQ(cache.codesFor(list), QStringList({"US"}));
  EXPECT_EQ(cache.codesFor({}), QStringList());
}

TEST(NodeRegionsTest, LongListCodesArriveAPartPerTurn) {
  VirtualScheduler clock;
  int ready = 0;
  RegionCodesCache cache([&ready] { ++ready; });
  // Pairs at one endpoint, one named and one nameless: the names and the
  // links both take more than one part.
  QList<ProxyNode> list;
  for (int i = 0; i < RegionCodesCache::kPart; ++i) {
    const QString link = QStringLiteral("trojan://pw@h%1.example.net:443#x").arg(i / 2);
    list.append({i % 2 ? QStringLiteral("线路 %1").arg(i) : QStringLiteral("香港 %1").arg(i), link});
  }
  list.append(node("日本 01", "trojan://pw@jp.example.net:443#y"));
  EXPECT_EQ(cache.codesFor(list), QStringList(list.size())) << "nothing known before it is done";
  clock.advance(1ms);
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(cache.codesFor(list), nodeRegionCodes(list));
  EXPECT_EQ(cache.codesFor(list).first(), "HK");
  EXPECT_EQ(cache.codesFor(list)[1], "HK");
  EXPECT_EQ(cache.codesFor(list).last(), "JP");

  // A list replaced before its codes are done: the work on it stops, and a
  // short list is known at once.
  list.removeLast();
  cache.codesFor(list);
  const QList<ProxyNode> shortList = {node("美国 01", "trojan://pw@b.example.net:443#a")};
  EXPECT_EQ(cache.codesFor(shortList), QStringList({"US"}));
  clock.advance(1ms);
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(cache.codesFor(shortList), QStringList({"US"}));
}

}  // namespace
}  // namespace tarnwick::app
