#include "app/webview/web_views.h"

#include <gtest/gtest.h>

#include <QProcessEnvironment>

#include "app/base/diag_log.h"
#include "platform/system_info.h"

namespace tarnwick::app {
namespace {

TEST(WebViews, AsRootTheEngineStartsOnlyWithItsSandboxTurnedOffFromOutside) {
  struct Case {
    bool root;
    QStringList environment;
    bool mayStart;
  };
  const Case cases[] = {
      {false, {}, true},
      {true, {}, false},
      {true, {"QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu"}, false},
      {true, {"QTWEBENGINE_DISABLE_SANDBOX=1"}, true},
      {true, {"QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --no-sandbox"}, true},
  };
  for (const Case& c : cases) {
    QProcessEnvironment env;
    for (const QString& entry : c.environment)
      env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    EXPECT_EQ(webEngineMayStart(c.root, env), c.mayStart)
        << c.root << c.environment.join(u' ').toStdString();
  }
}

// Run as root without the engine's switch, the program starts no web view
// (the gateway goes on without its web fallback, the chat opens in the
// system browser) and says why once.
TEST(WebViews, AsRootNoWebViewIsStartedAndTheLogSaysWhy) {
  if (!platform::IsProcessElevated()) GTEST_SKIP() << "needs root";
  qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
  qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  DiagLog::setTestMode(true);
  DiagLog::resetForTest();
  EXPECT_EQ(webViews(), nullptr);
  EXPECT_EQ(webViews(), nullptr);
  int why = 0;
  for (const QString& line : DiagLog::lines()) {
    if (line.contains(QStringLiteral("root"))) ++why;
  }
  EXPECT_EQ(why, 1) << DiagLog::lines().join(u'\n').toStdString();
  DiagLog::resetForTest();
  DiagLog::setTestMode(std::nullopt);
}

}  // namespace
}  // namespace tarnwick::app
