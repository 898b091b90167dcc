#include "app/net/mieru_link.h"

#include <gtest/gtest.h>

#include "app/testing/test_printers.h"

namespace tarnwick::app {
namespace {

const char* const kBase = "mierus://alice:s3cret@srv.example.com";

QString withQuery(const char* query) {
  return QString::fromUtf8(kBase) + QLatin1Char('?') + QString::fromUtf8(query);
}

struct OutboundCase {
  const char* link;
  const char* outbound;  // compact JSON, nullptr when the link is invalid
};

void PrintTo(const OutboundCase& c, std::ostream* os) { *os << c.link; }

class MieruOutboundTest : public ::testing::TestWithParam<OutboundCase> {};

TEST_P(MieruOutboundTest, ValidatesAndBuilds) {
  const auto& c = GetParam();
  const auto outbound = MieruLink::toOutbound(QString::fromUtf8(c.link), QStringLiteral("n"));
  // The validity check reads usual links by a shorter way; its verdict must
  // be that of building the outbound.
  EXPECT_EQ(MieruLink::isValid(QString::fromUtf8(c.link)), outbound.has_value());
  if (!c.outbound) {
    EXPECT_FALSE(outbound) << outbound->dump();
    return;
  }
  ASSERT_TRUE(outbound);
  EXPECT_EQ(outbound->dump(), c.outbound);
}

#define SRV \
  R"("type":"mieru","name":"n","server":"srv.example.com","username":"alice","password":"s3cret")"

INSTANTIATE_TEST_SUITE_P(
    MieruLink, MieruOutboundTest,
    ::testing::Values(
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=8964&protocol=TCP#HK",
                     "{" SRV R"(,"transport":"TCP","port":8964})"},
        OutboundCase{" MIERUS://alice:s3cret@SRV.example.com?port=2000-2010&protocol=udp ",
                     "{" SRV R"(,"transport":"UDP","mieru_ports":["2000-2010"]})"},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=80&port=80&protocol=TCP&protocol="
                     "+tcp+",
                     "{" SRV R"(,"transport":"TCP","mieru_ports":["80","80"]})"},
        OutboundCase{
            "mierus://alice:s3cret@srv.example.com?port=1&protocol=TCP&multiplexing="
            "MULTIPLEXING_LOW&handshake-mode=HANDSHAKE_NO_WAIT&traffic-pattern=CAES&mtu="
            "1400&profile=p&other=x",
            "{" SRV R"(,"transport":"TCP","port":1,"multiplexing":"MULTIPLEXING_LOW",)"
            R"("handshake_mode":"HANDSHAKE_NO_WAIT","traffic_pattern":"CAES","mtu":1400})"},
        // Empty optional values count as not given; mtu 0 too.
        OutboundCase{
            "mierus://alice:s3cret@srv.example.com?port=1&protocol=TCP&multiplexing=&mtu=0",
            "{" SRV R"(,"transport":"TCP","port":1})"},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=1&protocol=TCP&mtu=1280",
                     "{" SRV R"(,"transport":"TCP","port":1,"mtu":1280})"},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=1&protocol=TCP&mtu=%2B1500",
                     "{" SRV R"(,"transport":"TCP","port":1,"mtu":1500})"},
        OutboundCase{"mierus://al%40ce:p%3Aw@[fe80::1%25eth0]?port=443&protocol=TCP",
                     R"({"type":"mieru","name":"n","server":"fe80::1%eth0","username":"al@ce",)"
                     R"("password":"p:w","transport":"TCP","port":443})"},
        // Credentials of 64 bytes are fine (here 21 three-byte characters + 1).
        OutboundCase{
            "mierus://%E7%94%A8%E7%94%A8%E7%94%A8%E7%94%A8%E7%94%A8%E7%94%A8%E7%94%A8%E7"
            "%94%A8%E7%94%A8%E7%94%A8%E7%94%A8%E7%94%A8%E7%94%A8%E7%94%A8%E7%94%A8%E7%94"
            "%A8%E7%94%A8%E7%94%A8%E7%94%A8%E7%94%A8%E7%94%A8a:pw@h.example?port=1&"
            "protocol=TCP",
            R"({"type":"mieru","name":"n","server":"h.example","username":"用用用用用用用用用)"
            R"(用用用用用用用用用用用用a","password":"pw","transport":"TCP","port":1})"},
        OutboundCase{"mierus://%E7%94%A8%E7%94%A8%E7%94%A8%E7%94%A8%E7%94%A8%E7%94%A8%E7%94%A8%E7"
                     "%94%A8%E7%94%A8%E7%94%A8%E7%94%A8%E7%94%A8%E7%94%A8%E7%94%A8%E7%94%A8%E7%94"
                     "%A8%E7%94%A8%E7%94%A8%E7%94%A8%E7%94%A8%E7%94%A8ab:pw@h.example?port=1&"
                     "protocol=TCP",
                     nullptr},
        OutboundCase{"mierus://alice:s3cret@srv.example.com:443?port=443&protocol=TCP", nullptr},
        OutboundCase{"mierus://alice:s3cret@srv.example.com:?port=443&protocol=TCP", nullptr},
        OutboundCase{"mierus://alice:@srv.example.com?port=443&protocol=TCP", nullptr},
        OutboundCase{"mierus://alice@srv.example.com?port=443&protocol=TCP", nullptr},
        OutboundCase{"mierus://:pw@srv.example.com?port=443&protocol=TCP", nullptr},
        OutboundCase{"mierus://alice:s3cret@?port=443&protocol=TCP", nullptr},
        OutboundCase{"mieru://alice:s3cret@srv.example.com?port=443&protocol=TCP", nullptr},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?protocol=TCP", nullptr},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=0&protocol=TCP", nullptr},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=65536&protocol=TCP", nullptr},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=20-10&protocol=TCP", nullptr},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=10%20-20&protocol=TCP", nullptr},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=1&port=2&protocol=TCP", nullptr},
        OutboundCase{
            "mierus://alice:s3cret@srv.example.com?port=1&port=2&protocol=TCP&protocol=UDP",
            nullptr},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=1&protocol=QUIC", nullptr},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=1&protocol=TCP&mtu=1279", nullptr},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=1&protocol=TCP&mtu=1501", nullptr},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=1&protocol=TCP&mtu=1.5e3",
                     nullptr},
        // The numbers the validity check reads itself: signs, zeros, a
        // second value left alone, blanks and numbers past 64 bits.
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=1&protocol=TCP&mtu=-0",
                     "{" SRV R"(,"transport":"TCP","port":1})"},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=1&protocol=TCP&mtu=01400&mtu=9",
                     "{" SRV R"(,"transport":"TCP","port":1,"mtu":1400})"},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=1&protocol=TCP&mtu=-1400",
                     nullptr},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=1&protocol=TCP&mtu=%201400",
                     nullptr},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=1&protocol=TCP&mtu=+", nullptr},
        OutboundCase{
            "mierus://alice:s3cret@srv.example.com?port=1&protocol=TCP&mtu=99999999999999999999",
            nullptr},
        OutboundCase{
            "mierus://alice:s3cret@srv.example.com?port=1&protocol=TCP&traffic-pattern=CA==",
            "{" SRV R"(,"transport":"TCP","port":1,"traffic_pattern":"CA=="})"},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=1&protocol=TCP&multiplexing="
                     "multiplexing_low",
                     nullptr},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=1&protocol=TCP&handshake-mode=X",
                     nullptr},
        OutboundCase{
            "mierus://alice:s3cret@srv.example.com?port=1&protocol=TCP&traffic-pattern=CAE",
            nullptr},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=1&protocol=TCP&traffic-pattern=%3D"
                     "%3D%3D%3D",
                     nullptr},
        OutboundCase{"mierus://alice:s3%2cret@srv.example.com?port=1&protocol=TCP#100%", nullptr},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=1;protocol=TCP", nullptr},
        // Escaped names, a port with leading zeros, blanks around the
        // protocol, a first empty value hiding a later one, a path and a
        // fragment holding "?" and "/".
        OutboundCase{"mierus://alice:s3cret@srv.example.com/x/y?p%6Frt=00080&protocol=%20tcp%09"
                     "&multiplexing=&multiplexing=BAD#a?b/c",
                     "{" SRV R"(,"transport":"TCP","port":80})"},
        // A port value with a line break anywhere, the last place included.
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=00080%0A&protocol=TCP", nullptr},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=1&port=8000-8010%0A&protocol=TCP"
                     "&protocol=TCP",
                     nullptr},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=8000%0A-8010&protocol=TCP",
                     nullptr},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=%0A80&protocol=TCP", nullptr},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=80%0D%0A&protocol=TCP", nullptr},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=1&protocol=TCP&protocol=TCP",
                     nullptr},
        OutboundCase{"mierus://alice:s%FFcret@srv.example.com?port=1&protocol=TCP", nullptr},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=1&protocol=TCP&x=%C0%AF", nullptr},
        OutboundCase{
            "mierus://alice:s3cret@srv.ex%41mple.com?port=1&protocol=TCP",
            R"({"type":"mieru","name":"n","server":"srv.ex%41mple.com","username":"alice",)"
            R"("password":"s3cret","transport":"TCP","port":1})"},
        OutboundCase{"mierus://alice:s3cret@srv.ex^mple.com?port=1&protocol=TCP", nullptr},
        OutboundCase{"mierus:alice:s3cret@srv.example.com?port=1&protocol=TCP", nullptr},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=1-2-3&protocol=TCP", nullptr},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=99999999999&protocol=TCP",
                     nullptr},
        OutboundCase{"mierus://alice:s3cret@srv.example.com?port=1&protocol=tcp&protocol=TCP%20&"
                     "port=2",
                     "{" SRV R"(,"transport":"TCP","mieru_ports":["1","2"]})"}));

