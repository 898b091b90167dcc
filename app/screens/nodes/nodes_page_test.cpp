/*
 * Drives the page against a fake controller: a test edits the fake's state, calls notify() and
 * reads the widgets, or clicks and reads the requests the fake recorded. Time moves only when a
 * test advances the clock, which lets it look at the page before and after delayed work. Tasks and
 * layout changes need processEvents() before their effect is checked.
 */
#include "app/screens/nodes/nodes_page.h"

#include <QApplication>
#include <QScrollBar>
#include <gtest/gtest.h>

#include "app/l10n/app_loc.h"
#include "app/screens/nodes/node_buttons.h"
#include "app/screens/nodes/node_list_view.h"
#include "app/testing/fake_vpn_controller.h"
#include "app/testing/motion_fixture.h"
#include "app/testing/overlay_inspector.h"
#include "app/testing/paint_counter.h"
#include "app/ui/glass.h"
#include "app/ui/controls.h"
#include "app/ui/page_header.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

// Starts with three servers and the automatic choice off. Tests needing another list set it before
// make(), so that the page's first sync already sees it.
class NodesPageTest : public MotionFixture {
 protected:
  void SetUp() override {
    setReduced(true);
    fake->state.nodes = FakeVpnController::someNodes(3);
    fake->state.autoFastest = false;
  }
  // With withUpdate false the function stays empty, which is how the page learns that there is no
  // panel. The update used otherwise just counts its runs and finishes at once.
  NodesPage* make(bool withUpdate = true) {
    std::function<QCoro::Task<>()> update;
    if (withUpdate) {
      update = [this]() -> QCoro::Task<> {
        ++updates;
        co_return;
      };
    }
    page = new NodesPage(
        [this] {
          // Storing the number of requests, rather than a flag, lets a test prove the order: an
          // entry equal to the count before a pick means home came first.
          homeAt.append(fake->calls.size());  // how many requests came before
        },
        fake, update);
    // As the shell shows it: on the background.
    background = new AuroraBackground(page);
    stack.setPage(background);
    stack.resize(900, 700);
    stack.show();
    QApplication::processEvents();
    return page;
  }

  // Declared before the overlay inspector, which is given its address, so the stack is built
  // earlier and destroyed later.
  RootPageStack stack;
  NodesPage* page = nullptr;
  AuroraBackground* background = nullptr;
  std::shared_ptr<FakeVpnController> fake = std::make_shared<FakeVpnController>();
  OverlayInspector overlays{&stack};
  int updates = 0;
  QList<qsizetype> homeAt;
};

// The request must be absent until the clock moves, then appear once. Hiding and showing the page
// again must leave the count at 1.
TEST_F(NodesPageTest, DropsExpiredResultsAfterTheFirstFrame) {
  make();
  EXPECT_FALSE(fake->calls.contains(QStringLiteral("pruneExpiredLatency")));
  clock.advance(1ms);
  EXPECT_EQ(fake->calls.count(QStringLiteral("pruneExpiredLatency")), 1);
  page->hide();
  page->show();
  clock.advance(1ms);
  EXPECT_EQ(fake->calls.count(QStringLiteral("pruneExpiredLatency")), 1);
}

