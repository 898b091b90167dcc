/*
 * Checks the shell through its getters: the navigation a width gives, how pages are built, kept
 * and faded, and how a lost login leads to a logout. The fixtures fill the seams with small
 * functions that count their calls, and a test clock moves animations and timers only when a test
 * advances it. One test needs a window that is really on screen, since it compares the screen's
 * pixels with a fresh painting.
 */
#include "app/ui/shell/main_shell.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <QtTest>

#include "app/panel/auth_lost.h"
#include "app/testing/logged_lines.h"
#include "app/testing/motion_fixture.h"
#include "app/testing/store_test_fixture.h"
#include "app/ui/glass.h"
#include "app/ui/press_effects.h"
#include "app/ui/shell/glass_nav_bar.h"
#include "app/ui/shell/side_nav.h"
#include "app/ui/shell_scopes.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

// Supplies plain labels as pages and records for each index how often it was built and which plan
// id its context carried. The seams read planId and email when they are called, so a test can
// still change planId after the shell exists.
class MainShellTest : public MotionFixture {
 protected:
  ShellSeams seams() {
    ShellSeams s;
    s.page = [this](int index, const ShellPageContext& context) {
      ++builds[index];
      plans[index] = context.highlightPlanId;
      return new QLabel(QString::number(index));
    };
    s.readEmail = [this]() -> QCoro::Task<QString> { co_return QString(email); };
    s.currentPlanId = [this](const VpnController*) { return planId; };
    return s;
  }

  QMap<int, int> builds;
  QMap<int, qint64> plans;
  qint64 planId = 0;
  QString email;
};

TEST_F(MainShellTest, TheWindowWidthChoosesSideNavigationOrTheTabBar) {
  MainShell shell(BrandConfig{}, [] {}, seams());
  shell.setAttribute(Qt::WA_DontShowOnScreen);
  shell.show();
  // One pixel below kWideWidth here and exactly on it further down, so both sides of the limit are
  // checked.
  shell.resize(759, 600);
  EXPECT_FALSE(shell.wide());
  EXPECT_TRUE(shell.navBar()->isVisibleTo(&shell));
  EXPECT_EQ(shell.navBar()->buttons().size(), 4);
  EXPECT_FALSE(shell.sideNav()->isVisibleTo(&shell));
  EXPECT_TRUE(shell.chrome()->hasBottomNav());
  // Without an inset the bar is 64 high, so it starts at y 536.
  EXPECT_EQ(shell.navBar()->geometry(), QRect(0, 600 - 64, 759, 64));

  shell.resize(760, 600);
  EXPECT_TRUE(shell.wide());
  EXPECT_FALSE(shell.navBar()->isVisibleTo(&shell));
  EXPECT_TRUE(shell.sideNav()->isVisibleTo(&shell));
  EXPECT_TRUE(shell.folio()->isVisibleTo(&shell));
  EXPECT_FALSE(shell.chrome()->hasBottomNav());
  EXPECT_EQ(shell.sideNav()->geometry().width(), 224);
}

TEST_F(MainShellTest, PagesTheTabBarDoesNotListHighlightSubscription) {
  MainShell shell(BrandConfig{}, [] {}, seams());
  shell.setAttribute(Qt::WA_DontShowOnScreen);
  shell.show();
  shell.resize(500, 700);
  // Each pair is a page and the bar position that must be selected for it: plans (3) and orders
  // (4) share position 2, settings (5) has position 3.
  const std::pair<int, int> cases[] = {{3, 2}, {4, 2}, {5, 3}, {1, 1}};
  for (const auto& [tab, position] : cases) {
    shell.goTab(tab);
    // Fetched again after each goTab(), because sync() replaces the buttons and older pointers
    // would dangle.
    const auto buttons = shell.navBar()->buttons();
    for (int p = 0; p < buttons.size(); ++p) EXPECT_EQ(buttons[p]->selected(), p == position) << tab;
  }
  // Tapping the bar's last button opens Settings.
  shell.goTab(0);
  EXPECT_EQ(shellPhoneTabs(), (QList<int>{0, 1, 2, 5}));
}

TEST_F(MainShellTest, EnteringSubscriptionFromAnotherPageTicksOnce) {
  MainShell shell(BrandConfig{}, [] {}, seams());
  shell.goTab(2);
  // The page is already selected, so this call must not tick; only leaving and coming back does.
  shell.goTab(2);
  EXPECT_EQ(shell.enterTick(), 1);
  shell.goTab(0);
  shell.goTab(2);
  EXPECT_EQ(shell.enterTick(), 2);
}

