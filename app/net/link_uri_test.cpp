/*
 * Pins down how share links are taken apart and how their host literals are read and printed. Most
 * tests run a table of inputs through one function and compare the result with a fixed value,
 * where an empty optional means the input was refused. The UTF-8 check is instead compared with
 * Qt's own decoder, so its expected verdicts are computed, not written down. No test leaves state
 * for another.
 */
#include "app/net/link_uri.h"

#include <gtest/gtest.h>

#include <QStringDecoder>

#include "app/net/ip_literal.h"
#include "app/testing/test_printers.h"

namespace tarnwick::app {
namespace {

TEST(LinkUriTest, SplitsAShareLink) {
  // The user info holds a bare '@' as well as an escaped one, so the host can only begin after the
  // last '@'.
  const auto uri = LinkUri::parse(
      QStringLiteral("trojan://p%40ss@word@Host.Example.COM:443/path?sni=a&x=%E4%B8%AD+1#香港 01"));
  ASSERT_TRUE(uri);
  EXPECT_EQ(uri->scheme, "trojan");
  // Still escaped: parsing hands the user info over raw, and decoding is a separate step.
  EXPECT_EQ(uri->userInfo, QStringLiteral("p%40ss@word"));
  EXPECT_EQ(uri->host, "host.example.com");
  EXPECT_EQ(uri->port, 443);
  EXPECT_EQ(uri->path, "/path");
  EXPECT_EQ(uri->fragment, QStringLiteral("香港 01"));
  const auto items = uri->queryItems();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2);
  // Unlike the user info, query values come out decoded, with '+' read as a space.
  EXPECT_EQ(items->at(1).second, QStringLiteral("中 1"));
}

TEST(LinkUriTest, HostForms) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: not a URI
    int port;
  };
  // A port of -1 means none was given, which covers "h:" with nothing after the colon.
  // Lower-casing stops at the zone: "FE80"-style digits fold, but "%25Eth0" keeps its case and its
  // escape. Text without a scheme, "hello", still parses, with an empty host.
  const Case cases[] = {
      {"vless://id@[2001:DB8::1]:8443", "2001:db8::1", 8443},
      {"vless://id@[fe80::1%25Eth0]", "fe80::1%25Eth0", -1},
      {"vless://id@h:", "h", -1},
      {"vless://id@h", "h", -1},
      {"hello", "", -1},
      {"vless://id@[fe80::1%eth0]", nullptr, 0},
      {"vless://id@[::1", nullptr, 0},
      {"vless://id@[::1]x", nullptr, 0},
      {"vless://id@h:65536", nullptr, 0},
      {"vless://id@h:8a", nullptr, 0},
      {"vless://id@a b:1", nullptr, 0},
      {"vless://id@a:b:1", nullptr, 0},
      {"1vless://id@h", nullptr, 0},
  };
  for (const Case& c : cases) {
    const auto uri = LinkUri::parse(QString::fromUtf8(c.text));
    // The port of a refused case is never compared, so the 0 in those rows has no meaning.
    if (!c.host) {
      EXPECT_FALSE(uri) << c.text;
      continue;
    }
    ASSERT_TRUE(uri) << c.text;
    EXPECT_EQ(uri->host, QString::fromUtf8(c.host)) << c.text;
    EXPECT_EQ(uri->port, c.port) << c.text;
  }
}

