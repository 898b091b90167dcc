// What the home page shows at each window size and for each kind of
// account: wide and narrow, tight, the panel's cards and short lines, the
// manual subscription row, the message line, the plan pill and the top
// bar's update chip.

#include <QApplication>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScrollBar>
#include <cmath>
#include <QTest>
#include <gtest/gtest.h>

#include "app/connection/win_strings.h"
#include "app/l10n/app_loc.h"
#include "app/screens/home/cards/home_format.h"
#include "app/screens/home/layout/home_layout_math.h"
#include "app/screens/home/cards/info_cards.h"
#include "app/screens/home/connect_card.h"
#include "app/screens/home/cards/right_column.h"
#include "app/screens/home/home_page.h"
#include "app/ui/glass.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/page_header.h"
#include "app/ui/seal_logo.h"
#include "app/ui/shell_scopes.h"
#include "app/ui/text_label.h"
#include "app/testing/fake_vpn_controller.h"
#include "app/testing/key_echo_catalogue.h"
#include "app/testing/motion_fixture.h"
#include "app/testing/test_printers.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

// A panel account with a plan of 10 GiB, 4 used, valid for 30 more days.
AirportSession account(qint64 nowMs) {
  AirportSession s;
  s.planName = QStringLiteral("Standard");
  s.total = qint64(10) << 30;
  s.used = qint64(4) << 30;
  s.expiredAt = nowMs / 1000 + 30 * 86400;
  s.planId = 1;
  s.planIdKnown = true;
  return s;
}

class HomeLayoutTest : public MotionFixture {
 protected:
  void SetUp() override {
    setReduced(true);
    fake->state.nodes = FakeVpnController::someNodes(3);
  }
  void TearDown() override {
    stack.setPage(nullptr);
    clock.settle();
  }

  HomePage* open(QSize size) {
    HomePageDeps d;
    d.config = fake->config();
    d.connection = fake;
    d.onOpenSubscription = [this] { ++subscriptionsOpened; };
    d.notices = &notices;
    page = new HomePage(std::move(d));
    stack.setPage(page);
    stack.resize(size);
    stack.show();
    clock.settle();
    QApplication::processEvents();
    return page;
  }
  void resize(QSize size) {
    stack.resize(size);
    QApplication::processEvents();
  }
  HomeRightColumn* column() const { return page->rightColumn(); }
  void notify() {
    fake->notify();
    clock.settle();
  }

  KeyEchoCatalogue echo{KeyEchoCatalogue::en};
  std::shared_ptr<FakeVpnController> fake = std::make_shared<FakeVpnController>();
  Observable<QList<Notice>> notices;
  RootPageStack stack;
  QPointer<HomePage> page;
  int subscriptionsOpened = 0;
};

TEST_F(HomeLayoutTest, TheWindowSizeChoosesTheLayout) {
  fake->state.session = account(clock.wallMs());
  fake->state.aliveIp = 2;
  fake->state.deviceLimit = 3;
  struct Case {
    QSize size;
    bool wide;
    bool detail;  // the device card's detail row (wide and not tight)
  };
  const Case cases[] = {{{640, 760}, true, true},
                        {{639, 760}, false, false},
                        {{900, 700}, true, true},
                        {{900, 699}, true, false}};
  open({900, 800});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size.width() << "x" << c.size.height());
    resize(c.size);
    ASSERT_EQ(page->size(), c.size);
    EXPECT_EQ(page->wide(), c.wide);
    EXPECT_EQ(page->header()->isVisible(), c.wide);
    EXPECT_EQ(page->topBar()->isVisible(), !c.wide);
    EXPECT_EQ(page->brandMark()->isVisible(), !c.wide);
    // The plan and device cards are the wide layout's; the narrow one has
    // the short lines instead.
    EXPECT_EQ(column()->subCard()->isVisibleTo(page), c.wide);
    EXPECT_EQ(column()->deviceCard()->isVisibleTo(page), c.wide);
    EXPECT_EQ(column()->phoneDeviceLine()->isVisibleTo(page), !c.wide);
    EXPECT_EQ(column()->phoneSubLine()->isVisibleTo(page), !c.wide);
    if (c.wide) {
      EXPECT_EQ(column()->deviceCard()->data().detail, c.detail);
    }
    // The content is 1000 wide at most when wide, 520 when narrow.
    EXPECT_LE(column()->width() + page->card()->width(), c.wide ? 1000 : 2 * 520);
  }
}

