#include "app/nodes/subscription.h"

#include <gtest/gtest.h>

#include "app/testing/test_printers.h"

namespace tarnwick::app {
namespace {

QString b64(const QString& text, QByteArray::Base64Options options = QByteArray::Base64Encoding) {
  return QString::fromLatin1(text.toUtf8().toBase64(options));
}

QString vmess(const char* json, const char* suffix = "") {
  return QStringLiteral("vmess://") + b64(QString::fromUtf8(json)) + QString::fromUtf8(suffix);
}

QStringList linksOf(const QList<ProxyNode>& nodes) {
  QStringList links;
  for (const auto& node : nodes) links.append(node.link);
  return links;
}

const QString kLines = QStringLiteral(
    "trojan://pw@t.example:443#T1\r\n"
    "ss://YWVzLTI1Ni1nY206cHc@s.example:8388#S1\n"
    "VMESS://eyJhZGQiOiJ2LmV4YW1wbGUifQ\n\n"
    "ssr://whatever\n"
    "hysteria2://pw@h.example:443\n"
    "http://proxy.example:8080\n"
    "mieru://a:b@m.example?port=1&protocol=TCP\n"
    "  vless://id@v.example#no-port  \n"
    "mierus://a:b@m.example?port=1&protocol=TCP#M1\n"
    "mierus://a:b@m.example?port=0&protocol=TCP#bad\n"
    "anytls://pw@a.example:443\n");

TEST(SubscriptionTest, ParseKeepsSupportedSchemesInOrder) {
  QStringList logged;
  const auto nodes = Subscription::parse(kLines, [&](const QString& l) { logged.append(l); });
  EXPECT_EQ(
      linksOf(nodes),
      (QStringList{"trojan://pw@t.example:443#T1", "ss://YWVzLTI1Ni1nY206cHc@s.example:8388#S1",
                   "VMESS://eyJhZGQiOiJ2LmV4YW1wbGUifQ", "vless://id@v.example#no-port",
                   "mierus://a:b@m.example?port=1&protocol=TCP#M1", "anytls://pw@a.example:443"}));
  EXPECT_EQ(nodes[0].name, "T1");
  EXPECT_EQ(nodes[4].name, "M1");
  EXPECT_EQ(logged, QStringList{"订阅: 跳过一条格式不对的 mieru 线路"});
}

TEST(SubscriptionTest, ParseOpensBase64Bodies) {
  const auto expected = linksOf(Subscription::parse(kLines));
  // Wrapped with CR LF every 76 characters, URL-safe alphabet, no padding.
  QString wrapped = b64(kLines, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  for (int i = 76; i < wrapped.size(); i += 78) wrapped.insert(i, QStringLiteral("\r\n"));
  EXPECT_EQ(linksOf(Subscription::parse(QStringLiteral("  ") + wrapped + QStringLiteral("\n"))),
            expected);
  EXPECT_EQ(linksOf(Subscription::parse(b64(kLines))), expected);
  // Base64 whose text holds no "://" is read as it stands: no nodes.
  EXPECT_TRUE(Subscription::parse(b64(QStringLiteral("just some text"))).isEmpty());
  EXPECT_TRUE(Subscription::parse(QStringLiteral("<html>blocked</html>")).isEmpty());
}

TEST(SubscriptionTest, NameOf) {
  const struct {
    QString link;
    QString name;
  } cases[] = {
      {"trojan://pw@h.example:443#%E9%A6%99%E6%B8%AF+01", "香港 01"},
      {"trojan://pw@h.example:443#香港 01", "香港 01"},
      {"trojan://pw@h.example:443#100%+off", "100%+off"},
      {"trojan://pw@H.Example:443#", "h.example"},
      {"trojan://pw@h.example:443", "h.example"},
      {vmess(R"({"add":"v.example","ps":"PS name"})", "#Frag"), "Frag"},
      {vmess(R"({"add":"v.example","ps":"PS name"})", "#"), "PS name"},
      {vmess(R"({"add":"v.example","ps":7})"), "7"},
      {"mierus://a:b@m.example?port=1&protocol=TCP&profile=prof", "prof"},
      {"mierus://a:b@m.example?port=1&protocol=TCP", "m.example"},
      {"trojan://pw@h.example:99999#", "节点"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Subscription::nameOf(c.link), c.name) << c.link.toStdString();
}

TEST(SubscriptionTest, ConnKeyIgnoresNamesAndOrderOnly) {
  const QString a =
      vmess(R"({"add":"v.example","port":443,"id":"u","ps":"A","x":{"b":1,"a":[{"d":1,"c":2}]}})");
  const QString b =
      vmess(R"({"x":{"a":[{"c":2,"d":1}],"b":1},"ps":"B","id":"u","port":443,"add":"v.example"})",
            "#other");
  EXPECT_EQ(Subscription::connKeyOf(a), Subscription::connKeyOf(b));
  EXPECT_EQ(Subscription::connKeyOf(a),
            R"(vmess:{"add":"v.example","id":"u","port":443,"x":{"a":[{"c":2,"d":1}],"b":1}})");
  EXPECT_NE(Subscription::connKeyOf(a),
            Subscription::connKeyOf(vmess(R"({"add":"w.example","port":443,"id":"u"})")));
  EXPECT_NE(Subscription::connKeyOf(vmess(R"({"add":"v.example","port":443})")),
            Subscription::connKeyOf(vmess(R"({"add":"v.example","port":444})")));

  EXPECT_EQ(Subscription::connKeyOf("vless://id@h:443?type=ws&sni=a#One"),
            Subscription::connKeyOf("vless://id@h:443?sni=a&type=ws#Two"));
  EXPECT_EQ(Subscription::connKeyOf("vless://id@h:443?type=ws&sni=a#One"),
            "vless://id@h:443?sni=a&type=ws");
  EXPECT_NE(Subscription::connKeyOf("vless://id@h:443?SNI=a"),
            Subscription::connKeyOf("vless://id@h:443?sni=a"));
  EXPECT_EQ(
      Subscription::connKeyOf("mierus://a:b@m.example?port=1&protocol=TCP#x"),
      R"(mierus:{"password":"b","port":1,"server":"m.example","transport":"TCP","type":"mieru","username":"a"})");
}

TEST(SubscriptionTest, DeeplyNestedVmessPayloadIsNoVmessObject) {
  const QByteArray deep = "{\"a\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
  const QString link = QStringLiteral("vmess://") + QString::fromLatin1(deep.toBase64());
  EXPECT_EQ(Subscription::vmessMap(link), std::nullopt);
  EXPECT_EQ(Subscription::connKeyOf(link), link);
}

TEST(SubscriptionTest, HostOf) {
  EXPECT_EQ(Subscription::hostOf("ss://" + b64("aes-256-gcm:pw@s.example:8388") + "#n"),
            "s.example");
  EXPECT_EQ(Subscription::hostOf("ss://" + b64("aes-256-gcm:pw@[2001:db8::1]:8388")),
            "[2001:db8::1]");
  EXPECT_EQ(Subscription::hostOf("SS://YWVzLTI1Ni1nY206cHc@S.example:8388#n"), "s.example");
  EXPECT_EQ(Subscription::hostOf(vmess(R"({"add":"V.example"})")), "V.example");
  EXPECT_EQ(Subscription::hostOf(vmess(R"({"add":null})")), "");
  EXPECT_EQ(Subscription::hostOf("trojan://pw@[2001:db8::1]:443"), "2001:db8::1");
  EXPECT_EQ(Subscription::hostOf("trojan://pw@h.example:99999"), "?");
  EXPECT_EQ(Subscription::hostOf("not a link"), "?");
}

TEST(SubscriptionTest, TokenOf) {
  const struct {
    const char* url;
    const char* token;
  } cases[] = {
      {" https://p.example/api/v1/client/subscribe?token=%20abc%20&flag=x ", "abc"},
      {"https://p.example/s/ABCDEFGHijklmnop_-=.", "ABCDEFGHijklmnop_-=."},
      {"https://p.example/s/ABCDEFGHijklmnop/", "ABCDEFGHijklmnop"},
      {"https://p.example/ABCDEFGHijklmnop", ""},
      {"https://p.example/s/ABCDEFGHijklmno", ""},
      {"https://p.example/s/ABCDEFGHijklmn!p", ""},
      {"https://p.example/s?token=", ""},
      {"https://p.example:99999/s/ABCDEFGHijklmnop", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Subscription::tokenOf(QString::fromUtf8(c.url)), QString::fromUtf8(c.token)) << c.url;
  }
}

TEST(SubscriptionTest, BustedUrlKeepsFragmentLast) {
  EXPECT_EQ(Subscription::bustedUrl("https://p.example/s", 1700000000123),
            "https://p.example/s?_=1700000000123");
  EXPECT_EQ(Subscription::bustedUrl("https://p.example/s?token=t#frag", 5),
            "https://p.example/s?token=t&_=5#frag");
}

TEST(SubscriptionTest, Base64Readers) {
  EXPECT_EQ(Subscription::tryBase64Raw("YWJj ZA"), "abcd");
  EXPECT_EQ(Subscription::tryBase64Raw("YWJjZA=="), "abcd");
  EXPECT_EQ(Subscription::tryBase64Raw("YWJjZ"), std::nullopt);  // one stray character
  EXPECT_EQ(Subscription::tryBase64Raw("/w"), std::nullopt);     // not UTF-8
  EXPECT_EQ(Subscription::tryBase64Raw("a:b"), std::nullopt);
  EXPECT_EQ(Subscription::decodeBase64Text("YWJj ZA", false), std::nullopt);
  EXPECT_EQ(Subscription::tryBase64("YWJjZA"), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::app