// Each row sets four state flags and lists what both buttons must show. Enabled state and ink are
// separate columns for the latency button because they differ during a round.
TEST_F(NodesPageTest, ButtonsByState) {
  make();
  struct Case {
    const char* name;
    bool refreshing, loading, round, blocked;
    bool latencyOn;
    QString latencyLabel;
    bool latencyInk;
    bool updateOn;
    QString updateLabel;
  };
  // In "round while loading" the latency button is off but reads as testing in full ink, since the
  // round outweighs the loading, while the update button is off and faint. In "round" alone the
  // update stays available.
  const Case cases[] = {
      {"idle", false, false, false, false, true, L().nodesTestLatency(), true, true,
       L().homeUpdateSub()},
      {"round", false, false, true, false, false, L().homeTesting(), true, true,
       L().homeUpdateSub()},
      {"refreshing", true, false, false, false, false, L().nodesTestLatency(), false, false,
       L().homeUpdatingSub()},
      {"loading", false, true, false, false, false, L().nodesTestLatency(), false, false,
       L().homeUpdatingSub()},
      {"round while loading", false, true, true, false, false, L().homeTesting(), true, false,
       L().homeUpdatingSub()},
      {"update blocked", false, false, false, true, true, L().nodesTestLatency(), true, false,
       L().homeUpdateSub()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->state.subRefreshing = c.refreshing;
    fake->state.nodesLoading = c.loading;
    fake->state.roundRunning = c.round;
    fake->state.subUpdateBlocked = c.blocked;
    fake->notify();
    EXPECT_EQ(page->latencyButton()->isEnabled(), c.latencyOn);
    EXPECT_EQ(page->latencyButton()->text(), c.latencyLabel);
    EXPECT_EQ(page->latencyButton()->labelColour(), c.latencyInk ? kInk() : kInkFaint());
    EXPECT_EQ(page->updateButton()->isEnabled(), c.updateOn);
    EXPECT_EQ(page->updateButton()->text(), c.updateLabel);
    EXPECT_EQ(page->updateButton()->labelColour(), c.updateOn ? kInk() : kInkFaint());
    // Rows are not tappable while the list is refreshed or loaded.
    EXPECT_EQ(page->list()->nodes()->tile(0).enabled, !c.refreshing && !c.loading);
  }
  // Clears the last row's block first: click() on a disabled button does nothing, and the count
  // would stay 0.
  fake->state.subRefreshing = fake->state.nodesLoading = false;
  fake->state.roundRunning = fake->state.subUpdateBlocked = false;
  fake->notify();
  page->updateButton()->click();
  QApplication::processEvents();
  EXPECT_EQ(updates, 1);
}

TEST_F(NodesPageTest, WithoutAPanelOnlyTheLatencyButton) {
  make(false);
  EXPECT_EQ(page->updateButton(), nullptr);
  EXPECT_TRUE(page->latencyButton()->isVisible());
}

TEST_F(NodesPageTest, PicksGoHomeFirstOnlyWhenTheyReconnect) {
  make();
  // The fake does not ask for a reconnect yet, so the selection is sent and home is not shown.
  page->pick(2);
  EXPECT_TRUE(homeAt.isEmpty());
  EXPECT_TRUE(fake->calls.contains(QStringLiteral("select 2 byUser")));
  EXPECT_EQ(page->list()->nodes()->selectedRow(), 2);
  fake->state.status = QStringLiteral("connected");
  fake->state.way = QStringLiteral("fast");
  fake->state.pickNeedsReconnect = true;
  // Taken just before the pick, so it equals the count noted by the home callback only if no
  // request was sent earlier in that pick.
  const qsizetype before = fake->calls.size();
  page->pick(1);
  ASSERT_EQ(homeAt.size(), 1);
  EXPECT_EQ(homeAt[0], before);  // home is shown before the switch is asked for
  EXPECT_EQ(fake->calls.last(), QStringLiteral("select 1 byUser"));
}

TEST_F(NodesPageTest, LatencyRoundAndAutomaticChoice) {
  make();
  // First a blocked test, whose reason becomes the dialog's body, then one that runs but leaves 3
  // servers out, which gets the partial result dialog. Each dialog is closed before the next step.
  fake->state.speedTestBlockedReason = QStringLiteral("No servers yet");
  page->latencyButton()->click();
  QApplication::processEvents();
  EXPECT_EQ(overlays.top().title, L().homeCannotTestNow());
  EXPECT_EQ(overlays.top().body, QStringLiteral("No servers yet"));
  overlays.press(0);
  fake->state.speedTestBlockedReason.reset();
  fake->state.linesNotInRunning = 3;
  page->latencyButton()->click();
  QApplication::processEvents();
  EXPECT_EQ(overlays.top().title, L().homeSpeedTestPartialTitle());
  EXPECT_EQ(overlays.top().body, L().vpnSpeedTestNextConn(arg::ChangedServers{3}));
  overlays.press(0);
  QApplication::processEvents();

  // The switch follows the connection; toggling it starts no round.
  fake->calls.clear();
  EXPECT_FALSE(page->autoSwitch()->isChecked());
  page->autoSwitch()->click();
  EXPECT_EQ(fake->calls, (QStringList{"setAutoFastest on"}));
  // The click left the switch on; a notification carrying false must turn it back, as the
  // connection's value wins over the widget's.
  fake->state.autoFastest = false;
  fake->notify();
  EXPECT_FALSE(page->autoSwitch()->isChecked());
}

TEST_F(NodesPageTest, StampListAndWidth) {
  make();
  EXPECT_FALSE(page->stamp()->isVisible());
  // Built in local time, as the page formats it, so the expected text holds in any time zone.
  const qint64 at = QDateTime(QDate(2026, 3, 7), QTime(9, 5)).toMSecsSinceEpoch();
  fake->state.roundAt = at;
  fake->notify();
  EXPECT_TRUE(page->stamp()->isVisible());
  EXPECT_EQ(page->stampText()->text(),
            L().nodesDelayStamp(arg::MeasuredAt{QStringLiteral("2026-03-07 09:05")}));
  EXPECT_EQ(page->countLabel()->text(), QStringLiteral("3"));

  // A notification without a new list changes no row; a new list object
  // rebuilds them all.
  fake->notify();
  EXPECT_EQ(page->list()->nodes()->changedInLastSync(), 0);
  // The same three servers in a new list object: equal contents do not count as unchanged, so all
  // 3 rows are renewed.
  fake->state.nodes = FakeVpnController::someNodes(3);
  fake->notify();
  EXPECT_EQ(page->list()->nodes()->changedInLastSync(), 3);
  fake->state.nodes.clear();
  fake->notify();
  EXPECT_TRUE(page->emptyText()->isVisible());
  EXPECT_FALSE(page->list()->isVisible());

  // Tries both sides of the limit: 640 is still wide, 639 is the first narrow width.
  stack.resize(640, 700);
  QApplication::processEvents();
  EXPECT_TRUE(page->wide());
  EXPECT_TRUE(page->header()->isVisible());
  stack.resize(639, 700);
  QApplication::processEvents();
  EXPECT_FALSE(page->wide());
  EXPECT_FALSE(page->header()->isVisible());
  EXPECT_TRUE(page->narrowHeader()->isVisible());
}

TEST_F(NodesPageTest, LongListShowsItsRegionsOnceWorkedOut) {
  // One server more than kPart, so the regions are not ready at the first sync: the first row's
  // code is empty until the clock advances, then HK.
  QList<ProxyNode> nodes = FakeVpnController::someNodes(RegionCodesCache::kPart + 1);
  nodes[0].name = QStringLiteral("香港 01");
  fake->state.nodes = nodes;
  make();
  EXPECT_EQ(page->list()->nodes()->tile(0).regionCode, QString());
  clock.advance(1ms);
  EXPECT_EQ(page->list()->nodes()->tile(0).regionCode, QStringLiteral("HK"))
      << "the rows follow the codes without a notification of the controller";
}

TEST_F(NodesPageTest, ScrollingRepaintsTheListAlone) {
  // The page lies on the shell's background; its list paints that colour
  // under its rows, so a scroll step moves the list's pixels and repaints
  // neither the page nor the background beneath.
  fake->state.nodes = FakeVpnController::someNodes(60);
  make();
  NodeListView* list = page->list();
  // A point halfway across the list, one tile height plus 4 px down, where no row covers the
  // background colour.
  const QPoint gap = list->viewport()->mapTo(background, QPoint(list->viewport()->width() / 2,
                                                                 NodeTilePainter::kHeight + 4));
  EXPECT_EQ(background->grab().toImage().pixelColor(gap), kBgDeep());

  PaintCounter paints{background, page, list->viewport()};
  // Lets paints still pending from the first show happen before the reset, so that only the scroll
  // step is counted.
  QApplication::processEvents();
  paints.reset();
  list->verticalScrollBar()->setValue(30);
  QApplication::processEvents();
  // Shows that the scroll did paint something; without it the two zeros below could come from a
  // step that never happened.
  EXPECT_GT(paints.of(list->viewport()), 0);
  EXPECT_EQ(paints.of(page), 0);
  EXPECT_EQ(paints.of(background), 0);
}

}  // namespace
}  // namespace tarnwick::app
