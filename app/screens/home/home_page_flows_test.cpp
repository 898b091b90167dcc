// The home page's update-servers flows, its timed plan check, the reconnect
// after an in-app update and its lifecycle reactions, against the fake
// controller on virtual time.

#include <QGuiApplication>
#include <gtest/gtest.h>

#include "app/async/spawn.h"
#include "app/testing/home_page_fixture.h"
#include "app/testing/logged_lines.h"
#include "testing/started_task.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

// Any alert other than none gets past the early return in showPlanAlertIfAny(), so a successful
// plan check with this status must end in a reminder.
PlanStatus lowTraffic() { return HomePageFixture::plan(PlanAlert::trafficLow, 9, 10); }

// An account record that certainly shows no plan.
AirportSession noPlanSession() {
  AirportSession none;
  // The flag tells a record without a plan from having no record at all. The cases below use a
  // null session for the second, and an empty list then leads to the question or the vague text,
  // not to the no-plan dialog.
  none.planIdKnown = true;
  return none;
}

// Replaces the page's outward hooks with recorders. No hook body suspends, so its entry is in the
// list by the time the call returns.
class HomeFlowsTest : public HomePageFixture {
 protected:
  HomePageDeps deps() override {
    HomePageDeps d = HomePageFixture::deps();
    // With this hook set, showPlanAlertIfAny() does not reach PlanAlertDialog::maybeShow(), so
    // reminders are counted here and not looked for among the overlays.
    d.showPlanAlert = [this](QWidget*, PlanStatus status) -> QCoro::Task<bool> {
      alertsShown.append(status);
      co_return true;
    };
    // isConnected is evaluated at the moment of the check, so each entry holds whether the
    // connection was up and not ended by the user just then.
    d.checkForUpdate = [this](QWidget*, std::function<bool()> isConnected) -> QCoro::Task<> {
      updateChecks.append(isConnected());
      co_return;
    };
    d.registerSubUpdate = [this](HomeSubUpdate update) { registered = std::move(update); };
    return d;
  }

  // The application goes to the background and comes back.
  void awayAndBack() {
    // The page listens to this signal directly, so its handler runs inside the emit. Inactive has
    // to come first: it sets backgrounded_, without which the activation is ignored. settle() then
    // lets the spawned checks run.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    clock.settle();
  }

  QList<PlanStatus> alertsShown;
  QList<bool> updateChecks;
  HomeSubUpdate registered;
};

// `lost` is the server that disappeared and `now` the one selected in its place. Without `now` the
// dialog's second argument is empty, as in "homeSubNodeGoneBody(Server 1, )".
SubUpdateResult sub(SubUpdateKind kind, int count = 0, NodeError error = NodeError::none,
                    std::optional<QString> lost = std::nullopt,
                    std::optional<QString> now = std::nullopt) {
  return SubUpdateResult{kind, count, error, std::move(lost), std::move(now)};
}