TEST_F(MainShellTest, ANewPageFadesInUnlessMotionIsReduced) {
  MainShell shell(BrandConfig{}, [] {}, seams());
  EXPECT_EQ(shell.pageFade(), 1.0);  // the first page shows without an entrance
  shell.goTab(1);
  EXPECT_TRUE(shell.entrance().isRunning());
  // goTab() has just put the driver back to 0, so the veil still hides nearly all of the page.
  EXPECT_LT(shell.pageFade(), 0.1);
  clock.advance(220ms);  // the fade is the first 200 ms
  EXPECT_EQ(shell.pageFade(), 1.0);
  // With the 220 ms before, this makes 820 ms, enough to end the whole entrance and not just the
  // fade.
  clock.advance(600ms);
  EXPECT_FALSE(shell.entrance().isRunning());
  // The shown page again: nothing replays.
  shell.goTab(1);
  EXPECT_FALSE(shell.entrance().isRunning());
  // The selected page must find the shell's running driver through its wrapper, not the one that
  // stays complete.
  EXPECT_EQ(PageEntrance::maybeOf(shell.page(1)), &shell.entrance());

  setReduced(true);
  // With reduced motion goTab() leaves the driver at 1, so the new page shows at once.
  shell.goTab(3);
  EXPECT_FALSE(shell.entrance().isRunning());
  EXPECT_EQ(shell.pageFade(), 1.0);
}

TEST_F(MainShellTest, WhatReachesTheScreenAfterAPageChangeIsTheNewPageAlone) {
  // Pages as the real ones are made: cards with shadows that drop in.
  ShellSeams s = seams();
  s.page = [](int index, const ShellPageContext&) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    // Pages 4 and 1 both get two cards, but their labels are at least 260 and 110 high, so the
    // cards lie in different places and pixels left from the page before would show.
    for (int i = 0; i <= index % 3; ++i) {
      auto* text = new QLabel(QStringLiteral("page %1 card %2").arg(index).arg(i));
      text->setMinimumHeight(60 + 50 * index);
      column->addWidget(new PaperDrop(i, new GlassPanel(text)));
    }
    column->addStretch(1);
    return new CenteredScroll(page, QMargins(28, 22, 28, 28));
  };
  MainShell shell(BrandConfig{}, [] {}, s);
  shell.resize(900, 640);
  shell.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell));
  for (const int tab : {4, 1}) {
    shell.goTab(tab);
    // Sixty steps of 16 ms make 960 ms, which outlasts the entrance; handling events after each
    // step lets the frames in between reach the screen.
    for (int step = 0; step < 60; ++step) {
      clock.advance(16ms);
      QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
  }
  ASSERT_FALSE(shell.entrance().isRunning());
  // The screen holds what the window paints afresh, not pixels left over
  // from the page before. (A card drawn straight onto the window and one
  // drawn from a picture of it may round the edge of a corner one level
  // apart.)
  const QImage onScreen = shell.screen()->grabWindow(shell.winId()).toImage().convertToFormat(
      QImage::Format_RGB32);
  const QImage painted = shell.grab().toImage().convertToFormat(QImage::Format_RGB32);
  // The loop below reads both images at the same coordinates, so their sizes must agree first.
  ASSERT_EQ(onScreen.size(), painted.size());
  int differing = 0;
  for (int y = 0; y < painted.height(); ++y) {
    for (int x = 0; x < painted.width(); ++x) {
      const QRgb a = onScreen.pixel(x, y);
      const QRgb b = painted.pixel(x, y);
      // The largest difference among the three channels counts, so a change in a single colour
      // cannot be averaged away.
      const int most = qMax(qMax(qAbs(qRed(a) - qRed(b)), qAbs(qGreen(a) - qGreen(b))),
                            qAbs(qBlue(a) - qBlue(b)));
      if (most > 2) ++differing;
    }
  }
  EXPECT_EQ(differing, 0);
}

TEST_F(MainShellTest, PagesAreBuiltOnTheirFirstVisitAndKept) {
  MainShell shell(BrandConfig{}, [] {}, seams());
  // Constructing the shell builds the home page and no other.
  EXPECT_EQ(builds, (QMap<int, int>{{0, 1}}));
  EXPECT_EQ(shell.page(3), nullptr);
  planId = 42;
  shell.goTab(3);
  QWidget* plansPage = shell.page(3);
  // Changed after the plans page was built: that page is kept, so the recorded id must still be 42
  // at the end, not 7.
  planId = 7;
  shell.goTab(0);
  shell.goTab(3);
  EXPECT_EQ(builds, (QMap<int, int>{{0, 1}, {3, 1}}));
  EXPECT_EQ(shell.page(3), plansPage);
  EXPECT_EQ(plans[3], 42);
  // A back request returns to the home page without an entrance; there it passes.
  EXPECT_FALSE(shell.back());
  EXPECT_EQ(shell.tab(), 0);
  EXPECT_TRUE(shell.back());
}

