// The support chat window in a real browser engine, against a stand-in chat
// page and greeting service on loopback. Needs a display (the test runs under
// a virtual X server).

#include <gtest/gtest.h>

#include <QTest>
#include <QWebEnginePage>
#include <nlohmann/json.hpp>

#include "app/base/purchase_flow_launch.h"
#include "app/webview/support_chat.h"
#include "app/webview/support_page_windows.h"
#include "app/testing/logged_lines.h"
#include "app/testing/test_printers.h"
#include "app/testing/web_engine_test_support.h"
#include "peers/panel/panel_server.h"

namespace tarnwick::app {
namespace {

using peers::PanelRequest;
using peers::PanelResponse;
using peers::PanelServer;
using Json = nlohmann::json;

// The ceiling for each wait below; qWaitFor returns as soon as its condition holds, so a long
// limit costs time only when a test fails.
const int kWaitMs = engineWaitMs();

// The chat service's page interface as far as the window uses it: $crisp
// appears a little after the page loaded, records every command it gets
// (posted to /record) and knows one conversation.
constexpr char kChatPage[] = R"(<!DOCTYPE html>
<html><head><title>chat</title></head><body>chat
<script>
setTimeout(function () {
  window.$crisp = {
    push: function (command) {
      var copy = command.map(function (part) {
        return typeof part === 'function' ? 'fn' : part;
      });
      fetch('/record', {method: 'POST', body: JSON.stringify(copy)});
    },
    get: function (key) { return key === 'session:identifier' ? 'sess-1' : ''; }
  };
}, 300);
</script></body></html>)";

// Each test gets its own loopback server playing both the chat page and the greeting service, a
// scheduler for the engine's pace and an opener that records addresses instead of starting a
// browser. The windows are locals of the test bodies, so they are gone before these members are
// destroyed.
class SupportPageWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(chat_.listenHttp());
    PanelResponse page = PanelResponse::text(kChatPage);
    page.headers = {{"Content-Type", "text/html; charset=UTF-8"}};
    chat_.reply("GET", "/chat/embed/", page);
    chat_.reply("POST", "/record", PanelResponse::empty(204));
    chat_.reply("POST", "/public/intro", PanelResponse::json("{}"));
  }

  // Builds the facts with two awkward values. The greeting base ends in "//", yet the greeting has
  // to arrive at /public/intro, and the brand contains "</script>", which must reach the page
  // unchanged although it travels inside injected script.
  SupportChatSetup setup(const QString& email) const {
    SupportChatSetup s;
    s.facts.websiteId = "wid";
    s.facts.greetBase = chat_.httpUrl() + "//";
    s.facts.email = email;
    s.facts.nickname = supportNickname(email);
    s.facts.meta = {{"client", "ua/1"}, {"brand", "</script>Brand"}};
    QUrl url(chat_.httpUrl() + "/chat/embed/");
    // Only the query is taken from the real hosted address; host and path point at the loopback
    // server, so the page is asked for with the parameters the application would send.
    url.setQuery(hostedChatUrl("x", email, "wid").query());
    s.pageUrl = url;
    return s;
  }

  // The commands the page pushed, in order.
  QList<Json> commands() const {
    QList<Json> out;
    for (const PanelRequest& r : chat_.requests("/record")) out.append(Json::parse(r.body.toStdString()));
    return out;
  }

  // Declared before the scope that installs it, so it outlives the installation: members are
  // destroyed in reverse order.
  EngineTestScheduler clock_;
  Installed<Scheduler>::Scope scaled_{clock_};
  PanelServer chat_;
  QList<QUrl> opened_;
  // Returning true reports that the browser opened. The list it appends to is declared above it
  // and therefore lives longer.
  ScopedExternalOpener opener_{[this](const QUrl& url) {
    opened_.append(url);
    return true;
  }};
};

TEST_F(SupportPageWindowsTest, OpensWithTheAccountsIdentityAndGreetsOnce) {
  // Comes before the window is built, because the test expects session:reset as the first command
  // and no reset pending at the end.
  SupportBridge::reset();
  DiagLog::setTestMode(true);
  DiagLog::resetForTest();
  SupportPageWindows window(setup("ann@example.com"));
  // The log names the window, not the engine of another system.
  EXPECT_TRUE(loggedLines().contains(QStringLiteral("客服: 内嵌窗口已建"))) << loggedLines().join(u'\n').toStdString();
  window.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.chatReady(); }, kWaitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !chat_.requests("/public/intro").isEmpty(); }, kWaitMs));
  // Each pushed command is a separate fetch, so the page can be ready and greeted before the
  // records have arrived. The indexed checks below need all seven.
  ASSERT_TRUE(QTest::qWaitFor([&] { return commands().size() >= 7; }, kWaitMs));

  const QList<Json> pushed = commands();
  EXPECT_EQ(pushed[0], Json::parse(R"(["do","session:reset"])"));
  EXPECT_EQ(pushed[1], Json::parse(R"(["set","user:email",["ann@example.com"]])"));
  EXPECT_EQ(pushed[2], Json::parse(R"(["set","user:nickname",["ann"]])"));
  // The pairs sit in a list inside the argument list, hence the depth of brackets, and they keep
  // the order in which setup() gave them.
  EXPECT_EQ(pushed[3],
            Json::parse(R"(["set","session:data",[[["client","ua/1"],["brand","</script>Brand"]]]])"));
  EXPECT_EQ(pushed[4], Json::parse(R"(["do","chat:show"])"));
  EXPECT_EQ(pushed[5], Json::parse(R"(["do","chat:open"])"));
  EXPECT_EQ(pushed[6], Json::parse(R"(["config","hide:on:away",[false]])"));
  EXPECT_FALSE(SupportBridge::resetPending());
  EXPECT_FALSE(window.loading());

  const auto intro = chat_.requests("/public/intro");
  // Exactly one request proves the single greeting, and the assertion stops the test before
  // intro[0] is read from an empty list. The session id in its body is the one the page's get()
  // returns.
  ASSERT_EQ(intro.size(), 1);
  EXPECT_EQ(Json::parse(intro[0].body.toStdString()),
            Json::parse(R"({"website_id":"wid","session_id":"sess-1"})"));
  EXPECT_EQ(intro[0].header("Content-Type"), "application/json");
  EXPECT_TRUE(opened_.isEmpty());
}

