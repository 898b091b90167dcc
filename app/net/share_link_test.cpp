#include "app/net/share_link.h"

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

TEST(ShareLinkTest, NameOf) {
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
      {vmess(R"({"ps":"A","add":"v.example","ps":"B"})"), "B"},
      {vmess(R"({"ps":{"b":[1,true]},"add":"v.example"})"), R"({"b":[1,true]})"},
      {vmess(R"({"x":{"ps":"inner"},"ps":"outer"})"), "outer"},
      {vmess(R"({"ps":"A","ps":5})"), "5"},
      {vmess(R"( { "ps" : "N" , "n" : [ -0 , 12 , true , false , null , { } ] } )"), "N"},
      {vmess(R"({"ps":"N\u00e9","n":1.5e3})"), "Né"},
      {vmess("\xEF\xBB\xBF{\"ps\":\"N\"}"), "N"},
      {"mierus://a:b@m.example?port=1&protocol=TCP&profile=prof", "prof"},
      {"mierus://a:b@m.example?port=1&protocol=TCP", "m.example"},
      {"trojan://pw@h.example:99999#", "节点"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ShareLink::nameOf(c.link), c.name) << c.link.toStdString();
}

TEST(ShareLinkTest, ConnKeyIgnoresNamesAndOrderOnly) {
  const QString a =
      vmess(R"({"add":"v.example","port":443,"id":"u","ps":"A","x":{"b":1,"a":[{"d":1,"c":2}]}})");
  const QString b =
      vmess(R"({"x":{"a":[{"c":2,"d":1}],"b":1},"ps":"B","id":"u","port":443,"add":"v.example"})",
            "#other");
  EXPECT_EQ(ShareLink::connKeyOf(a), ShareLink::connKeyOf(b));
  EXPECT_EQ(ShareLink::connKeyOf(a),
            R"(vmess:{"add":"v.example","id":"u","port":443,"x":{"a":[{"c":2,"d":1}],"b":1}})");
  EXPECT_NE(ShareLink::connKeyOf(a),
            ShareLink::connKeyOf(vmess(R"({"add":"w.example","port":443,"id":"u"})")));
  EXPECT_NE(ShareLink::connKeyOf(vmess(R"({"add":"v.example","port":443})")),
            ShareLink::connKeyOf(vmess(R"({"add":"v.example","port":444})")));

  EXPECT_EQ(ShareLink::connKeyOf("vless://id@h:443?type=ws&sni=a#One"),
            ShareLink::connKeyOf("vless://id@h:443?sni=a&type=ws#Two"));
  EXPECT_EQ(ShareLink::connKeyOf("vless://id@h:443?type=ws&sni=a#One"),
            "vless://id@h:443?sni=a&type=ws");
  EXPECT_NE(ShareLink::connKeyOf("vless://id@h:443?SNI=a"),
            ShareLink::connKeyOf("vless://id@h:443?sni=a"));
  EXPECT_EQ(
      ShareLink::connKeyOf("mierus://a:b@m.example?port=1&protocol=TCP#x"),
      R"(mierus:{"password":"b","port":1,"server":"m.example","transport":"TCP","type":"mieru","username":"a"})");
}

// The name comes from the payload's top level only, and only from a payload
// that reads as a vmess object at all.
TEST(ShareLinkTest, VmessNameNeedsAWholeVmessObject) {
  for (const char* json :
       {R"({"x":{"ps":"N"}})", R"({"ps":null})", R"([{"ps":"N"}])", R"({"ps":"N"} x)",
        R"({"ps":"N")", R"({"ps":"N","n":1e999})", R"({"ps":"N","n":01})", R"({"ps":"N",})",
        R"({"ps":"N","n":-})", "{\"ps\":\"N\t\"}"}) {
    const QString name = ShareLink::nameOf(vmess(json));
    EXPECT_NE(name, "N") << json;
    EXPECT_NE(name, "null") << json;
  }
  // Nesting as deep as any JSON read here may go still names the server.
  auto nested = [](int depth) {
    return R"({"ps":"N","d":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_EQ(ShareLink::nameOf(vmess(nested(200).c_str())), "N");
  EXPECT_NE(ShareLink::nameOf(vmess(nested(201).c_str())), "N");
  EXPECT_EQ(ShareLink::vmessMap(vmess(nested(201).c_str())), std::nullopt);
}

TEST(ShareLinkTest, DeeplyNestedVmessPayloadIsNoVmessObject) {
  const QByteArray deep = "{\"a\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
  const QString link = QStringLiteral("vmess://") + QString::fromLatin1(deep.toBase64());
  EXPECT_EQ(ShareLink::vmessMap(link), std::nullopt);
  EXPECT_EQ(ShareLink::connKeyOf(link), link);
}

TEST(ShareLinkTest, HostOf) {
  EXPECT_EQ(ShareLink::hostOf("ss://" + b64("aes-256-gcm:pw@s.example:8388") + "#n"),
            "s.example");
  EXPECT_EQ(ShareLink::hostOf("ss://" + b64("aes-256-gcm:pw@[2001:db8::1]:8388")),
            "[2001:db8::1]");
  EXPECT_EQ(ShareLink::hostOf("SS://YWVzLTI1Ni1nY206cHc@S.example:8388#n"), "s.example");
  EXPECT_EQ(ShareLink::hostOf(vmess(R"({"add":"V.example"})")), "V.example");
  EXPECT_EQ(ShareLink::hostOf(vmess(R"({"add":null})")), "");
  EXPECT_EQ(ShareLink::hostOf("trojan://pw@[2001:db8::1]:443"), "2001:db8::1");
  EXPECT_EQ(ShareLink::hostOf("trojan://pw@h.example:99999"), "?");
  EXPECT_EQ(ShareLink::hostOf("not a link"), "?");
}

TEST(ShareLinkTest, Base64Readers) {
  EXPECT_EQ(ShareLink::tryBase64Raw("YWJj ZA"), "abcd");
  EXPECT_EQ(ShareLink::tryBase64Raw("YWJjZA=="), "abcd");
  EXPECT_EQ(ShareLink::tryBase64Raw("YWJjZ"), std::nullopt);  // one stray character
  EXPECT_EQ(ShareLink::tryBase64Raw("/w"), std::nullopt);     // not UTF-8
  EXPECT_EQ(ShareLink::tryBase64Raw("a:b"), std::nullopt);
  EXPECT_EQ(ShareLink::decodeBase64Text("YWJj ZA", false), std::nullopt);
  EXPECT_EQ(ShareLink::tryBase64("YWJjZA"), std::nullopt);
}

// The padding rules, counted with the "=" a short text is given, and the
// URL-safe digits.
TEST(ShareLinkTest, Base64Padding) {
  const struct {
    const char* text;
    std::optional<QString> decoded;
  } cases[] = {
      {"YWI=", QStringLiteral("ab")}, {"YWI", QStringLiteral("ab")}, {"YQ= =", QStringLiteral("a")},
      {"", QString()},                {"Pz8_", QStringLiteral("???")}, {"Pj4-", QStringLiteral(">>>")},
      {"YWI==", std::nullopt},        {"YWJjZ===", std::nullopt},     {"YW=JjZA", std::nullopt},
      {"====", std::nullopt},         {"YQ==YQ==", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ShareLink::tryBase64Raw(c.text), c.decoded) << c.text;
  EXPECT_EQ(ShareLink::decodeBase64Text("YQ= =", false), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::app
