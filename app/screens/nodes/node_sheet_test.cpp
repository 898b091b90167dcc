/*
 * Tests the server sheet through the real overlay stack, with a fake connection whose state the
 * tests set and whose calls they read back. Most tests open the sheet as the home page does,
 * change the fake's state, call notify() and compare the rows, title and buttons; one passes its
 * own actions to showNodeSheet() instead. Held calls on the fake freeze a pick halfway, so the
 * order of selecting and closing can be seen. The last test counts paints to keep scrolling and
 * new results from redrawing more than the list.
 */
#include "app/screens/nodes/node_sheet.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "app/l10n/app_loc.h"
#include "app/screens/nodes/node_buttons.h"
#include "app/screens/nodes/node_list_view.h"
#include "app/testing/fake_vpn_controller.h"
#include "app/testing/motion_fixture.h"
#include "app/testing/overlay_inspector.h"
#include "app/testing/paint_counter.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"
#include "testing/started_task.h"

namespace tarnwick::app {
namespace {

using tarnwick::testing::startTask;

class NodeSheetTest : public MotionFixture {
 protected:
  void SetUp() override {
    setReduced(true);
    stack.resize(800, 600);
    stack.setPage(page);
    stack.show();
    // A widget gets the keyboard focus only in the active window, and retest() gives it to the
    // list.
    QApplication::setActiveWindow(&stack);
    fake->state.nodes = FakeVpnController::someNodes(3);
    QApplication::processEvents();
  }

  // The home page's sheet over the fake, with an update flow that records
  // its calls and closes the sheet.
  std::shared_ptr<tarnwick::testing::TaskRecord<void>> open(bool withUpdate = true) {
    // Left empty without `withUpdate`, which is what makes the sheet leave out its update button.
    std::function<QCoro::Task<>(std::function<void()>)> update;
    if (withUpdate) {
      update = [this](std::function<void()> close) -> QCoro::Task<> {
        ++updates;
        close();
        co_return;
      };
    }
    // The task is started and not waited for, since it ends only when the sheet closes; the
    // record's `finished` therefore tells whether the sheet is gone.
    auto record = startTask(openNodeSheet(page, fake, update));
    QApplication::processEvents();
    return record;
  }
  // Looks the sheet up afresh on each call, because closing destroys it and a kept pointer would
  // dangle. It searches all routes, so the sheet is also found under a dialog; null means that
  // none is open.
  NodeSheet* sheet() const {
    for (OverlayRoute* r : stack.routes()) {
      if (auto* s = qobject_cast<NodeSheet*>(r->content())) return s;
    }
    return nullptr;
  }
  void key(int k) { QTest::keyClick(sheet()->list(), static_cast<Qt::Key>(k)); }
  // Presses the retest control of row `row` from the keyboard.
  void retest(int row) {
    // Right moves from the current row to its retest control and Return presses it, so the row has
    // to be made current first.
    NodeListView* list = sheet()->list();
    list->setFocus();
    list->setCurrentIndex(list->model()->index(row, 0));
    key(Qt::Key_Right);
    key(Qt::Key_Return);
    QApplication::processEvents();
  }

