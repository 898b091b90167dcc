// The whole module from a cold start in the runner's own window, on a
// virtual X display, with the panel behind a browser challenge. The start
// loads neither the browser engine nor an OpenGL stack; the first request
// the challenge stops raises the gateway's web fallback, which opens the
// web views' library and carries the request through its hidden page.

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QOpenGLContext>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include "app/testing/module_in_runner_fixture.h"
#include "app/webview/support_chat.h"
#include "app/webview/web_views.h"
#include "app/webview/web_views_module.h"
#include "bridge/engine.h"
#include "peers/panel/challenge_front.h"
#include "peers/panel/portal_panel.h"
#include "runner/shell/app_window.h"

namespace tarnwick {
namespace {

// Generous: the engine's first start under a virtual display is slow.
constexpr int kWaitLimitMs = 120'000;

// A chat page with the chat service's interface as far as the window uses
// it, in one colour throughout.
constexpr char kChatPage[] = R"(<!DOCTYPE html>
<html><body style="margin:0;height:100vh;background:#d02030">
<script>
window.$crisp = {push: function () {}, get: function () { return ''; }};
</script></body></html>)";

peers::PanelResponse html(const QByteArray& body) {
  peers::PanelResponse r = peers::PanelResponse::text(body);
  r.headers = {{"Content-Type", "text/html; charset=UTF-8"}};
  return r;
}

// The process has the library mapped whose file name starts with `name`.
bool mapped(const QByteArray& name) {
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly)) return false;
  return maps.readAll().contains("/" + name);
}

TEST(AppEntryWeb, AColdStartLoadsNoEngineAndTheWebFallbackOpensItWhenFirstNeeded) {
  testing::TempHome home;

  peers::PanelServer panel;
  ASSERT_TRUE(panel.listenHttp());
  auto portal = peers::installPortalRoutes(panel);
  panel.reply("GET", "/", html("<html><head><title>Panel</title></head><body>hi</body></html>"));
  peers::ChallengeFront::install(panel);

  // A stored login without its account record: the server list asks the
  // panel for it at start, in the foreground.
  testing::writeStoredPrefs(home, {{"airport_token", portal->token.toStdString()},
                                   {"airport_email", portal->email.toStdString()},
                                   {"pref_auto_fastest", false}});
  runner::AppWindow* window = testing::startModuleInRunner(panel.httpUrl(), false);
  ASSERT_NE(window, nullptr);
  bridge::Engine* engine = window->engine();
  ASSERT_NE(engine, nullptr);

  // The first frame: no engine, no shared OpenGL context.
  std::optional<bool> engineAtFirstFrame;
  bool sharedContextAtFirstFrame = true;
  engine->runAtNextFrame([&] {
    engineAtFirstFrame = mapped("libQt6WebEngineCore.so");
    sharedContextAtFirstFrame = QOpenGLContext::globalShareContext() != nullptr;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return engineAtFirstFrame.has_value(); }, kWaitLimitMs));
  EXPECT_FALSE(*engineAtFirstFrame);
  EXPECT_FALSE(sharedContextAtFirstFrame);

  // The account record comes through the hidden page, past the challenge.
  const QString path = QStringLiteral("/api/web/me/subscription");
  const auto cleared = [&] {
    for (const peers::PanelRequest& r : panel.requests(path)) {
      if (peers::ChallengeFront::cleared(r)) return true;
    }
    return false;
  };
  ASSERT_TRUE(QTest::qWaitFor(cleared, kWaitLimitMs))
      << "requests: " << panel.requests(path).size();
  EXPECT_TRUE(mapped("libQt6WebEngineCore.so"));
  EXPECT_NE(QOpenGLContext::globalShareContext(), nullptr);

  // The library's other view, the support chat, draws its page too.
  panel.reply("GET", "/chat", html(kChatPage));
  const TarnwickWebViews* views = app::webViews();
  ASSERT_NE(views, nullptr);
  app::SupportChatSetup setup;
  setup.facts.websiteId = QStringLiteral("wid");
  setup.pageUrl = QUrl(panel.httpUrl() + QStringLiteral("/chat"));
  const QPointer<QWidget> chat = views->openSupportChat(setup);
  ASSERT_NE(chat, nullptr);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const auto* cover = chat->findChild<QWidget*>(QStringLiteral("supportLoading"));
        return cover != nullptr && !cover->isVisible();
      },
      kWaitLimitMs));
  const auto drawsThePage = [&] {
    const QImage shot = chat->grab().toImage();
    return shot.pixelColor(shot.width() / 2, shot.height() * 3 / 4) == QColor(0xd0, 0x20, 0x30);
  };
  EXPECT_TRUE(QTest::qWaitFor(drawsThePage, kWaitLimitMs));
  chat->close();

  window->hide();
}

}  // namespace
}  // namespace tarnwick
