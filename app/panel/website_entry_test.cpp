/*
 * Checks how a website address is chosen and which links may leave the program. The fixture
 * replaces the clock, the network and the system's opener, so probes run in virtual time and
 * opened links are collected in a list. The LaunchExternalTest cases call launchExternal directly,
 * because WebsiteEntry::open relies on it to refuse anything that is no web link.
 */
#include "app/panel/website_entry.h"

#include <gtest/gtest.h>

#include "app/base/purchase_flow_launch.h"
#include "app/testing/test_printers.h"
#include "testing/fake_http_transport.h"
#include "testing/virtual_scheduler.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

class WebsiteEntryTest : public ::testing::Test {
 protected:
  BrandConfig brand(QStringList urls) {
    BrandConfig b;
    b.websiteUrls = std::move(urls);
    return b;
  }

  VirtualScheduler clock_;
  FakeHttpTransport http_;
  QList<QUrl> opened_;
  bool accept_ = true;
  // Declared last, so it is destroyed first: its lambda uses opened_ and accept_, which must still
  // exist while it is installed.
  ScopedExternalOpener opener_{[this](const QUrl& url) {
    opened_.append(url);
    return accept_;
  }};
};

TEST_F(WebsiteEntryTest, OpensTheFirstReachableInListOrderAfterAllProbes) {
  // The third address answers first, at 100 ms, but the second, at 2 s, stands before it in the
  // list and wins. The first hangs until the 4 s probe limit and so decides how long the round
  // takes.
  http_.on("https://a.example*", FakeHttpTransport::hang());
  http_.on("https://b.example*", FakeHttpTransport::ok("<html>site</html>").after(2s));
  http_.on("https://c.example*", FakeHttpTransport::ok("<html>site</html>").after(100ms));
  const qint64 started = clock_.steadyMs();
  EXPECT_TRUE(WebsiteEntry::visible(brand({"https://a.example"})));
  EXPECT_EQ(clock_.runUntilDone(WebsiteEntry::open(
                brand({"https://a.example", "https://b.example", "https://c.example"}))),
            "https://b.example");
  EXPECT_EQ(clock_.steadyMs() - started, 4000);  // waited for the slowest probe
  EXPECT_EQ(opened_, QList<QUrl>{QUrl("https://b.example")});
  EXPECT_EQ(http_.requests().size(), 3);
}

TEST_F(WebsiteEntryTest, OneAddressIsNotProbedAndNoneReachableOpensTheFirst) {
  // With a single address there is nothing to choose between, so no request goes out.
  EXPECT_EQ(clock_.runUntilDone(WebsiteEntry::open(brand({"https://only.example"}))),
            "https://only.example");
  EXPECT_TRUE(http_.requests().isEmpty());

  // Blank bodies and block pages count as unreachable.
  http_.on("https://x.example*", FakeHttpTransport::ok("   "));
  http_.on("https://y.example*", FakeHttpTransport::fail("refused"));
  EXPECT_EQ(
      clock_.runUntilDone(WebsiteEntry::pickReachable({"https://x.example", "https://y.example"})),
      "https://x.example");
}

TEST_F(WebsiteEntryTest, NothingToOpenOrRefusedGivesEmpty) {
  EXPECT_FALSE(WebsiteEntry::visible(brand({})));
  EXPECT_EQ(clock_.runUntilDone(WebsiteEntry::open(brand({}))), "");
  EXPECT_EQ(clock_.runUntilDone(WebsiteEntry::pickReachable({})), "");
  // The opener now refuses, so an address that was picked but not opened must not be reported as
  // opened.
  accept_ = false;
  EXPECT_EQ(clock_.runUntilDone(WebsiteEntry::open(brand({"https://w.example"}))), "");
  // A configured address that is no web link is never handed over.
  accept_ = true;
  opened_.clear();
  // A single address is not probed, so it reaches launchExternal as it is. The opener would accept
  // it, which makes the empty list below proof that it was never asked.
  EXPECT_EQ(clock_.runUntilDone(WebsiteEntry::open(brand({"file:///etc/passwd"}))), "");
  EXPECT_TRUE(opened_.isEmpty());
}