// Walks the update flow through its outcomes on a single page and compares both the dialogs and
// the exact order of controller calls. As the page is shared, a case must leave no overlay and no
// reconnecting flag for the next one.
TEST_F(HomeFlowsTest, UpdateServersEndsInTheRightDialogs) {
  // One dialog after another, top first; `press` is the action pressed on
  // it ("" taps the shade).
  struct Step {
    // Written as overlays.describe() gives it: title, body, then the actions in brackets.
    QString dialog;
    QString press = "ok";
  };
  // The table fills these fields by position. A new field belongs at the end with a default; put
  // among the flags, it would silently shift the true and false values of existing cases.
  struct Case {
    const char* name;
    QString status;
    SubUpdateResult first;
    std::optional<SubUpdateResult> retry;  // the refresh after disconnecting
    QList<Step> steps;
    QStringList calls;
    bool runningListDiffers = false;
    // What disconnectAndConfirmDown reports. False ends the retry with its own dialog, before a
    // second refresh is made.
    bool confirmDown = true;
    bool noPlan = false;
    // Raises the disconnect generation while the second refresh runs. The flow must then end
    // without a dialog and without connecting, although the refresh succeeded.
    bool userDisconnectsDuringRetry = false;
  };
  const QString ask =
      "homeSubUpdateFailedTitle | homeSubFailedWhileConnectedBody | "
      "[cancel, homeSubRetryAfterDisconnect]";
  const Step retry{ask, "homeSubRetryAfterDisconnect"};
  // beforeReconnect stands before the disconnect because the caller must be told while the tunnel
  // is still up. A retry that brings a list adds "connect" to this, unless the user disconnected
  // meanwhile.
  const QStringList retried = {"refreshSubscriptionNodes", "beforeReconnect",
                               "disconnectAndConfirmDown", "refreshSubscriptionNodes"};
  // The plan record is refreshed ("refreshSubscriptionNow noClock") after a first refresh that
  // succeeds and after an empty list with no plan, but not after other failures. The dialog order
  // differs too: a plain update shows the updated list before the lost server, a retry shows the
  // lost server first.
  const QList<Case> cases = {
      {"unchanged: the count; the plan follows in the background",
       "disconnected",
       sub(SubUpdateKind::unchanged, 3),
       {},
       {{"homeSubUnchangedTitle | homeSubUnchangedBody(3) | [ok]"}},
       {"refreshSubscriptionNodes", "refreshSubscriptionNow noClock"}},
      {"connected on another list: effective next connect",
       "connected",
       sub(SubUpdateKind::updated, 5),
       {},
       {{"homeSubUpdatedTitle | homeSubUpdatedNextConnBody(5) | [ok]"}},
       {"refreshSubscriptionNodes", "refreshSubscriptionNow noClock"},
       true},
      {"connected, the running server gone",
       "connected",
       sub(SubUpdateKind::updated, 5, NodeError::none, "Server 1", "Server 2"),
       {},
       {{"homeSubNodeGoneTitle | homeSubNodeGoneConnectedBody(Server 1, Server 2) | [ok]"}},
       {"refreshSubscriptionNodes", "refreshSubscriptionNow noClock"},
       true},
      {"disconnected, the selection gone: updated, then gone",
       "disconnected",
       sub(SubUpdateKind::updated, 2, NodeError::none, "Server 1", std::nullopt),
       {},
       {{"homeSubUpdatedTitle | homeSubUpdatedBody(2) | [ok]"},
        {"homeSubNodeGoneTitle | homeSubNodeGoneBody(Server 1, ) | [ok]"}},
       {"refreshSubscriptionNodes", "refreshSubscriptionNow noClock"}},
      {"connected, network failure, question dismissed by the shade",
       "connected",
       sub(SubUpdateKind::failed, 0, NodeError::network),
       {},
       {{ask, ""}},
       {"refreshSubscriptionNodes"}},
      {"connected, question declined",
       "connected",
       sub(SubUpdateKind::failed, 0, NodeError::network),
       {},
       {{ask, "cancel"}},
       {"refreshSubscriptionNodes"}},
      {"retry: the tunnel not confirmed down",
       "connected",
       sub(SubUpdateKind::failed, 0, NodeError::network),
       {},
       {retry, {"homeSubUpdateFailedTitle | homeSubNotDownBody | [ok]"}},
       {"refreshSubscriptionNodes", "beforeReconnect", "disconnectAndConfirmDown"},
       false,
       false},
      {"retry: reconnects on the new list, the old server gone",
       "connected",
       sub(SubUpdateKind::failed, 0, NodeError::network),
       sub(SubUpdateKind::updated, 4, NodeError::none, "Server 1", "Server 2"),
       {retry,
        {"homeSubNodeGoneTitle | homeSubNodeGoneBody(Server 1, Server 2) | [ok]"},
        {"homeSubUpdatedTitle | homeSubUpdatedBody(4) | [ok]"}},
       retried + QStringList{"connect"}},
      {"retry: the user disconnects during the refresh",
       "connected",
       sub(SubUpdateKind::failed, 0, NodeError::network),
       sub(SubUpdateKind::updated, 4),
       {retry},
       retried,
       false,
       true,
       false,
       true},
      {"retry: the list is empty because the plan is gone",
       "connected",
       sub(SubUpdateKind::failed, 0, NodeError::network),
       sub(SubUpdateKind::failed, 0, NodeError::empty),
       {retry, {"homeNoPlanTitle | homeSubNoPlanBody | [ok]"}},
       retried + QStringList{"refreshSubscriptionNow noClock"},
       false,
       true,
       true},
      {"retry: still failing",
       "connected",
       sub(SubUpdateKind::failed, 0, NodeError::network),
       sub(SubUpdateKind::failed, 0, NodeError::network),
       {retry, {"homeSubUpdateFailedTitle | homeSubStillFailedBody | [ok]"}},
       retried},
      {"connected, empty list and no plan: no question",
       "connected",
       sub(SubUpdateKind::failed, 0, NodeError::empty),
       {},
       {{"homeNoPlanTitle | homeSubNoPlanBody | [ok]"}},
       {"refreshSubscriptionNodes", "refreshSubscriptionNow noClock"},
       false,
       true,
       true},
      {"connected, empty list, plan not known to be gone: the question, no vague text",
       "connected",
       sub(SubUpdateKind::failed, 0, NodeError::empty),
       {},
       {{ask, "cancel"}},
       {"refreshSubscriptionNodes"}},
      {"disconnected, empty list, plan unknown: the vague text",
       "disconnected",
       sub(SubUpdateKind::failed, 0, NodeError::empty),
       {},
       {{"homeSubUpdateFailedTitle | homeSubUpdateFailedBody | [ok]"}},
       {"refreshSubscriptionNodes"}},
      {"disconnected, network failure",
       "disconnected",
       sub(SubUpdateKind::failed, 0, NodeError::network),
       {},
       {{"homeSubUpdateFailedTitle | homeSubUpdateFailedBody | [ok]"}},
       {"refreshSubscriptionNodes"}},
      {"locked list",
       "connected",
       sub(SubUpdateKind::failed, 0, NodeError::locked),
       {},
       {{"homeSubUpdateFailedTitle | The list is locked | [ok]"}},
       {"refreshSubscriptionNodes"}},
      {"busy", "connected", sub(SubUpdateKind::busy), {},
       {{"homeSubBusyTitle | homeSubBusyBody | [ok]"}}, {"refreshSubscriptionNodes"}},
      {"no panel: nothing shown", "disconnected", sub(SubUpdateKind::notAirport), {}, {},
       {"refreshSubscriptionNodes"}},
  };
  fake->state.lockedMessage = "The list is locked";
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->state.status = c.status;
    fake->state.runningListDiffers = c.runningListDiffers;
    fake->state.session = c.noPlan ? std::optional(noPlanSession()) : std::nullopt;
    fake->confirmDownResult = c.confirmDown;
    fake->refreshResult = c.first;
    int refreshes = 0;
    // Swaps in the retry's result at the second list refresh. The name is compared first, so other
    // calls, such as disconnectAndConfirmDown between the two refreshes, do not advance the
    // counter. This relies on the fake running the hook before it reads refreshResult.
    fake->onCall = [&](const QString& call) {
      if (call != "refreshSubscriptionNodes" || ++refreshes != 2) return;
      if (c.retry) fake->refreshResult = *c.retry;
      if (c.userDisconnectsDuringRetry) ++fake->state.userDisconnectGen;
    };
    fake->calls.clear();
    // The callback writes into the same list as the controller's calls, so the comparison below
    // also fixes its place among them.
    const auto done = tarnwick::testing::startTask(
        page->state().updateSubscription([this] { fake->calls.append("beforeReconnect"); }));
    clock.settle();
    for (const Step& step : c.steps) {
      ASSERT_EQ(overlays.describe(), step.dialog);
      if (step.press.isEmpty()) {
        // Closes the dialog without an answer, which must end the flow just as "cancel" does in
        // the next case.
        overlays.top().route->pop();
      } else {
        ASSERT_TRUE(overlays.press(step.press));
      }
      clock.settle();
    }
    // Also catches a progress overlay left open after a retry, not only an unexpected dialog.
    EXPECT_EQ(overlays.describe(), "");
    EXPECT_TRUE(done->finished);
    EXPECT_EQ(fake->calls, c.calls);
    EXPECT_FALSE(fake->state.reconnecting);
    // The hook holds references to this iteration's case and counter, so it must not outlive them.
    fake->onCall = nullptr;
  }
}