  RootPageStack stack;
  QWidget* page = new QLineEdit;
  std::shared_ptr<FakeVpnController> fake = std::make_shared<FakeVpnController>();
  OverlayInspector overlays{&stack};
  int updates = 0;
};

TEST_F(NodeSheetTest, OpensAfterDroppingExpiredResultsAndFollowsTheConnection) {
  fake->state.delays = {{QStringLiteral("node-0"), 86}};
  const auto shown = open();
  // The first recorded call, so nothing else the fake records came before the expired results were
  // dropped.
  EXPECT_EQ(fake->calls.value(0), QStringLiteral("pruneExpiredLatency"));
  ASSERT_NE(sheet(), nullptr);
  EXPECT_EQ(sheet()->title()->text(), L().homeNodeSheetTitle(arg::ServerCount{3}));
  NodeListModel* rows = sheet()->list()->nodes();
  ASSERT_EQ(rows->count(), 3);
  EXPECT_EQ(rows->tile(0).delay, 86);
  EXPECT_TRUE(rows->tile(0).selected);
  EXPECT_TRUE(rows->tile(0).hasRetest);
  // A result arrives: that row alone changes.
  fake->state.delays.insert(QStringLiteral("node-2"), 640);
  fake->notify();
  EXPECT_EQ(rows->tile(2).delay, 640);
  // The sheet reads everything again, yet the model reports only the tile that differs: node-2,
  // whose delay has just come.
  EXPECT_EQ(rows->changedInLastSync(), 1);
  // A new list during a round: rows follow it, pending by the new list.
  fake->state.roundRunning = true;
  fake->state.nodes = FakeVpnController::someNodes(2);
  fake->state.latencyPending = {1};
  fake->notify();
  EXPECT_EQ(rows->count(), 2);
  EXPECT_EQ(sheet()->title()->text(), L().homeNodeSheetTitle(arg::ServerCount{2}));
  EXPECT_TRUE(rows->tile(1).pending);
  EXPECT_FALSE(rows->tile(0).pending);
  EXPECT_EQ(sheet()->speedButton()->label(), L().homeTesting());
  // Closing is what completes the task from openNodeSheet(), checked two lines below.
  sheet()->closeSheet();
  QApplication::processEvents();
  EXPECT_TRUE(shown->finished);
}

TEST_F(NodeSheetTest, APickMarksTheServerThenCloses) {
  const auto shown = open();
  // Keeps the selection from completing, so the pick stops in its wait and the sheet can be looked
  // at in between.
  fake->hold(QStringLiteral("select 2 byUser"));
  const auto picking = startTask(sheet()->pick(2));
  // No events have been processed yet: the pick runs up to its first wait as soon as it is
  // started.
  EXPECT_EQ(fake->calls.last(), QStringLiteral("select 2 byUser"));
  EXPECT_EQ(overlays.count(), 1);  // open while the selection is made
  fake->release(QStringLiteral("select 2 byUser"));
  QApplication::processEvents();
  EXPECT_TRUE(picking->finished);
  EXPECT_TRUE(shown->finished);
  EXPECT_TRUE(overlays.empty());
  EXPECT_EQ(fake->selected(), 2);
}

TEST_F(NodeSheetTest, APickThatNeedsAReconnectClosesTheSheetFirst) {
  fake->state.status = QStringLiteral("connected");
  fake->state.pickNeedsReconnect = true;
  const auto shown = open();
  // Held for the same reason as in the test before, but here the sheet must be gone while the
  // selection still waits.
  fake->hold(QStringLiteral("select 1 byUser"));
  const auto picking = startTask(sheet()->pick(1));
  QApplication::processEvents();
  // The selection is asked for although the sheet closes, because the pick works on its own copy
  // of the actions.
  EXPECT_EQ(fake->calls.last(), QStringLiteral("select 1 byUser"));
  EXPECT_TRUE(shown->finished);  // gone before the switch ends
  EXPECT_TRUE(overlays.empty());
  EXPECT_FALSE(picking->finished);
  fake->release(QStringLiteral("select 1 byUser"));
  // The pick ends without a sheet to sync or close, so it must not reach for one after its wait.
  EXPECT_TRUE(picking->finished);
}

TEST_F(NodeSheetTest, RetestsTellWhyNotAboveTheSheet) {
  const auto shown = open();
  fake->state.retestBlockedReason = QStringLiteral("A latency round is running");
  retest(1);
  // The sheet and the dialog over it. The route at the front is still the sheet, so the dialog has
  // not replaced it.
  ASSERT_EQ(overlays.count(), 2);
  EXPECT_EQ(overlays.top().title, L().homeCannotTestNow());
  EXPECT_EQ(overlays.top().body, QStringLiteral("A latency round is running"));
  EXPECT_NE(qobject_cast<NodeSheet*>(overlays.routes().front().route->content()), nullptr);
  EXPECT_FALSE(fake->calls.contains(QStringLiteral("retestOne 1")));
  // Dismisses the dialog, so the next retest starts again with the sheet on top.
  overlays.press(0);
  QApplication::processEvents();

  // Not blocked: the retest runs; a note is shown, a stored result is not.
  fake->state.retestBlockedReason.reset();
  fake->retestResult = QStringLiteral("No result");
  retest(1);
  EXPECT_TRUE(fake->calls.contains(QStringLiteral("retestOne 1")));
  EXPECT_EQ(overlays.top().body, QStringLiteral("No result"));
  overlays.press(0);
  QApplication::processEvents();
  // With no note to tell, the retest of row 2 must leave the sheet as the only overlay.
  fake->retestResult.reset();
  retest(2);
  EXPECT_TRUE(fake->calls.contains(QStringLiteral("retestOne 2")));
  EXPECT_EQ(overlays.count(), 1);
  sheet()->closeSheet();
}

TEST_F(NodeSheetTest, LatencyRoundFromTheSheet) {
  const auto shown = open();
  // The button stays enabled when a round is blocked: the press is answered with the reason, and
  // no round starts.
  fake->state.speedTestBlockedReason = QStringLiteral("No servers yet");
  sheet()->speedButton()->click();
  QApplication::processEvents();
  EXPECT_EQ(overlays.top().title, L().homeCannotTestNow());
  EXPECT_EQ(overlays.top().body, QStringLiteral("No servers yet"));
  EXPECT_FALSE(fake->calls.contains(QStringLiteral("speedTest")));
  overlays.press(0);

  fake->state.speedTestBlockedReason.reset();
  // Does not block the round: it runs, and the dialog then tells that 2 servers have to wait for
  // the next connection.
  fake->state.linesNotInRunning = 2;
  sheet()->speedButton()->click();
  QApplication::processEvents();
  EXPECT_TRUE(fake->calls.contains(QStringLiteral("speedTest")));
  EXPECT_EQ(overlays.top().title, L().homeSpeedTestPartialTitle());
  EXPECT_EQ(overlays.top().body, L().vpnSpeedTestNextConn(arg::ChangedServers{2}));
  overlays.press(0);
  sheet()->closeSheet();
}

TEST_F(NodeSheetTest, ButtonsAndRowsByState) {
  const auto shown = open();
  // The first four flags are the connection's state and the next three what must be enabled for
  // it. Refreshing and loading turn everything off, a round leaves the rows on, and a blocked
  // update turns off the update button alone.
  struct Case {
    const char* name;
    bool refreshing, loading, testing, blocked;
    bool updateOn, speedOn, rowsOn;
    QString updateLabel, speedLabel;
  };
  const Case cases[] = {
      {"idle", false, false, false, false, true, true, true, L().homeUpdateSub(), L().homeSpeedTest()},
      {"refreshing", true, false, false, false, false, false, false, L().homeUpdatingSub(),
       L().homeSpeedTest()},
      {"loading", false, true, false, false, false, false, false, L().homeUpdatingSub(),
       L().homeSpeedTest()},
      {"testing", false, false, true, false, false, false, true, L().homeUpdateSub(),
       L().homeTesting()},
      {"update blocked", false, false, false, true, false, true, true, L().homeUpdateSub(),
       L().homeSpeedTest()},
  };
  // One sheet goes through all the cases, so each sets all four flags and takes nothing over from
  // the one before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->state.subRefreshing = c.refreshing;
    fake->state.nodesLoading = c.loading;
    fake->state.roundRunning = c.testing;
    fake->state.subUpdateBlocked = c.blocked;
    fake->notify();
    EXPECT_EQ(sheet()->updateButton()->isEnabled(), c.updateOn);
    EXPECT_EQ(sheet()->updateButton()->label(), c.updateLabel);
    EXPECT_EQ(sheet()->updateButton()->busy(), c.refreshing || c.loading);
    EXPECT_EQ(sheet()->speedButton()->isEnabled(), c.speedOn);
    EXPECT_EQ(sheet()->speedButton()->label(), c.speedLabel);
    EXPECT_EQ(sheet()->list()->nodes()->tile(1).enabled, c.rowsOn);
  }
  // Refreshing: a tap on a row does nothing.
  fake->state.subRefreshing = true;
  fake->notify();
  QTest::mouseClick(sheet()->list()->viewport(), Qt::LeftButton, {},
                    sheet()->list()->frameOf(1).center().toPoint() - QPoint(80, 0));
  // Looks through every call since the sheet opened, so a pick of any row would be caught, not
  // just of row 1.
  EXPECT_FALSE(fake->calls.join(' ').contains(QStringLiteral("select")));
  // The update flow gets the sheet's close.
  fake->state.subRefreshing = false;
  // The last case left this set, and the button would ignore the click. Loading and the round are
  // already off after that case.
  fake->state.subUpdateBlocked = false;
  fake->notify();
  sheet()->updateButton()->click();
  QApplication::processEvents();
  EXPECT_EQ(updates, 1);
  // The recorded flow calls the close function it was given, and that alone ends the sheet here.
  EXPECT_TRUE(shown->finished);
}

TEST_F(NodeSheetTest, WithoutAPanelOrServers) {
  fake->state.nodes.clear();
  const auto shown = open(false);
  EXPECT_EQ(sheet()->updateButton(), nullptr);
  EXPECT_EQ(sheet()->title()->text(), L().homeNodeSheetTitle(arg::ServerCount{0}));
  EXPECT_TRUE(sheet()->emptyText()->isVisible());
  EXPECT_FALSE(sheet()->list()->isVisible());
  // An empty list does not turn the button off; only a running round or a refresh does.
  EXPECT_TRUE(sheet()->speedButton()->isEnabled());
  sheet()->closeSheet();
}

TEST_F(NodeSheetTest, RegionsFallBackToNamesWhenTheListsDiffer) {
  // Deliberately at odds with the names below, which point to Japan and Britain, so codes taken as
  // given can be told from codes worked out of the names.
  QStringList codes = {QStringLiteral("US"), QStringLiteral("US"), QStringLiteral("US")};
  NodeSheetActions actions;
  actions.needsReconnect = [](int) { return false; };
  actions.onPick = [](int) -> QCoro::Task<> { co_return; };
  actions.onSpeedTest = []() -> QCoro::Task<> { co_return; };
  actions.isPending = [](int) { return false; };
  actions.isRetesting = [](int) { return false; };
  // Captured by reference, so assigning to `codes` and notifying is enough to give the open sheet
  // another list.
  actions.regionCodes = [&codes] { return codes; };
  actions.rows = [] {
    return QList<NodeSheetRow>{{std::nullopt, QStringLiteral("Tokyo 1")},
                               {std::nullopt, QStringLiteral("Osaka 2")},
                               {std::nullopt, QStringLiteral("London 3")}};
  };
  actions.selected = [] { return 0; };
  actions.testing = [] { return false; };
  actions.updateBlocked = [] { return false; };
  actions.refreshing = [] { return false; };
  // The fake only supplies the `changed` signal here; the rows and all other state come from the
  // actions above.
  const auto shown = startTask(showNodeSheet(page, actions, fake));
  const auto regions = [this] {
    QStringList out;
    for (int i = 0; i < 3; ++i) out << sheet()->list()->nodes()->tile(i).regionCode;
    return out;
  };
  EXPECT_EQ(regions(), codes);  // as many as rows: taken as given
  EXPECT_FALSE(sheet()->list()->nodes()->tile(0).hasRetest);  // no retest action given
  // One code, then four, for three rows: both too short and too long a list must be set aside as a
  // whole, even for rows that have a code at their index.
  for (const QStringList& other : {QStringList{QStringLiteral("US")},
                                   QStringList{"US", "US", "US", "US"}}) {
    codes = other;
    fake->notify();
    EXPECT_EQ(regions(), (QStringList{"JP", "JP", "GB"}));
  }
  sheet()->closeSheet();
}

TEST_F(NodeSheetTest, ScrollsAndUpdatesRepaintingTheRowsAlone) {
  // A long list: a scroll step or new latencies must not repaint the panel,
  // the shade and the page under the list, nor rows that are off screen.
  fake->state.nodes = FakeVpnController::someNodes(60);
  const auto shown = open();
  NodeListView* list = sheet()->list();
  OverlayRoute* route = stack.routes().back();
  // The list's solid fill keeps off the panel's side borders.
  const QImage shot = route->sheet()->grab().toImage();
  // A height 30 px below the top of the list, in the panel's own coordinates, so both pixels are
  // taken beside the list and not beside the header.
  const int y = route->sheet()->mapFromGlobal(list->viewport()->mapToGlobal(QPoint(0, 30))).y();
  // At x = 5 the fill shows; x = 0 lies on the 1 px border, which the list would cover without the
  // side margins.
  EXPECT_EQ(shot.pixelColor(5, y), kDialogFill());
  EXPECT_NE(shot.pixelColor(0, y), kDialogFill());

  PaintCounter paints{route, route->sheet(), page, list->viewport()};
  // Lets paints still due from opening happen before the counts are cleared, or they would be
  // taken for paints caused by the scroll.
  QApplication::processEvents();
  paints.reset();

  list->verticalScrollBar()->setValue(30);
  QApplication::processEvents();
  EXPECT_GT(paints.of(list->viewport()), 0);
  EXPECT_EQ(paints.of(route->sheet()), 0);
  EXPECT_EQ(paints.of(route), 0);
  EXPECT_EQ(paints.of(page), 0);

  // Results for the last rows, far below: nothing on screen changes.
  paints.reset();
  for (int i = 50; i < 60; ++i) fake->state.delays.insert(fake->nodeTags()[i], 90);
  fake->notify();
  QApplication::processEvents();
  // Shows that the result did reach the model, so the missing paint is not due to a missing
  // update.
  EXPECT_EQ(list->nodes()->tile(55).delay, 90);
  EXPECT_EQ(paints.of(list->viewport()), 0);
  // A result for a row on screen repaints it.
  fake->state.delays.insert(fake->nodeTags()[1], 90);
  fake->state.delays.insert(fake->nodeTags()[2], 95);
  fake->notify();
  QApplication::processEvents();
  EXPECT_GT(paints.of(list->viewport()), 0);
  // The counts were last cleared before the off-screen results, so this zero covers both updates.
  EXPECT_EQ(paints.of(route->sheet()), 0);

  // Sent to the list, so Escape must also close the sheet from there.
  key(Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_TRUE(shown->finished);
}

}  // namespace
}  // namespace tarnwick::app
