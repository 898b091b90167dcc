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
  ScopedExternalOpener opener_{[this](const QUrl& url) {
    opened_.append(url);
    return accept_;
  }};
};

TEST_F(WebsiteEntryTest, OpensTheFirstReachableInListOrderAfterAllProbes) {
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
  accept_ = false;
  EXPECT_EQ(clock_.runUntilDone(WebsiteEntry::open(brand({"https://w.example"}))), "");
  // A configured address that is no web link is never handed over.
  accept_ = true;
  opened_.clear();
  EXPECT_EQ(clock_.runUntilDone(WebsiteEntry::open(brand({"file:///etc/passwd"}))), "");
  EXPECT_TRUE(opened_.isEmpty());
}

TEST(LaunchExternalTest, OpensWebAndAppLinksAndRefusesLocalOnes) {
  VirtualScheduler clock;
  QList<QUrl> opened;
  ScopedExternalOpener opener([&](const QUrl& url) {
    opened.append(url);
    return true;
  });
  const char* accepted[] = {
      "https://pay.example/checkout?trade_no=1",
      " http://127.0.0.1:8080/pay ",
      "alipays://platformapi/startapp?saId=10000007&qrcode=https%3A%2F%2Fqr.example%2Fx",
      "weixin://wxpay/bizpayurl?pr=abc",
      "mailto:support@example.com",
  };
  for (const char* url : accepted) {
    EXPECT_TRUE(clock.runUntilDone(launchExternal(QString::fromUtf8(url)))) << url;
  }
  EXPECT_EQ(opened.size(), 5);
  const char* refused[] = {
      "file:///etc/passwd",
      "FILE:///C:/Windows/notepad.exe",
      "data:text/html,<b>x</b>",
      "javascript:alert(1)",
      "JavaScript:alert(1)",
      "vbscript:msgbox",
      "C:\\Windows\\calc.exe",
      "/usr/bin/xterm",
      "relative/path",
      "",
      "   ",
      "https://",
      "http:///nohost",
      "about:blank",
      "smb://host/share",
      "ms-msdt:/id PCWDiagnostic",
      "://nothing",
  };
  for (const char* url : refused) {
    EXPECT_FALSE(clock.runUntilDone(launchExternal(QString::fromUtf8(url)))) << url;
  }
  EXPECT_EQ(opened.size(), 5);
}

TEST(LaunchExternalTest, ASystemThatDoesNotTakeTheLinkGivesFalse) {
  VirtualScheduler clock;
  ScopedExternalOpener refuses([](const QUrl&) { return false; });
  EXPECT_FALSE(clock.runUntilDone(launchExternal(QStringLiteral("https://example.com"))));
  ScopedExternalOpener throws([](const QUrl&) -> bool { throw std::runtime_error("no handler"); });
  EXPECT_FALSE(clock.runUntilDone(launchExternal(QStringLiteral("https://example.com"))));
}

}  // namespace
}  // namespace tarnwick::app
