// The hidden gateway page in a real browser engine, against stand-in panels
// on loopback. Needs a display (the test runs under a virtual X server).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWidget>
#include <memory>

#include "app/async/installed.h"
#include "app/panel/airport_gateway.h"
#include "app/webview/windows_gateway_web.h"
#include "app/webview/web_rules.h"
#include "peers/panel/challenge_front.h"
#include "app/testing/test_printers.h"
#include "app/testing/web_engine_test_support.h"
#include "peers/panel/panel_server.h"
#include "peers/panel/site_pages.h"
#include "testing/run_task.h"

namespace tarnwick::app {
namespace {

using peers::ChallengeFront;
using peers::PanelRequest;
using peers::PanelResponse;
using peers::PanelServer;
using peers::SitePages;

// The engine must share OpenGL contexts, which is set before the
// application object exists (the test main makes it).
[[maybe_unused]] const bool kSharedContexts = [] {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  return true;
}();

const int kEngineWaitMs = engineWaitMs();

PanelResponse html(const QByteArray& body) {
  PanelResponse r = PanelResponse::text(body);
  r.headers = {{"Content-Type", "text/html; charset=UTF-8"}};
  return r;
}

// The result of `script` in `world` of the page, as text.
QString evaluate(QWebEnginePage* page, int world, const QString& script) {
  QString out;
  bool done = false;
  page->runJavaScript(script, static_cast<quint32>(world), [&](const QVariant& v) {
    out = v.toString();
    done = true;
  });
  EXPECT_TRUE(QTest::qWaitFor([&done] { return done; }, kEngineWaitMs));
  return out;
}

// The addresses in the page's resource timeline, as the panel's own scripts
// read them.
QString resourceTimeline(QWebEnginePage* page) {
  return evaluate(page, QWebEngineScript::MainWorld,
                  "performance.getEntriesByType('resource').map(function (e) {"
                  "  return e.name; }).join(' ')");
}

// Mounts a hidden page while the gateway's signal is up, as the root gate does.
class Mount {
 public:
  Mount(AirportGateway& gateway, QStringList bases) {
    QObject::connect(&gateway.webFallbackSignal(), &WebFallbackSignal::changed, &host_,
                     [this, bases = std::move(bases)](bool up) {
                       if (up && !page_) page_.reset(mountGatewayWeb(bases, &host_));
                       if (!up) page_.reset();
                     });
  }

  WindowsGatewayWeb* view() const { return qobject_cast<WindowsGatewayWeb*>(page_.get()); }