// Both ways in, the page's own action and the registered updater, must do nothing while any one of
// the controller's flags is up.
TEST_F(HomeFlowsTest, UpdatesStartOnlyWhenTheControllerAllowsThem) {
  open();
  ASSERT_TRUE(registered);
  // Pointers to members let the loop raise one flag at a time, so each has to block on its own.
  const QList<bool FakeVpnState::*> blockers = {&FakeVpnState::subUpdateBlocked,
                                                &FakeVpnState::subRefreshing,
                                                &FakeVpnState::nodesLoading};
  for (bool FakeVpnState::*blocker : blockers) {
    fake->state.*blocker = true;
    page->state().updateSubFromHome();
    const auto done = tarnwick::testing::startTask(registered([] {}));
    clock.settle();
    EXPECT_TRUE(done->finished);
    EXPECT_TRUE(fake->calls.isEmpty());
    fake->state.*blocker = false;
  }
  // With the flags down the same call does reach the refresh, which shows that the silence above
  // came from the flags.
  page->state().updateSubFromHome();
  clock.settle();
  EXPECT_EQ(overlays.top().title, "homeSubUnchangedTitle");
  overlays.press(0);
  clock.settle();
  EXPECT_TRUE(overlays.empty());
}

TEST_F(HomeFlowsTest, TheRegisteredUpdaterLeavesBeforeItDisconnects) {
  fake->state.status = "connected";
  fake->refreshResult = sub(SubUpdateKind::failed, 0, NodeError::network);
  open();
  int wentHome = 0;
  const auto done = tarnwick::testing::startTask(registered([&] {
    ++wentHome;
    // endsWith compares the last entry of the list: the refresh is still the latest call, so the
    // disconnect has not begun.
    EXPECT_TRUE(fake->calls.endsWith("refreshSubscriptionNodes"));
  }));
  clock.settle();
  EXPECT_EQ(wentHome, 0);
  // The first refresh is over and its question is up, so this result is the one the retry gets.
  fake->refreshResult = sub(SubUpdateKind::updated, 4);
  overlays.press("homeSubRetryAfterDisconnect");
  clock.settle();
  EXPECT_EQ(wentHome, 1);
  EXPECT_FALSE(done->finished);  // the updated-servers dialog is up
  overlays.press("ok");
  clock.settle();
  EXPECT_TRUE(done->finished);
  // Looked at only after the dialog has closed, so the test does not fix whether the connect
  // starts before or after that.
  EXPECT_EQ(fake->calls.last(), "connect");
}