TEST(LinkUriTest, PercentDecoding) {
  EXPECT_EQ(percentDecode(QStringLiteral("a%20b+c")), QStringLiteral("a b+c"));
  EXPECT_EQ(percentDecode(QStringLiteral("a%20b+c"), true), QStringLiteral("a b c"));
  EXPECT_EQ(percentDecode(QStringLiteral("%E4%B8%AD")), QStringLiteral("中"));
  EXPECT_EQ(percentDecode(QStringLiteral("100%")), std::nullopt);
  EXPECT_EQ(percentDecode(QStringLiteral("%zz")), std::nullopt);
  EXPECT_EQ(percentDecode(QStringLiteral("%FF")), std::nullopt);  // not UTF-8
  // The strict UTF-8 rules, and a byte-order mark that stays.
  const struct {
    const char* text;
    std::optional<QString> decoded;
  } cases[] = {
      {"%EF%BB%BFa", QString(QChar(0xFEFF)) + QLatin1Char('a')},
      {"%F0%9F%87%AD+", QString::fromUtf8("\xF0\x9F\x87\xAD+")},
      {"%C0%AF", std::nullopt},        // overlong
      {"%ED%A0%80", std::nullopt},     // a surrogate
      {"%F4%90%80%80", std::nullopt},  // beyond U+10FFFF
      {"%E4%B8", std::nullopt},        // cut short
      {"%BF", std::nullopt},           // a stray continuation byte
      {"é%20x", QString::fromUtf8("é x")},
      {"é%2", std::nullopt},
      // A sequence's later bytes must be the escapes right after its first.
      {"%E4%B8%ADx%E4%B8%AD", QString::fromUtf8("中x中")},
      {"%C3a", std::nullopt},
      {"%C3+", std::nullopt},
      {"%C3é", std::nullopt},
      {"%C3%", std::nullopt},
      {"%C3%A9é", QString::fromUtf8("éé")},
  };
  for (const auto& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(percentDecode(text), c.decoded) << c.text;
    // The same text goes in as a QString and as a view, and both calls must agree.
    EXPECT_EQ(percentDecode(QStringView(text)), c.decoded) << c.text;
  }
  EXPECT_EQ(percentDecode(QStringView(u"é+x"), true), QString::fromUtf8("é x"));
  // A bad escape in the query does not stop the link from parsing; it shows only when the items
  // are asked for.
  EXPECT_EQ(LinkUri::parse(QStringLiteral("x://h?a=%zz"))->queryItems(), std::nullopt);
}

// ASCII is passed over eight bytes at a time: a sequence beyond ASCII,
// good or bad, at every offset of texts around that width must be judged
// as Qt's strict decoder judges it.
TEST(LinkUriTest, Utf8CheckAtEveryOffset) {
  const QByteArray sequences[] = {"\xC3\xA9",         "\xF0\x9F\x98\x80", "\xE4\xB8\xAD",
                                  "\x80",             "\xC0\xAF",         "\xED\xA0\x80",
                                  "\xF4\x90\x80\x80", "\xE4\xB8",         "\xFF"};
  for (int length = 0; length <= 18; ++length) {
    // With `at` equal to `length` the sequence ends the text, so "\xE4\xB8" is cut off by the end
    // of input there and by a 'b' elsewhere.
    for (int at = 0; at <= length; ++at) {
      for (const QByteArray& sequence : sequences) {
        const QByteArray bytes = QByteArray(at, 'a') + sequence + QByteArray(length - at, 'b');
        QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // decode() returns a lazy result, and storing it as a QString is what runs the decoder;
        // hasError() means nothing before that.
        const QString decoded = strict.decode(bytes);
        EXPECT_EQ(isValidUtf8(bytes.constData(), bytes.size()), !strict.hasError())
            << bytes.toHex().constData();
      }
    }
    const QByteArray ascii(length, 'x');
    EXPECT_TRUE(isValidUtf8(ascii.constData(), ascii.size()));
  }
}

TEST(LinkUriTest, KeyWithoutNameSortsRawQueryPieces) {
  // Pieces are ordered by their raw characters, 'A' before 'a' before 'b', and "%41" stays
  // escaped.
  EXPECT_EQ(linkKeyWithoutName(QStringLiteral("vless://id@h:1?b=2&A=1&a=%41#n")),
            QStringLiteral("vless://id@h:1?A=1&a=%41&b=2"));
  // The '?' comes after '#', so it belongs to the name and goes with it.
  EXPECT_EQ(linkKeyWithoutName(QStringLiteral("trojan://p@h:1#n?x")),
            QStringLiteral("trojan://p@h:1"));
}

TEST(IpLiteralTest, ReadsStrictlyAndWritesStandardForms) {
  for (const char* bad : {"1.2.3", "01.2.3.4", "256.1.1.1", "1.2.3.4.5", "1::2::3",
                          "12345::", "1:2:3:4:5:6:7:8:9", "::g", ":1::", "1.2.3.4::"}) {
    EXPECT_FALSE(IpLiteral::parse(QString::fromUtf8(bad))) << bad;
  }
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"0.0.0.0", "0.0.0.0"},
      {"2001:0DB8:0000:0000:0001:0000:0000:0001", "2001:db8::1:0:0:1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"::", "::"},
      {"1::", "1::"},
      {"::1.2.3.4", "::102:304"},
      {"::FFFF:1.2.3.4", "::ffff:1.2.3.4"},
  };
  for (const auto& c : cases) {
    const auto ip = IpLiteral::parse(QString::fromUtf8(c.in));
    ASSERT_TRUE(ip) << c.in;
    EXPECT_EQ(ip->toString(), QString::fromUtf8(c.out)) << c.in;
  }
}

}  // namespace
}  // namespace tarnwick::app