TEST_F(SupportPageWindowsTest, SendsLinksToTheBrowserAndRefusesLocalSchemes) {
  SupportPageWindows window(setup(""));
  window.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.chatReady(); }, kWaitMs));
  // Remembered after the chat is up, so that the later comparison shows that neither the refused
  // addresses nor the new window moved the page.
  const QUrl chatPage = window.page()->url();

  QList<QUrl> refused;
  QObject::connect(&window, &SupportPageWindows::navigationRefused,
                   [&refused](const QUrl& url) { refused.append(url); });
  // Chromium itself stops a web page from going to a file: address, so the refusal waited for
  // below is the one for ms-settings:.
  window.page()->runJavaScript("location.href = 'file:///etc/hostname';");
  window.page()->runJavaScript("location.href = 'ms-settings:network';");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !refused.isEmpty(); }, kWaitMs));
  EXPECT_EQ(refused.last(), QUrl("ms-settings:network"));

  window.page()->runJavaScript("window.open('https://help.example/faq?a=1');");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !opened_.isEmpty(); }, kWaitMs));
  // A link the staff send opens outside; the chat stays where it was.
  EXPECT_EQ(opened_, QList<QUrl>{QUrl("https://help.example/faq?a=1")});
  EXPECT_EQ(window.page()->url(), chatPage);
  EXPECT_FALSE(window.webViewRemoved());

  // Without an e-mail no user commands were pushed.
  for (const Json& c : commands()) {
    // The second element of a command is its name, as in ["set","user:email",[...]].
    EXPECT_NE(c[1], "user:email");
    EXPECT_NE(c[1], "user:nickname");
  }
}

// The probe runs in the page's own script world. If QWebChannel or qt is undefined there, the
// constructor line throws and the result is "nothing"; if a channel were reachable, the result
// would list its members and the failure message would show them.
TEST_F(SupportPageWindowsTest, ThePageReachesTheTwoNoticesAndNothingElseOfTheWindow) {
  SupportPageWindows window(setup(""));
  window.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.chatReady(); }, kWaitMs));

  // What a script of the chat page finds when it looks for the object
  // behind the notices.
  window.page()->runJavaScript(
      "window.__reach = 'pending';\n"
      "try {\n"
      "  new QWebChannel(qt.webChannelTransport, function (channel) {\n"
      "    var found = [];\n"
      "    for (var name in channel.objects) {\n"
      "      for (var key in channel.objects[name]) found.push(name + '.' + key);\n"
      "    }\n"
      "    window.__reach = found.join(' ');\n"
      "  });\n"
      "} catch (e) { window.__reach = 'nothing'; }");
  QString reach;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // The result comes back through a callback, so the short wait below lets the event loop
        // deliver it before it is read. An empty or "pending" value means another round.
        window.page()->runJavaScript("window.__reach",
                                     [&reach](const QVariant& v) { reach = v.toString(); });
        QTest::qWait(50);
        return !reach.isEmpty() && reach != "pending";
      },
      kWaitMs));
  EXPECT_EQ(reach, "nothing");

  // Its notices still arrive, and only the two.
  SupportBridge::reset();
  // The unknown name goes first and the known one second, in one script. Once the pending reset
  // clears, a window that is still there and ready shows that deleteLater had no effect.
  window.page()->runJavaScript("window.__tarnwickNotice('deleteLater');"
                               "window.__tarnwickNotice('crispDidReset');");
  ASSERT_TRUE(QTest::qWaitFor([] { return !SupportBridge::resetPending(); }, kWaitMs));
  EXPECT_TRUE(window.chatReady());
}

TEST_F(SupportPageWindowsTest, FallsBackToTheBrowserAndShowsTheAddressWhenThatFailsToo) {
  // Stands in for the fixture's opener during this test. It records the address as before but
  // reports failure, which drives the window on to its address panel.
  ScopedExternalOpener refusing([this](const QUrl& url) {
    opened_.append(url);
    return false;
  });
  const SupportChatSetup s = setup("ann@example.com");
  SupportPageWindows window(s);
  window.show();
  // Called without waiting for the chat, so the fallback starts while the page is still loading
  // and must also end the loading state.
  window.fallBackToBrowser("test");
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.failedAddress().isValid(); }, kWaitMs));
  EXPECT_EQ(window.failedAddress(), s.pageUrl);
  EXPECT_EQ(opened_, QList<QUrl>{s.pageUrl});
  EXPECT_TRUE(window.webViewRemoved());
  EXPECT_FALSE(window.loading());
}

}  // namespace
}  // namespace tarnwick::app