TEST_F(HomeFlowsTest, APageGoneDuringTheRetryStillClearsReconnecting) {
  fake->state.status = "connected";
  fake->refreshResult = sub(SubUpdateKind::failed, 0, NodeError::network);
  open();
  const auto done = tarnwick::testing::startTask(page->state().updateSubscription({}));
  clock.settle();
  int refreshes = 0;
  // Set after the first refresh has finished, so the retry's refresh is number 1 here, not 2 as in
  // the table above. It is held, which stops the flow halfway through the reconnect.
  fake->onCall = [&](const QString& call) {
    if (call == "refreshSubscriptionNodes" && ++refreshes == 1) {
      fake->refreshResult = sub(SubUpdateKind::updated, 4);
      fake->hold("refreshSubscriptionNodes");
    }
  };
  overlays.press("homeSubRetryAfterDisconnect");
  clock.settle();
  EXPECT_TRUE(fake->state.reconnecting);
  EXPECT_EQ(overlays.describe(), "homeUpdateSub | homeSubPullingHint | []");
  // While the flow runs, the toggle only says what is going on.
  spawn(page->state().toggle(), "test");
  clock.settle();
  EXPECT_EQ(fake->state.message, "homeSubReconnecting");

  // The page goes while the refresh is still held, so the flow resumes with no page. It must still
  // clear the controller's flag and take its overlay down, or the controller would stay in the
  // reconnecting state.
  delete page;
  fake->release("refreshSubscriptionNodes");
  clock.settle();
  EXPECT_TRUE(done->finished);
  EXPECT_FALSE(fake->state.reconnecting);
  // Matches whole entries, so "disconnectAndConfirmDown" does not count as a connect.
  EXPECT_FALSE(fake->calls.contains("connect"));
  EXPECT_EQ(overlays.describe(), "");
}