TEST(LaunchExternalTest, OpensWebLinksAndOnlyThePaymentAppsTheBrandAllows) {
  VirtualScheduler clock;
  QList<QUrl> opened;
  ScopedExternalOpener opener([&](const QUrl& url) {
    opened.append(url);
    return true;
  });
  struct Case {
    const char* url;
    bool byDefault;     // no payment-app schemes allowed
    bool withPayApps;   // "alipays" and "weixin" allowed
  };
  // The web links pass even with blanks around them, but need a host. Schemes are compared without
  // regard to case, in the link ("ALIPAYS") as in the brand's list ("Weixin"). Paths, empty texts
  // and all other schemes are refused in both rounds.
  const Case cases[] = {
      {"https://pay.example/checkout?trade_no=1", true, true},
      {" http://127.0.0.1:8080/pay ", true, true},
      {"alipays://platformapi/startapp?saId=10000007&qrcode=https%3A%2F%2Fqr.example%2Fx", false,
       true},
      {"ALIPAYS://platformapi/startapp", false, true},
      {"weixin://wxpay/bizpayurl?pr=abc", false, true},
      {"mailto:support@example.com", false, false},
      {"tg://resolve?domain=x", false, false},
      {"file:///etc/passwd", false, false},
      {"FILE:///C:/Windows/notepad.exe", false, false},
      {"data:text/html,<b>x</b>", false, false},
      {"javascript:alert(1)", false, false},
      {"JavaScript:alert(1)", false, false},
      {"vbscript:msgbox", false, false},
      {"ms-settings:privacy", false, false},
      {"ms-msdt:/id PCWDiagnostic", false, false},
      {"search-ms:query=x", false, false},
      {"shell:startup", false, false},
      {"C:\\Windows\\calc.exe", false, false},
      {"/usr/bin/xterm", false, false},
      {"relative/path", false, false},
      {"", false, false},
      {"   ", false, false},
      {"https://", false, false},
      {"http:///nohost", false, false},
      {"about:blank", false, false},
      {"smb://host/share", false, false},
      {"://nothing", false, false},
  };
  for (const bool payApps : {false, true}) {
    // A brand that lists a dangerous scheme does not get it opened either.
    setPaymentAppSchemes(payApps ? QStringList{"alipays", "Weixin", "file", "ms-settings", "shell"}
                                 : QStringList{});
    for (const auto& c : cases) {
      // Emptied for each case, so a size of 1 means that this very link was handed over once.
      opened.clear();
      const bool expected = payApps ? c.withPayApps : c.byDefault;
      EXPECT_EQ(clock.runUntilDone(launchExternal(QString::fromUtf8(c.url))), expected)
          << c.url << " payApps=" << payApps;
      EXPECT_EQ(opened.size(), expected ? 1 : 0) << c.url;
    }
  }
  // The list of schemes is shared by the whole process, so it is emptied again for the tests that
  // follow.
  setPaymentAppSchemes({});
}

TEST(LaunchExternalTest, ASystemThatDoesNotTakeTheLinkGivesFalse) {
  VirtualScheduler clock;
  ScopedExternalOpener refuses([](const QUrl&) { return false; });
  EXPECT_FALSE(clock.runUntilDone(launchExternal(QStringLiteral("https://example.com"))));
  // An opener that throws counts like one that returns false: the exception does not leave
  // launchExternal.
  ScopedExternalOpener throws([](const QUrl&) -> bool { throw std::runtime_error("no handler"); });
  EXPECT_FALSE(clock.runUntilDone(launchExternal(QStringLiteral("https://example.com"))));
}

}  // namespace
}  // namespace tarnwick::app
