#include "app/net/share_link.h"

#include <gtest/gtest.h>

#include "app/net/link_uri.h"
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
      {"trojan://pw@h.example:443#香港+%E6%B8%AF", "香港 港"},
      {"trojan://pw@h.example:443#香%zz+", "香%zz+"},
      {"mierus://a:b@m.example?port=1&protocol=TCP#香+%20x", "香+ x"},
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
      {vmess("{\"ps\":\"\xEF\xBB\xBFN \xF0\x9F\x87\xBA\xF0\x9F\x87\xB8 \xC3\xA9\xE4\xB8\xAD\"}"),
       QStringLiteral("\uFEFFN 🇺🇸 é中")},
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
  EXPECT_EQ(ShareLink::decodeBase64Text(u"YWJj ZA", false), std::nullopt);
  EXPECT_EQ(ShareLink::tryBase64(u"YWJjZA"), std::nullopt);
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
  EXPECT_EQ(ShareLink::decodeBase64Text(u"YQ= =", false), std::nullopt);
}

// Whole groups of four digits are read by table: a character that is no
// digit at every position must still fail the text, a blank at every
// position must still be skipped, and lengths around the group must keep
// their tails.
TEST(ShareLinkTest, Base64GroupsAtEveryPosition) {
  const QString text = QStringLiteral("PDw_Pz4-aGVsbG8gd29ybGQsIGFnYWluIQ");
  const QString plain = QStringLiteral("<<?" "?>>hello world, again!");
  ASSERT_EQ(ShareLink::tryBase64Raw(text), plain);
  for (qsizetype at = 0; at < text.size(); ++at) {
    for (const QString& bad : {QStringLiteral("!"), QStringLiteral("é"), QStringLiteral("\u0141"),
                               QStringLiteral("=")}) {
      const QString spoiled = text.first(at) + bad + text.sliced(at + 1);
      EXPECT_EQ(ShareLink::tryBase64Raw(spoiled), std::nullopt) << spoiled.toStdString();
    }
    const QString spaced = text.first(at) + QStringLiteral(" \n") + text.sliced(at);
    EXPECT_EQ(ShareLink::tryBase64Raw(spaced), plain) << at;
    EXPECT_EQ(ShareLink::decodeBase64Text(spaced, false), std::nullopt) << at;
  }
  for (qsizetype length = 0; length <= plain.size(); ++length) {
    const QString part = plain.first(length);
    EXPECT_EQ(ShareLink::tryBase64Raw(b64(part, QByteArray::OmitTrailingEquals)), part);
  }
}

// A payload of any length names its server, a long one read elsewhere than
// the usual short one but with the same checks.
TEST(ShareLinkTest, VmessNamesOfLongPayloads) {
  for (const int length : {10, 600, 3000}) {
    std::string ps;
    for (int i = 0; i < length; ++i) ps += "\xE5\x90\x8D";  // 名
    const std::string json = R"({"add":"v.example","ps":")" + ps + "\"";
    EXPECT_EQ(ShareLink::nameOf(vmess((json + "}").c_str())), QString(length, QChar(0x540D)))
        << length;
    // Without its closing brace it is no JSON: the link is named by its
    // host as a URL.
    const QString broken = vmess(json.c_str());
    EXPECT_EQ(ShareLink::nameOf(broken), LinkUri::parse(broken)->host) << length;
  }
}

// A payload's strings are scanned sixteen bytes at a time: an escape, a
// character beyond ASCII, a control character or the closing quote at
// every position must read as the byte-by-byte reading would.
TEST(ShareLinkTest, VmessNameStringsAtEveryLength) {
  for (int length = 0; length <= 40; ++length) {
    const std::string run(length, 'a');
    // The name read from a payload whose "ps" is `ps`, and the name given
    // when that payload is no vmess object or names nothing: the host of
    // the link read as a URL.
    QString fallback;
    const auto nameOf = [&](const std::string& ps) {
      const std::string json = R"({"add":"v.example","ps":")" + ps + R"(","x":")" + run + "\"}";
      const QString link = vmess(json.c_str());
      fallback = LinkUri::parse(link)->host;
      return ShareLink::nameOf(link);
    };
    const QString a = QString::fromStdString(run);
    EXPECT_EQ(nameOf(run), length > 0 ? a : fallback) << length;
    EXPECT_EQ(nameOf(run + "\\u00e9z"), a + QStringLiteral("éz")) << length;
    EXPECT_EQ(nameOf(run + "\\\"z"), a + QStringLiteral("\"z")) << length;
    EXPECT_EQ(nameOf(run + "\xC3\xA9\xE4\xB8\xADz"), a + QStringLiteral("é中z")) << length;
    EXPECT_EQ(nameOf(run + "\x7Fz"), a + QChar(0x7F) + QLatin1Char('z')) << length;
    const QString controlled = nameOf(run + "\tz");
    EXPECT_EQ(controlled, fallback) << length;
  }
}

}  // namespace
}  // namespace tarnwick::app