// Follows the plan check's two gaps and its retry limit on virtual time, counting the controller's
// refresh calls.
TEST_F(HomeFlowsTest, PlanHealthRetriesThreeTimesThenWaitsForTheForeground) {
  QList<qint64> checks;  // seconds after opening
  const qint64 start = clock.steadyMs();
  fake->onCall = [&](const QString& call) {
    if (call == "refreshSubscriptionNow") checks.append((clock.steadyMs() - start) / 1000);
  };
  fake->refreshNowResult = false;
  fake->state.planStatus = lowTraffic();
  open();
  clock.advance(7s);
  EXPECT_TRUE(checks.isEmpty());
  clock.advance(400s);
  // The first check at 8 s fails and each retry follows 47 s later. The failure count goes 1, 2,
  // 3, and the check at 149 s finds it at the limit and schedules nothing. The retry delay must
  // stay above the 45 s gap between attempts: a retry inside the gap returns early without
  // scheduling another, which would end the chain.
  EXPECT_EQ(checks, (QList<qint64>{8, 55, 102, 149}));
  EXPECT_TRUE(alertsShown.isEmpty());  // never from stale data
  EXPECT_TRUE(loggedLines().contains("套餐提醒: 这次没拉到新数据,不拿旧数据下结论"));

  // Back in the foreground: a fresh record shows its reminder.
  fake->refreshNowResult = true;
  // The last attempt was at 149 s and it is now 407 s, so the 45 s gap is over, and no success has
  // set the longer one yet.
  awayAndBack();
  EXPECT_EQ(checks.size(), 5);
  ASSERT_EQ(alertsShown.size(), 1);
  EXPECT_EQ(alertsShown[0], lowTraffic());
  // A success resets the count, so a later failure has its three retries again.
  EXPECT_EQ(page->state().planHealthFailures(), 0);

  // Within 300 s of a success no check; after it one.
  clock.advance(299s);
  awayAndBack();
  EXPECT_EQ(checks.size(), 5);
  // The gap test is strict: 299 < 300 held the check back, 300 < 300 no longer does.
  clock.advance(1s);
  awayAndBack();
  EXPECT_EQ(checks.size(), 6);

  // A failed attempt blocks the next for 45 s.
  fake->refreshNowResult = false;
  clock.advance(300s);
  awayAndBack();
  // No time has passed since the failed attempt one line up, so this return is inside the 45 s
  // gap. The retry it scheduled does not run either, as the clock stands still.
  awayAndBack();
  EXPECT_EQ(checks.size(), 7);
  fake->onCall = nullptr;
}