TEST_F(MainShellTest, AccountTileAndSupportEntryFollowWhatIsKnown) {
  {
    MainShell shell(BrandConfig{}, [] {}, seams());
    // The e-mail is read in a spawned task, so the task must be able to finish before the missing
    // tile means anything.
    clock.settle();
    EXPECT_EQ(shell.sideNav()->accountTile(), nullptr);
    EXPECT_EQ(shell.sideNav()->supportTile(), nullptr);
  }
  email = QStringLiteral("user@example.com");
  ShellSeams s = seams();
  int opened = 0;
  s.supportVisible = [](const BrandConfig&) { return true; };
  s.openSupport = [&opened](QWidget*, const BrandConfig&) { ++opened; };
  MainShell shell(BrandConfig{}, [] {}, s);
  clock.settle();
  EXPECT_EQ(shell.email(), email);
  ASSERT_NE(shell.sideNav()->accountTile(), nullptr);
  NavTile* support = shell.sideNav()->supportTile();
  ASSERT_NE(support, nullptr);
  // Support is an entry and not a page, so it has no numeral, is never the selected one here and
  // is not among the six tiles counted below.
  EXPECT_TRUE(support->numeral().isEmpty());
  EXPECT_FALSE(support->selected());
  EXPECT_EQ(shell.sideNav()->tiles().size(), 6);
}

// Login-lost handling needs a stored login to be lost.
class MainShellAuthLostTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // The loss state is shared by the whole process, so it is reset before and after each test; a
    // leftover loss would start a logout in the next one.
    AuthLost::resetForTest();
    run(Store::saveAuth("tok-1", "u@example.com"));
  }
  void TearDown() override {
    AuthLost::resetForTest();
    StoreFixture::TearDown();
  }
  void loseLogin() {
    // Reports a 401 for a request that carried the stored token under the current account epoch,
    // and requires that it counts as a loss.
    ASSERT_TRUE(run(AuthLost::check(401, {{"Authorization", "tok-1"}}, Store::accountEpoch())));
  }
  // The given function decides how the logout ends; the seam counts the call first, so a logout
  // that throws is counted too.
  ShellSeams seams(std::function<QCoro::Task<bool>()> logout) {
    ShellSeams s;
    s.readEmail = []() -> QCoro::Task<QString> { co_return QString(); };
    s.logoutForAuthLost = [this, logout](QWidget*, std::function<void()>,
                                         std::shared_ptr<VpnController>) {
      ++logouts;
      return logout();
    };
    return s;
  }
  int logouts = 0;
};

TEST_F(MainShellAuthLostTest, TwoSignalsInARowStartOneLogout) {
  MainShell shell(BrandConfig{}, [] {}, seams([]() -> QCoro::Task<bool> {
    co_await scheduler().sleep(1s);
    co_return true;
  }));
  // Both losses are reported before the clock moves, so the second one comes while the first
  // logout is still asleep.
  loseLogin();
  loseLogin();
  clock_.advance(2s);
  EXPECT_EQ(logouts, 1);
  EXPECT_FALSE(shell.authLostBusy());
}

TEST_F(MainShellAuthLostTest, ALossBeforeTheShellIsHandledAfterItsFirstFrame) {
  // No shell is listening yet, so only the pending state can tell it about this loss.
  loseLogin();
  MainShell shell(BrandConfig{}, [] {}, seams([]() -> QCoro::Task<bool> { co_return true; }));
  clock_.settle();
  // Settling alone must not start the logout, because the shell handles an earlier loss from its
  // first show event.
  EXPECT_EQ(logouts, 0);
  shell.show();
  clock_.advance(1ms);
  EXPECT_EQ(logouts, 1);
}

TEST_F(MainShellAuthLostTest, ALogoutThatDidNotHappenIsLoggedAndTriedAgainNextTime) {
  struct Case {
    std::function<QCoro::Task<bool>()> logout;
    QString line;
  };
  // The first logout reports that it was held back. The second has no co_ keyword, so it is a
  // plain function that throws before any task exists, and its message must appear in the logged
  // line.
  const Case cases[] = {
      {[]() -> QCoro::Task<bool> { co_return false; },
       QStringLiteral("登录失效:这次没退成,下一次 401 再试")},
      {[]() -> QCoro::Task<bool> { throw std::runtime_error("store busy"); },
       QStringLiteral("登录失效:自动退出出错(store busy),下一次 401 再试")},
  };
  for (const Case& c : cases) {
    // The log and the counter start fresh for each case, so a line or a call from the case before
    // cannot satisfy the checks.
    DiagLog::resetForTest();
    logouts = 0;
    MainShell shell(BrandConfig{}, [] {}, seams(c.logout));
    loseLogin();
    clock_.settle();
    EXPECT_TRUE(loggedLines().contains(c.line)) << loggedLines().join('\n').toStdString();
    EXPECT_FALSE(shell.authLostBusy());
    // The failed attempt must have cleared the busy flag, so a second loss brings the count to 2.
    loseLogin();
    clock_.settle();
    EXPECT_EQ(logouts, 2);
  }
}

}  // namespace
}  // namespace tarnwick::app