#undef SRV

// The validity check reads eight characters at a time and steps only on
// the marks it looks for: a mark or a character beyond ASCII put at every
// position of a usual link must get the verdict of building the outbound.
TEST(MieruLinkTest, QuickValidityAgreesWhereverAMarkStands) {
  const QString base = QStringLiteral(
      "mierus://user5:secret@node5.example.net/p?port=2000-2010&protocol=TCP"
      "&multiplexing=MULTIPLEXING_LOW#KR%205");
  ASSERT_TRUE(MieruLink::isValid(base));
  const QString marks[] = {"é", "%", "%4", "%41", "%zz", "#", "?",
                           "/", ";", "&",  ":",   "@",   " ", "+"};
  for (qsizetype at = 0; at <= base.size(); ++at) {
    for (const QString& mark : marks) {
      const QString link = base.first(at) + mark + base.sliced(at);
      EXPECT_EQ(MieruLink::isValid(link), MieruLink::toOutbound(link, "n").has_value())
          << link.toStdString();
    }
  }
}

TEST(MieruLinkTest, ConnKeyIgnoresNameOrderAndPortSplitting) {
  const QString whole = withQuery("port=1000-2000&port=3000&protocol=TCP&protocol=TCP#A");
  const QString pieces = QStringLiteral(
      "mierus://alice:s3cret@srv.example.com?protocol=TCP&port=3000&protocol=tcp&port=1501-2000"
      "&port=1000-1500&protocol=TCP&profile=x#B");
  EXPECT_EQ(
      MieruLink::connKeyOf(whole),
      QStringLiteral(
          R"(mierus:{"password":"s3cret","ports":["1000-2000","3000"],)"
          R"("server":"srv.example.com","transport":"TCP","type":"mieru","username":"alice"})"));
  EXPECT_EQ(MieruLink::connKeyOf(whole), MieruLink::connKeyOf(pieces));

  // One single port keeps "port" as a number, so it never meets the list form.
  const QString single = withQuery("port=443&protocol=TCP");
  const QString listed = withQuery("port=443-443&protocol=TCP");
  EXPECT_EQ(
      MieruLink::connKeyOf(single),
      QStringLiteral(
          R"(mierus:{"password":"s3cret","port":443,)"
          R"("server":"srv.example.com","transport":"TCP","type":"mieru","username":"alice"})"));
  EXPECT_NE(MieruLink::connKeyOf(single), MieruLink::connKeyOf(listed));

  // An invalid link falls back to the general rule.
  EXPECT_EQ(MieruLink::connKeyOf(QStringLiteral("mierus://bad?b=2&a=1#x")),
            QStringLiteral("mierus://bad?a=1&b=2"));
}