 private:
  QWidget host_;
  std::unique_ptr<QObject> page_;
};

class WindowsGatewayWebTest : public ::testing::Test {
 protected:
  EngineTestScheduler clock_;
  Installed<Scheduler>::Scope scaled_{clock_};
  AirportGateway gateway_;
  Installed<AirportGateway>::Scope installed_{gateway_};
};

TEST_F(WindowsGatewayWebTest, ReachesAPanelBehindABrowserChallengeForAGetAndASignIn) {
  PanelServer panel;
  ASSERT_TRUE(panel.listenHttp());
  panel.reply("GET", "/", html("<html><head><title>Panel</title></head><body>hi</body></html>"));
  panel.route("GET", "/api/web/user/info", [](const PanelRequest& r) {
    return r.header("Authorization") == "tok"
               ? PanelResponse::json(R"({"data":{"email":"ann@example.com"}})")
               : PanelResponse::json(R"({"message":"no login"})", 403);
  });
  panel.route("POST", "/api/web/passport/auth/login", [](const PanelRequest& r) {
    return r.formValue("password") == "p&w"
               ? PanelResponse::json(R"({"data":{"auth_data":"tok"}})")
               : PanelResponse::json(R"({"message":"wrong"})", 422);
  });
  ChallengeFront::install(panel);
  gateway_.setBases({panel.httpUrl()});
  const Mount mount(gateway_, {panel.httpUrl()});

  const StatusBody info = testing::runTask(
      gateway_.request("/api/web/user/info", {{"Authorization", "tok"}}));
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(info.body, R"({"data":{"email":"ann@example.com"}})");

  const StatusBody login = testing::runTask(gateway_.request(
      "/api/web/passport/auth/login",
      {{"Content-Type", "application/x-www-form-urlencoded"}},
      {.method = "POST", .body = "email=ann%40example.com&password=p%26w"}));
  EXPECT_EQ(login.status, 200);
  EXPECT_EQ(login.body, R"({"data":{"auth_data":"tok"}})");

  // Both went out from the page, past the challenge, with its cookie.
  const auto posts = panel.requests("/api/web/passport/auth/login");
  ASSERT_FALSE(posts.isEmpty());
  EXPECT_TRUE(ChallengeFront::cleared(posts.last()));
  EXPECT_EQ(posts.last().body, "email=ann%40example.com&password=p%26w");

  // The panel's own scripts find no trace of them in the page's timeline.
  ASSERT_NE(mount.view(), nullptr);
  const QString timeline = resourceTimeline(mount.view()->page());
  EXPECT_FALSE(timeline.contains("/api/web/")) << timeline.toStdString();
}

TEST_F(WindowsGatewayWebTest, PassesOverABlockPageAndARedirectToAnotherOrigin) {
  PanelServer elsewhere, redirecting, blocked, good;
  for (PanelServer* s : {&elsewhere, &redirecting, &blocked, &good}) ASSERT_TRUE(s->listenHttp());
  elsewhere.reply("GET", "/", html("<html><body>somewhere else</body></html>"));
  redirecting.reply("GET", "/",
                    PanelResponse::empty(302).withHeader("Location", elsewhere.httpUrl().toUtf8() + "/"));
  blocked.reply("GET", "/", SitePages::blocked1020());
  good.reply("GET", "/", html("<html><head><title>Panel</title></head><body>ok</body></html>"));

  // The gateway has no bases of its own: the page walks the list it was given,
  // a base with a path and a query loaded at its origin's root.
  WindowsGatewayWeb view({redirecting.httpUrl() + "/x", "  ", blocked.httpUrl(),
                       good.httpUrl() + "/api/web?x=1"});
  view.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.ready(); }, kEngineWaitMs));

  EXPECT_TRUE(sameWebOrigin(view.page()->url(), QUrl(good.httpUrl())));
  EXPECT_FALSE(elsewhere.requests("/").isEmpty());  // the redirect was followed, then passed over
  EXPECT_FALSE(blocked.requests("/").isEmpty());
  EXPECT_EQ(good.requests("/").size(), 1);
  EXPECT_TRUE(good.requests("/api/web").isEmpty());

  // The panel's own scripts (the main world) see neither the channel nor the
  // sender the gateway's scripts report through; the gate world has both.
  const QString probe = "typeof window.qt + ',' + typeof window.__tarnwickGateSend";
  EXPECT_EQ(evaluate(view.page(), QWebEngineScript::MainWorld, probe), "undefined,undefined");
  EXPECT_EQ(evaluate(view.page(), WindowsGatewayWeb::kGateWorld, probe), "object,function");
}

TEST_F(WindowsGatewayWebTest, APageThatLeavesThePanelAfterItWasReadyMovesOnToTheNextBase) {
  PanelServer elsewhere, first, second;
  for (PanelServer* s : {&elsewhere, &first, &second}) ASSERT_TRUE(s->listenHttp());
  elsewhere.reply("GET", "/", html("<html><body>somewhere else</body></html>"));
  for (PanelServer* s : {&first, &second}) {
    s->reply("GET", "/", html("<html><head><title>Panel</title></head><body>ok</body></html>"));
    s->reply("GET", "/api/web/user/info", PanelResponse::json(R"({"data":"from )" +
                                                              s->httpUrl().toUtf8() + R"("})"));
    ChallengeFront::install(*s);
  }
  gateway_.setBases({first.httpUrl(), second.httpUrl()});
  const Mount mount(gateway_, {});
  gateway_.webFallbackSignal().set(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return mount.view() && mount.view()->ready(); },
                              kEngineWaitMs));
  WindowsGatewayWeb* view = mount.view();
  const QUrl left = view->page()->url();

  // The panel's home page moves on by script, as single-page panels do.
  view->page()->runJavaScript("location.href = '" + elsewhere.httpUrl() + "/';");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return view->ready() && !sameWebOrigin(view->page()->url(), left); }, kEngineWaitMs));
  const PanelServer& now = sameWebOrigin(left, QUrl(first.httpUrl())) ? second : first;
  EXPECT_TRUE(sameWebOrigin(view->page()->url(), QUrl(now.httpUrl())));
  EXPECT_TRUE(elsewhere.requests().isEmpty());

  // The gateway's requests run on the page it moved on to.
  const StatusBody info = testing::runTask(gateway_.request("/api/web/user/info"));
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(info.body, R"({"data":"from )" + now.httpUrl() + R"("})");
}

}  // namespace
}  // namespace tarnwick::app
