#include "app/ui/shell/tarnwick_app.h"

#include <gtest/gtest.h>

#include "app/l10n/app_loc.h"
#include "app/l10n/locale_notifier.h"
#include "app/ui/motion.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/shell/main_shell.h"
#include "app/ui/shell/side_nav.h"
#include "app/ui/shell/window_title_bar.h"
#include "app/ui/window_chrome.h"
#include "bridge/channel_names.h"
#include "bridge/engine.h"
#include "bridge/method_channel.h"
#include "app/ui/theme.h"
#include "app/ui/tokens.h"
#include "app/ui/toasts.h"
#include "testing/virtual_scheduler.h"

namespace tarnwick::app {
namespace {

class TarnwickAppTest : public ::testing::Test {
 protected:
  void TearDown() override {
    paletteNotifier().set(kraftPalette());
    localeNotifier().setValue(std::nullopt);
    Motion::nativeReduce().set(false);
  }
  VirtualScheduler clock;
};

TEST_F(TarnwickAppTest, EachObservedChangeSyncsTheRootOnce) {
  BrandConfig config;
  config.appName = QStringLiteral("Brand");
  TarnwickApp root(config);
  EXPECT_EQ(root.windowTitle(), QStringLiteral("Brand"));

  paletteNotifier().set(nightPalette());
  EXPECT_EQ(root.syncs(), 1);
  // Light or dark comes from the palette alone.
  EXPECT_TRUE(currentTheme().dark);
  paletteNotifier().set(creamPalette());
  EXPECT_FALSE(currentTheme().dark);

  localeNotifier().setValue(localeFromTag(u"ja"));
  EXPECT_EQ(root.syncs(), 3);
  // Code without a view position now speaks the language on screen.
  EXPECT_EQ(L().navHome(), QStringLiteral("ホーム"));

  Motion::nativeReduce().set(true);
  EXPECT_EQ(root.syncs(), 4);
}

TEST_F(TarnwickAppTest, DialogsOpenBelowTheTitleBar) {
  TarnwickApp root(BrandConfig{});
  root.resize(900, 640);
  root.show();
  EXPECT_EQ(root.titleBar()->geometry().height(), kTitleBarHeight);
  EXPECT_EQ(root.pageStack()->mapTo(&root, QPoint(0, 0)), QPoint(0, kTitleBarHeight));
  EXPECT_EQ(root.pageStack()->page(), root.gate());
  EXPECT_EQ(RootPageStack::of(root.gate()), root.pageStack());
}

TEST_F(TarnwickAppTest, OneSnackBarHostLiesInThePageStack) {
  TarnwickApp root(BrandConfig{});
  root.resize(900, 640);
  root.show();
  ASSERT_NE(root.snackBars(), nullptr);
  EXPECT_EQ(root.snackBars()->parentWidget(), root.pageStack());
  EXPECT_EQ(SnackBarHost::of(root.gate()), root.snackBars());
  root.snackBars()->queue(QStringLiteral("Saved"));
  // At the bottom of the area below the title bar, clear of the edges.
  const QRect bar = root.snackBars()->geometry();
  EXPECT_EQ(bar.bottom(), root.pageStack()->height() - 1 - 10);
  EXPECT_EQ(bar.center().x(), root.pageStack()->rect().center().x());
}

// A stored login read at once builds the shell while the root is being
// made: its navigation and folio speak the language on screen from the
// first frame, not only after the first page change.
TEST_F(TarnwickAppTest, TheShellSpeaksTheLanguageOnScreenFromTheFirstFrame) {
  localeNotifier().setValue(localeFromTag(u"en"));
  BrandConfig config;
  config.apiBaseUrls = {QStringLiteral("http://127.0.0.1:9")};
  GateSeams seams;
  seams.readToken = []() -> QCoro::Task<QString> { co_return QStringLiteral("token"); };
  seams.shell.readEmail = []() -> QCoro::Task<QString> { co_return QString(); };
  TarnwickApp root(config, seams);
  root.resize(1000, 700);
  root.show();
  auto* shell = root.findChild<MainShell*>();
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(shell->wide());
  QStringList numerals;
  for (const NavTile* tile : shell->sideNav()->tiles()) numerals << tile->numeral();
  EXPECT_EQ(numerals.join(u' '), QStringLiteral("1 2 3 4 5 6"));
  EXPECT_EQ(shell->folio()->text(), QStringLiteral("— 1 —"));
}

// Closing to the tray on a desktop without notifications: the runner asks
// the window to show the hint, the root shows it over the pages and says so.
TEST_F(TarnwickAppTest, TheRunnersCloseHintShowsAsASnackBar) {
  bridge::Engine engine;
  WindowChrome chrome(engine.appMessenger());
  WindowChrome::install(&chrome);
  chrome.ensureWired();
  bridge::MethodChannel runner(engine.hostMessenger(), bridge::kWindowChannel);
  std::optional<bool> answered;
  const auto ask = [&] {
    answered.reset();
    runner.invokeMethod(bridge::kShowCloseHintMethod, {}, [&](const bridge::MethodReply& reply) {
      answered = reply.isSuccess() && reply.value.isBool() && reply.value.asBool();
    });
    clock.settle();
  };
  {
    TarnwickApp root(BrandConfig{});
    root.resize(900, 640);
    root.show();
    ask();
    EXPECT_EQ(answered, std::optional<bool>(true));
    // Inside the window the hint says what becomes of the window and how to
    // get it back; the balloon's "this icon" would point at nothing here.
    EXPECT_EQ(root.snackBars()->shownText(),
              L().trayCloseHintTitle() + u'\n' + L().trayCloseHintInWindow());
    EXPECT_FALSE(root.snackBars()->shownText().contains(L().trayCloseHintBody()));
  }
  // No window left to show it: the runner hears that it was not shown.
  ask();
  EXPECT_EQ(answered, std::optional<bool>(false));
  WindowChrome::install(nullptr);
}

TEST(BrandColour, ArgbBitsMakeTheColour) {
  EXPECT_EQ(TarnwickApp::brandColour(0xFFA8321Fu), QColor(0xA8, 0x32, 0x1F, 0xFF));
  EXPECT_EQ(TarnwickApp::brandColour(0x80102030u), QColor(0x10, 0x20, 0x30, 0x80));
}

}  // namespace
}  // namespace tarnwick::app