TEST_F(HomeFlowsTest, LifecyclePausesAndResumesTheHeartbeatInPanelModeOnly) {
  fake->state.status = "connected";
  open();
  clock.advance(5s);
  EXPECT_EQ(updateChecks, QList<bool>{true});
  clock.advance(10s);  // past the first plan check
  fake->calls.clear();
  // The window's first activation is no return from the background.
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  clock.settle();
  EXPECT_TRUE(fake->calls.isEmpty());
  EXPECT_EQ(updateChecks.size(), 1);

  for (const auto state : {Qt::ApplicationInactive, Qt::ApplicationHidden,
                           Qt::ApplicationSuspended}) {
    emit qGuiApp->applicationStateChanged(state);
  }
  // One pause for each state: the handler does not look whether it is already in the background.
  // It calls the controller directly, so no settle() is needed.
  EXPECT_EQ(fake->calls, (QStringList{"pauseAlive", "pauseAlive", "pauseAlive"}));
  fake->calls.clear();
  // The status stays "connected", so the false recorded below comes from this flag alone.
  fake->state.userDisconnected = true;
  // Makes it 60 s since opening and 52 s since the plan check at 8 s. The 45 s gap between
  // attempts is over, so only the gap after a success can hold the check back.
  clock.advance(45s);
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  clock.settle();
  // The plan check is still within 300 s of its success: only the heartbeat.
  EXPECT_EQ(fake->calls, QStringList{"resumeAlive"});
  EXPECT_EQ(updateChecks, (QList<bool>{true, false}));

  // Without panel bases nothing happens at all.
  delete page;
  fake = std::make_shared<FakeVpnController>(false);
  updateChecks.clear();
  open();
  clock.advance(60s);
  awayAndBack();
  EXPECT_TRUE(fake->calls.isEmpty());
  // runUpdateCheck() does not test for panel mode itself, so an empty list also shows that its 5 s
  // timer was never started.
  EXPECT_TRUE(updateChecks.isEmpty());
}

TEST_F(HomeFlowsTest, AfterAnUpdateTheConnectionComesBackOnceServersAreThere) {
  struct Case {
    const char* name;
    bool marker;
    // Counted from the opening of the page; 0 ms puts the servers there before it opens.
    std::optional<std::chrono::milliseconds> serversAt;  // none: never
    bool userDisconnects;                                 // while waiting
    std::optional<std::chrono::milliseconds> connectAt;
  };
  // The page looks for servers once a second. Servers arriving at 10.5 s are missed at 10 s and
  // seen at 11 s, and the fixed 3 s wait then gives a connect at 14 s.
  const QList<Case> cases = {
      {"servers already there: 3 s more", true, 0ms, false, 3s},
      {"servers at 10.5 s: seen at 11 s, then 3 s more", true, 10500ms, false, 14s},
      {"no marker", false, 0ms, false, std::nullopt},
      {"servers never come", true, std::nullopt, false, std::nullopt},
      {"the user disconnects meanwhile", true, 2s, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delete page;
    fake = std::make_shared<FakeVpnController>();
    if (c.serversAt == 0ms) fake->state.nodes = FakeVpnController::someNodes(2);
    std::optional<std::chrono::milliseconds> connectedAt;
    const qint64 start = clock.steadyMs();
    fake->onCall = [&](const QString& call) {
      if (call == "connect") connectedAt = std::chrono::milliseconds(clock.steadyMs() - start);
    };
    HomePageDeps d = deps();
    const bool marker = c.marker;
    // The coroutine reads `marker` through the lambda object; afterInAppUpdate() holds its own
    // copy of the hook until the task is done.
    d.takeUpdateReconnect = [marker]() -> QCoro::Task<bool> { co_return marker; };
    open(std::move(d));
    if (c.serversAt && *c.serversAt > 0ms) {
      clock.advance(*c.serversAt);
      fake->state.nodes = FakeVpnController::someNodes(2);
      // The page noted the generation when it started waiting and compares it after the 3 s wait,
      // so a disconnect at any point in between stops the reconnect.
      if (c.userDisconnects) ++fake->state.userDisconnectGen;
    }
    clock.advance(70s);
    EXPECT_EQ(connectedAt, c.connectAt);
    fake->onCall = nullptr;
  }
  // Shows that the last case stopped at the generation comparison and not at an earlier return,
  // which would also have left no connect.
  EXPECT_TRUE(loggedLines().contains("[更新] 等线路期间用户自己断开过，不自动重连"));
}

}  // namespace
}  // namespace tarnwick::app