TEST(MieruLinkTest, NamesHostsAndServers) {
  EXPECT_EQ(MieruLink::nameOf(withQuery("port=1&profile=prof#%E9%A6%99+港")),
            QStringLiteral("香+港"));
  EXPECT_EQ(MieruLink::nameOf(withQuery("port=1&profile=prof#")), QStringLiteral("prof"));
  EXPECT_EQ(MieruLink::nameOf(withQuery("port=1&profile=my+prof")), QStringLiteral("my prof"));
  EXPECT_EQ(MieruLink::nameOf(withQuery("port=1#100%")), QStringLiteral("100%"));
  EXPECT_EQ(MieruLink::nameOf(withQuery("port=1")), std::nullopt);
  EXPECT_EQ(MieruLink::nameOf(QStringLiteral("mierus://a b:c/")), std::nullopt);

  const QString v6 = QStringLiteral("mierus://a:b@[FE80::1%25eth0]?port=1-2&port=5&protocol=TCP");
  EXPECT_EQ(MieruLink::hostOf(v6), QStringLiteral("fe80::1%eth0"));
  EXPECT_EQ(MieruLink::serverOf(v6), QStringLiteral("[fe80::1%eth0]:1-2,5"));
  EXPECT_EQ(MieruLink::serverOf(QStringLiteral("mierus://a:b@h.example")),
            QStringLiteral("h.example"));
  EXPECT_EQ(MieruLink::serverOf(QStringLiteral("mierus://a:b@h.example?port=x")),
            QStringLiteral("h.example:x"));
  EXPECT_EQ(MieruLink::serverOf(QStringLiteral("mierus://a:b@h.example:99999")),
            QStringLiteral("?"));
  EXPECT_EQ(MieruLink::hostOf(QStringLiteral("mierus://a:b@h.example:99999")), QString());

  EXPECT_TRUE(MieruLink::isMieru(QStringLiteral("  MieruS://x")));
  EXPECT_TRUE(MieruLink::isMieru(QStringLiteral("\t\r\n mierus://x")));
  EXPECT_FALSE(MieruLink::isMieru(QStringLiteral("mieru://x")));
  EXPECT_FALSE(MieruLink::isMieru(QStringLiteral("mierus:/")));
  // Only ASCII blanks are skipped, and only ASCII capitals read as letters.
  EXPECT_FALSE(MieruLink::isMieru(QStringLiteral("\u00a0mierus://x")));
  EXPECT_FALSE(MieruLink::isMieru(QStringLiteral("M\u0130ERUS://x")));
}

}  // namespace
}  // namespace tarnwick::app