TEST_F(HomeLayoutTest, APageThatGoesTakesEveryWidgetOfItsWith) {
  // Pages come and go with the tabs and the sign-in: whatever a page made,
  // in either layout, goes with it.
  stack.resize(900, 820);
  stack.show();
  QApplication::processEvents();
  const qsizetype before = QApplication::allWidgets().size();
  open({900, 820});
  resize({400, 820});
  stack.setPage(nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(page.isNull());
  EXPECT_EQ(QApplication::allWidgets().size(), before);
}

TEST_F(HomeLayoutTest, WhatTheAccountRecordShows) {
  // Panel mode before the first record: the server and speed cards only,
  // no pill, no short lines.
  open({1000, 800});
  EXPECT_FALSE(column()->subCard()->isVisibleTo(page));
  EXPECT_FALSE(column()->deviceCard()->isVisibleTo(page));
  EXPECT_TRUE(column()->speedCards()->isVisibleTo(page));
  EXPECT_FALSE(page->planPill()->isVisibleTo(page));
  EXPECT_FALSE(column()->subRow()->isVisibleTo(page));

  // A plan: the pill says it is active.
  fake->state.session = account(clock.wallMs());
  notify();
  ASSERT_TRUE(page->planPill()->isVisibleTo(page));
  EXPECT_EQ(page->planPill()->text(), "homePlanValid");
  EXPECT_TRUE(page->planPill()->good());

  // Narrow: the plan line opens the subscription; without an online count
  // there is no device line.
  resize({600, 800});
  EXPECT_FALSE(column()->phoneDeviceLine()->isVisibleTo(page));
  ASSERT_TRUE(column()->phoneSubLine()->isVisibleTo(page));
  EXPECT_EQ(column()->phoneSubLine()->text()->text(), "homePlanRemaining(6.0 GB)");
  EXPECT_EQ(column()->phoneSubLine()->action()->text(), "homeViewSub");
  fake->state.aliveIp = 1;
  notify();
  ASSERT_TRUE(column()->phoneDeviceLine()->isVisibleTo(page));
  EXPECT_EQ(column()->phoneDeviceLine()->text()->text(),
            "homeDevicesLine(homeDevicesOnlineCount(1))");

  // An account that certainly has no plan: no plan line, the pill warns.
  AirportSession none;
  none.planIdKnown = true;
  fake->state.session = none;
  notify();
  EXPECT_FALSE(column()->phoneSubLine()->isVisibleTo(page));
  resize({1000, 800});
  EXPECT_EQ(page->planPill()->text(), "mePlanNone");
  EXPECT_FALSE(page->planPill()->good());
}

TEST_F(HomeLayoutTest, ABrandWithoutAPanelHasTheManualSubscriptionRow) {
  fake = std::make_shared<FakeVpnController>(false);
  fake->state.subUrl = QStringLiteral("https://sub.example/a");
  open({1000, 800});
  ASSERT_TRUE(column()->subRow()->isVisibleTo(page));
  EXPECT_FALSE(column()->subCard()->isVisibleTo(page));
  EXPECT_FALSE(column()->deviceCard()->isVisibleTo(page));
  EXPECT_EQ(column()->subUrlField()->text(), "https://sub.example/a");
  EXPECT_EQ(column()->subButton()->label(), "homeUpdate");

  column()->subUrlField()->setText(QStringLiteral("  https://sub.example/b "));
  QTest::mouseClick(column()->subButton()->inkWell(), Qt::LeftButton);
  clock.settle();
  EXPECT_TRUE(fake->calls.contains("updateSubscription   https://sub.example/b "));

  // While an update runs the button reads "…" and does nothing.
  fake->state.subUpdating = true;
  notify();
  EXPECT_EQ(column()->subButton()->label(), QStringLiteral("…"));
  EXPECT_FALSE(column()->subButton()->inkWell()->hasAction());

  // Narrow: no update chip, no short lines.
  resize({600, 800});
  EXPECT_FALSE(page->topChip()->isVisibleTo(page));
  EXPECT_FALSE(column()->phoneSubLine()->isVisibleTo(page));
  EXPECT_FALSE(column()->phoneDeviceLine()->isVisibleTo(page));
}

TEST_F(HomeLayoutTest, TheMessageLineIsOneLineWhenWide) {
  fake->state.message = QStringLiteral("first  \n\n  second\nthird");
  open({1000, 800});
  EXPECT_TRUE(page->footer()->isVisible());
  EXPECT_EQ(page->footer()->text(), "first second third");
  resize({600, 800});
  EXPECT_EQ(page->footer()->text(), fake->state.message);
  fake->state.message.clear();
  notify();
  EXPECT_FALSE(page->footer()->isVisibleTo(page));
}

// A failed connect's message shows whole in every language, with the
// longest failure text of each. At the window's smallest size (420 x 560,
// and 640 wide where the page turns wide; 40 px go to the title bar, and a
// tab bar lies under the page) the page scrolls in either layout: scrolled
// to its end, every line of the message is there, inside the page and
// clear of the tab bar. On the window's first size (1120 x 820, the side
// column beside the page) the cards give the message its room and no
// scroll bar comes.
TEST_F(HomeLayoutTest, ALongFailureMessageShowsWholeInEveryLanguage) {
  struct Size {
    QSize size;
    bool tabBar;
    bool roomy;
  };
  const Size sizes[] = {{{420, 520}, true, false}, {{640, 520}, true, false}, {{896, 740}, false, true}};
  const char* const failures[] = {"core_exited_early", "core_spawn_failed", "write_config_failed",
                                  "core_killed", "identity_query_failed"};
  const AppLoc* const before = &L();
  const auto restore = qScopeGuard([before] { setL(before); });
  for (const char* tag : {"zh", "zh-Hant", "en", "ja", "ko", "ru", "es", "de"}) {
    setL(&lookupAppLoc(*AppLocale::parse(QString::fromLatin1(tag))));
    QString longest;
    for (const char* code : failures) {
      const QString text = L().vpnConnectFailedWhy(arg::Reason{*WinStrings::forCode(QString::fromLatin1(code))});
      if (text.size() > longest.size()) longest = text;
    }
    fake->state.message = longest;
    for (const Size& c : sizes) {
      SCOPED_TRACE(::testing::Message() << tag << " " << c.size.width() << "x" << c.size.height());
      HomePageDeps d;
      d.config = fake->config();
      d.connection = fake;
      auto* chrome = new ShellChrome(c.tabBar);
      page = new HomePage(std::move(d));
      chrome->setContent(page);
      stack.setPage(chrome);
      stack.resize(c.size);
      stack.show();
      clock.settle();
      QApplication::processEvents();
      auto* scroll = page->findChild<CenteredScroll*>();
      ASSERT_NE(scroll, nullptr);
      TextLabel* footer = page->footer();
      ASSERT_TRUE(footer->isVisible());
      EXPECT_EQ(footer->text(), page->wide() ? homeFooterOneLine(longest) : longest);
      // Every line is laid out, none cut short.
      EXPECT_EQ(footer->height(), footer->heightForWidth(footer->width()));
      ASSERT_FALSE(footer->shownLines().isEmpty());
      EXPECT_FALSE(footer->shownLines().constLast().endsWith(QChar(0x2026)));
      if (c.roomy) {
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
      } else {
        EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
      }
      scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
      QApplication::processEvents();
      // Nothing of it is clipped, and the whole of it is in view.
      EXPECT_EQ(footer->visibleRegion(), QRegion(footer->rect()));
      const QRect inView(footer->mapTo(scroll->viewport(), QPoint(0, 0)), footer->size());
      const QRect room = scroll->viewport()->rect().adjusted(0, 0, 0, c.tabBar ? -64 : 0);
      EXPECT_TRUE(room.contains(inView)) << inView.y() << "+" << inView.height() << " in "
                                         << room.height();
      stack.setPage(nullptr);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
}

TEST_F(HomeLayoutTest, ALongNameFoldsTheUpdateChipFirst) {
  fake->state.config.appName = QStringLiteral("Short");
  open({600, 800});
  ASSERT_TRUE(page->topChip()->isVisibleTo(page));
  EXPECT_FALSE(page->topChip()->data().compact);
  EXPECT_EQ(page->topChip()->data().height, 30);

  fake->state.config.appName = QString(40, QLatin1Char('W'));
  stack.setPage(nullptr);
  open({600, 800});
  EXPECT_TRUE(page->topChip()->data().compact);
  EXPECT_EQ(page->topChip()->data().height, 30);
}

// The chip folds by the room the top bar really has: beside a vertical
// scroll bar that room is narrower than the page.
TEST_F(HomeLayoutTest, TheUpdateChipFoldsByTheWidthBesideTheScrollBar) {
  fake->state.config.appName = QStringLiteral("Tarnwick Brand");
  open({600, 420});
  auto* scroll = page->findChild<CenteredScroll*>();
  ASSERT_NE(scroll, nullptr);
  ASSERT_TRUE(scroll->verticalScrollBar()->isVisible()) << "the narrow page scrolls at 420 px";
  const int bar = scroll->width() - scroll->viewport()->width();
  ASSERT_GT(bar, 2);
  const qreal need = measureTextWidth(fake->state.config.appName, TextStyle{20, 800, -0.3}) + 39 +
                     8 + UpdateSubChip::fullWidth(false);
  // The page is wide enough for the full chip, the room beside the bar is not.
  const int width = static_cast<int>(std::ceil(need)) + 32 + bar / 2;
  resize({width, 420});
  clock.settle();
  ASSERT_TRUE(scroll->verticalScrollBar()->isVisible());
  EXPECT_TRUE(page->topChip()->data().compact);
}

// Without a shell (a brand without a panel) no tab bar lies under the page,
// so it keeps no room for one; under a shell's tab bar it keeps 64 px more.
TEST_F(HomeLayoutTest, WithoutAShellThePageKeepsNoRoomForATabBar) {
  fake = std::make_shared<FakeVpnController>(false);
  const auto bottomInset = [](QWidget* home) {
    return home->findChild<CenteredScroll*>()->widget()->layout()->contentsMargins().bottom();
  };
  open({600, 800});
  const int alone = bottomInset(page);

  HomePageDeps d;
  d.config = fake->config();
  d.connection = fake;
  auto* chrome = new ShellChrome(true);
  auto* inShell = new HomePage(std::move(d));
  chrome->setContent(inShell);
  stack.setPage(chrome);
  clock.settle();
  QApplication::processEvents();
  EXPECT_EQ(bottomInset(inShell) - alone, 64);
}

// The manual subscription field takes a stored URL that changes later (an
// update stores the URL it used); what the user types stays until then.
TEST_F(HomeLayoutTest, TheManualFieldFollowsTheStoredUrl) {
  fake = std::make_shared<FakeVpnController>(false);
  fake->state.subUrl = QStringLiteral("https://sub.example/a");
  open({1000, 800});
  column()->subUrlField()->setText(QStringLiteral("https://sub.example/typ"));
  notify();
  EXPECT_EQ(column()->subUrlField()->text(), "https://sub.example/typ");
  fake->state.subUrl = QStringLiteral("https://sub.example/c");
  notify();
  EXPECT_EQ(column()->subUrlField()->text(), "https://sub.example/c");
}

TEST_F(HomeLayoutTest, AnnouncementsShowInTheHeaderOrUnderTheTopBar) {
  open({1000, 800});
  EXPECT_FALSE(page->header()->middleShown());
  notices.set({Notice{QStringLiteral("Maintenance"), {}, {}}});
  clock.settle();
  QApplication::processEvents();
  EXPECT_TRUE(page->header()->middleShown());
}

}  // namespace
}  // namespace tarnwick::app
