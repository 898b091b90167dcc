/*
 * Runs the home page against a fake controller and a test clock, and checks what reaches the
 * controller's call log, the open dialogs and the tray. Input goes in through the real button, a
 * tray message or a direct call on the page's state. The flows are coroutines, so a test settles
 * the clock before it looks at results, and the overlay inspector then tells which dialog is on
 * top. Holding a named call on the fake parks a flow at that await, which lets a test press again,
 * let time pass or delete the page in the middle. Texts are compared as catalogue keys with their
 * arguments, such as "homeGotServers(4)".
 */
#include "app/screens/home/home_page_state.h"

#include <QApplication>
#include <QKeyEvent>
#include <gtest/gtest.h>

#include "app/async/spawn.h"
#include "app/connection/tray_bridge.h"
#include "app/screens/home/connect_button.h"
#include "app/screens/home/connect_card.h"
#include "app/screens/home/home_page.h"
#include "app/testing/home_page_fixture.h"
#include "app/ui/text_label.h"
#include "app/testing/fake_tray_host.h"
#include "app/testing/fake_vpn_controller.h"
#include "app/testing/key_echo_catalogue.h"
#include "app/testing/motion_fixture.h"
#include "app/testing/overlay_inspector.h"
#include "testing/started_task.h"
#include "testing/temp_home.h"
#include "bridge/engine.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

PlanStatus exhausted() { return HomePageFixture::plan(PlanAlert::trafficExhausted, 10, 10); }

// Swaps the blocked-plan dialog and the server sheet for recorders. A blocked plan therefore lands
// in `blockedShown` and leaves `overlays` empty, so the two have to be checked separately.
class HomePageTest : public HomePageFixture {
 protected:
  HomePageDeps deps() override {
    HomePageDeps d = HomePageFixture::deps();
    // Completes at once, as if the user had closed the dialog right away, so the flow that awaits
    // it runs on to its end and the next press is accepted.
    d.showBlocked = [this](QWidget*, PlanStatus status) -> QCoro::Task<> {
      blockedShown.append(status);
      co_return;
    };
    d.openNodeSheet = [this](QWidget*, std::shared_ptr<ScreenConnection>, HomeSubUpdate) {
      ++sheetsOpened;
    };
    return d;
  }

  // The connect button's tap.
  void press() {
    // Clicking the face takes the same road as a user's tap; the flow it starts awaits, so `calls`
    // is complete only after the settle.
    page->card()->button()->face()->click();
    clock.settle();
  }

  QString message() const { return fake->state.message; }

  QList<PlanStatus> blockedShown;
  int sheetsOpened = 0;
};

// The status decides first: "disconnecting" only asks to wait, "connected" and "connecting"
// disconnect even during a reconnect. The reconnecting flag changes the outcome for "disconnected"
// alone, where a press would otherwise start a second connect.
TEST_F(HomePageTest, ToggleActsOnStatusAndTheReconnectFlow) {
  struct Case {
    QString status;
    bool reconnecting;
    QStringList calls;
  };
  const QList<Case> cases = {
      {"disconnecting", false, {"setMessage homeDisconnectingWait"}},
      {"disconnecting", true, {"setMessage homeDisconnectingWait"}},
      {"connected", true, {"disconnect"}},
      {"connecting", true, {"disconnect"}},
      {"disconnected", true, {"setMessage homeSubReconnecting"}},
      {"connected", false, {"disconnect"}},
      {"connecting", false, {"disconnect"}},
      {"disconnected", false, {"planBlockAfterRecheck", "connect"}},
  };
  open();
  for (const Case& c : cases) {
    // Set anew for each row, because the calls of the row before move the fake's status: a connect
    // leaves it "connected".
    fake->state.status = c.status;
    fake->state.reconnecting = c.reconnecting;
    fake->calls.clear();
    press();
    EXPECT_EQ(fake->calls, c.calls) << c.status.toStdString() << " " << c.reconnecting;
    EXPECT_TRUE(overlays.empty()) << overlays.describe().toStdString();
  }
}

// The native flag and the way choose the body: a native "boom" on "tun" gives "boom", an empty
// line and the TUN hint, while a non-native one gives the retry text on either way.
// `fromReconnect` outranks both, so the last row gets the reconnect texts although its failure is
// native.
TEST_F(HomePageTest, ConnectResultsEndInTheirDialogs) {
  struct Case {
    ConnectResult result;
    bool fromReconnect;
    QString way;
    QString dialog;  // the open dialog's title and body, "" for none
    bool gives;
  };
  const QList<Case> cases = {
      {ConnectStarted{}, false, "tun", "", true},
      {ConnectFailed{"boom", true, "x"}, false, "fast",
       "homeConnectFailedTitle\nboom\n\nhomeGrantHintWinFast(" + fastCoreLogShown() + ")", false},
      {ConnectFailed{"boom", true, "x"}, false, "tun",
       "homeConnectFailedTitle\nboom\n\nhomeGrantHintWinTun", false},
      {ConnectFailed{"boom", false, "config_error"}, false, "fast",
       "homeConnectFailedTitle\nhomeConnectFailedRetry(boom)", false},
      {ConnectFailed{"boom", true, "x"}, true, "fast",
       "homeSubReconnectFailedTitle\nhomeSubReconnectFailedBody(boom)", false},
  };
  open();
  for (const Case& c : cases) {
    fake->connectResult = c.result;
    fake->state.way = c.way;
    fake->state.status = "disconnected";
    // The task finishes only once its dialog is closed. It is started here without waiting, so
    // that the test can read and close the dialog before it asks for the result.
    const auto done = tarnwick::testing::startTask(page->state().connectAndReport(c.fromReconnect));
    clock.settle();
    const RouteSnapshot top = overlays.top();
    EXPECT_EQ(top.route ? top.title + "\n" + top.body : QString(), c.dialog);
    if (top.route) {
      EXPECT_EQ(top.actions, QStringList{"ok"});
      overlays.press(0);
      clock.settle();
    }
    // The value exists only after the task has finished, so a flow still waiting must stop the
    // test before the dereference below.
    ASSERT_TRUE(done->finished);
    EXPECT_EQ(*done->value, c.gives);
  }
}

TEST_F(HomePageTest, BlockedPlanShowsItsDialogOnceAndNeverConnects) {
  fake->planBlock = exhausted();
  // Keeps the recheck pending, so the second press and the tray click both arrive while the
  // pre-connect flag is set. One logged recheck proves that neither started a flow of its own.
  fake->hold("planBlockAfterRecheck");
  open();
  press();
  press();  // a second press while the recheck runs does nothing
  spawn(page->state().trayConnect(), "test");
  clock.settle();
  EXPECT_EQ(fake->calls, QStringList{"planBlockAfterRecheck"});
  fake->release("planBlockAfterRecheck");
  clock.settle();
  ASSERT_EQ(blockedShown.size(), 1);
  EXPECT_EQ(blockedShown[0], exhausted());
  EXPECT_FALSE(fake->calls.contains("connect"));

  // The connect gate's own refusal goes the same way.
  fake->planBlock.reset();
  // With the block lifted the recheck passes and the connect request itself is refused. That
  // result must end in the same dialog, taking the count from 1 to 2.
  fake->connectResult = ConnectPlanBlocked{exhausted()};
  press();
  EXPECT_EQ(blockedShown.size(), 2);
}

// A notification must change texts, not widgets: a rebuilt card would drop the keyboard focus at
// each rate update while connected.
TEST_F(HomePageTest, NotificationsUpdateTheWidgetsInPlace) {
  open();
  const QList<QWidget*> before = page->card()->findChildren<QWidget*>();
  QWidget* face = page->card()->button()->face();
  face->setFocus();
  fake->state.status = "connected";
  fake->state.statusText = "connected";
  // 3723 s is 1 h, 2 min and 3 s, hence "01:02:03" below. The test clock stands still between this
  // line and the check, so the text is exact.
  fake->state.connectedSince = clock.wallMs() - 3723'000;
  fake->notify();
  fake->state.downRate = 1234;
  fake->notify();
  // Compares pointers, so a child that was replaced by an identical one, added or moved would fail
  // here.
  EXPECT_EQ(page->card()->findChildren<QWidget*>(), before);
  EXPECT_EQ(page->card()->button()->label(), "homeBtnDisconnect");
  EXPECT_EQ(page->card()->subtitle()->text(), "homeDurationLabel 01:02:03");
  EXPECT_EQ(page->card()->title()->text(), "connected");
  EXPECT_EQ(QApplication::focusWidget(), face);
}

TEST_F(HomePageTest, KeyRepeatNeverToggles) {
  open();
  QWidget* face = page->card()->button()->face();
  face->setFocus();
  // The last argument marks the event as an auto-repeat, which is what a held key sends; it must
  // not toggle again and again.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(face, &repeat);
  clock.settle();
  EXPECT_TRUE(fake->calls.isEmpty());
  QKeyEvent first(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
  QApplication::sendEvent(face, &first);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
  QApplication::sendEvent(face, &release);
  clock.settle();
  EXPECT_EQ(fake->calls, (QStringList{"planBlockAfterRecheck", "connect"}));
}

// The plan is rechecked twice: once for the press, and again when the recovery, having found 4
// servers, takes the disconnected branch anew with a list to connect to.
TEST_F(HomePageTest, NoServersLoadsUnderALoadingDialogThenConnects) {
  fake->state.nodes.clear();
  fake->nodesAfterLoad = FakeVpnController::someNodes(4);
  fake->hold("loadNodes");
  open();
  press();
  ASSERT_EQ(overlays.count(), 1);
  const RouteSnapshot loading = overlays.top();
  EXPECT_EQ(loading.title, "homeLoadingServersTitle");
  EXPECT_EQ(loading.body, "homeLoadingServersHint");
  EXPECT_TRUE(loading.spinner);
  // Neither a dismissal nor a button can close this dialog, so the flow has to remove it on each
  // way out.
  EXPECT_FALSE(loading.dismissible);
  EXPECT_TRUE(loading.actions.isEmpty());
  // A second press meanwhile stacks nothing.
  press();
  EXPECT_EQ(overlays.count(), 1);

  fake->release("loadNodes");
  clock.settle();
  EXPECT_TRUE(overlays.empty()) << overlays.describe().toStdString();
  EXPECT_EQ(fake->calls, (QStringList{"planBlockAfterRecheck", "loadNodes join",
                                      "setMessage homeGotServers(4)", "planBlockAfterRecheck",
                                      "connect"}));
}

// The error left by the load chooses the words: "locked" shows the controller's own message,
// "empty" speaks of the account, and a network error gets the general text. A load that outlasts
// its limit ends like a network error.
TEST_F(HomePageTest, NoServersAfterTheLoadSaysWhy) {
  struct Case {
    NodeError error;
    bool timesOut;
    QString dialog;
  };
  const QList<Case> cases = {
      {NodeError::network, false, "homeLoadServersFailedTitle | homeLoadServersFailedBody | [ok]"},
      {NodeError::locked, false, "homeLoadServersFailedTitle | The list is locked | [ok]"},
      {NodeError::empty, false,
       "homeAccountNoServersTitle | homeAccountNoServersBody | [ok]"},
      {NodeError::network, true, "homeLoadServersFailedTitle | homeLoadServersFailedBody | [ok]"},
  };
  fake->state.nodes.clear();
  fake->state.lockedMessage = "The list is locked";
  open();
  for (const Case& c : cases) {
    fake->state.nodeError = c.error;
    if (c.timesOut) fake->hold("loadNodes");
    press();
    if (c.timesOut) {
      EXPECT_EQ(overlays.top().title, "homeLoadingServersTitle");
      // The limit is `kLoadLimit`, 45 s: after 44 s the loading dialog still stands, and one
      // second more replaces it with the failure.
      clock.advance(44s);
      EXPECT_EQ(overlays.top().title, "homeLoadingServersTitle");
      clock.advance(1s);
    }
    EXPECT_EQ(message(), "homeNoServersAvailable");
    EXPECT_EQ(overlays.describe(), c.dialog);
    overlays.press(0);
    clock.settle();
    // For the timed-out row the load answers only now, after the user has closed the failure. The
    // late answer must not open anything.
    fake->release("loadNodes");
    clock.settle();
    EXPECT_TRUE(overlays.empty());
    EXPECT_FALSE(page->state().recovering());
  }
}

TEST_F(HomePageTest, AnAccountWithoutAPlanIsToldSoOnlyFromFreshData) {
  AirportSession none;
  // The plan id counts as known but is left unset, which is how a session says that the account
  // has no plan.
  none.planIdKnown = true;
  fake->state.session = none;
  fake->state.nodes.clear();
  fake->state.nodeError = NodeError::empty;
  bool wentToStore = false;
  HomePageDeps d = deps();
  d.onGoStore = [&] { wentToStore = true; };
  open(std::move(d));

  press();
  // Telling users that they have no plan needs data fetched just now; the stored session alone,
  // though it says the same, is not enough.
  EXPECT_TRUE(fake->calls.contains("refreshSubscriptionNow noClock"));
  EXPECT_EQ(overlays.describe(),
            "homeNoPlanTitle | homeNoPlanBody | [ok, homeNoPlanGoStore]");
  overlays.press("homeNoPlanGoStore");
  clock.settle();
  EXPECT_TRUE(wentToStore);

  // A refresh that fails (or takes over 6 s) never leads to the claim.
  fake->refreshNowResult = false;
  press();
  EXPECT_EQ(overlays.top().title, "homeAccountNoServersTitle");
  overlays.press(0);
  clock.settle();
  fake->refreshNowResult = true;
  // The refresh would succeed if it answered, so only the 6 s of `kPlanRefreshLimit` can lead to
  // the cautious dialog here.
  fake->hold("refreshSubscriptionNow");
  press();
  clock.advance(6s);
  EXPECT_EQ(overlays.top().title, "homeAccountNoServersTitle");
  overlays.press(0);
  fake->release("refreshSubscriptionNow");
  clock.settle();
}

TEST_F(HomePageTest, NoServersWithoutAPanelAsksForTheSubscriptionAddress) {
  // Made without a panel, and swapped in before `open()` because the page takes its connection at
  // creation. There is nothing to load from, so the calls below hold no "loadNodes".
  fake = std::make_shared<FakeVpnController>(false);
  open();
  press();
  EXPECT_EQ(fake->calls, (QStringList{"planBlockAfterRecheck", "setMessage homeEnterSubUrlFirst"}));
  EXPECT_EQ(overlays.describe(), "homeNoServersTitle | homeNoServersBody | [ok]");
  overlays.press(0);
  clock.settle();
  EXPECT_TRUE(overlays.empty());
}

TEST_F(HomePageTest, WaySwitchReportsARefusalAndReconnectsThroughTheToggle) {
  open();
  fake->setWinWayError = "vpnSwitchWayWhileConnecting";
  spawn(page->state().pickWinWay("fast"), "test");
  clock.settle();
  EXPECT_EQ(overlays.describe(),
            "homeSwitchWayFailedTitle | vpnSwitchWayWhileConnecting | [ok]");
  overlays.press(0);
  clock.settle();
  EXPECT_FALSE(page->state().wayPicking());

  fake->setWinWayError.reset();
  fake->state.status = "connected";
  fake->calls.clear();
  spawn(page->state().pickWinWay("fast"), "test");
  clock.settle();
  // No "disconnect" is logged: the toggle must find the connection already down after the way
  // change, since on a connected status it would disconnect instead of connecting.
  EXPECT_EQ(fake->calls, (QStringList{"setWinWay fast", "planBlockAfterRecheck", "connect"}));
  EXPECT_EQ(fake->way(), "fast");
}

// Each row parks a flow at another await, deletes the page and then lets the call answer. The
// answers are set to failures or a block where one can follow, so a flow that ran on would show
// itself by a dialog or a further call.
TEST_F(HomePageTest, APageGoneDuringAnAwaitShowsNothing) {
  const QStringList holds = {"planBlockAfterRecheck", "connect", "loadNodes", "setWinWay"};
  for (const QString& hold : holds) {
    fake = std::make_shared<FakeVpnController>();
    // Only an empty list leads to the recovery and its "loadNodes"; the other rows need servers to
    // get past it.
    fake->state.nodes = hold == "loadNodes" ? QList<ProxyNode>() : FakeVpnController::someNodes(2);
    fake->nodesAfterLoad = FakeVpnController::someNodes(2);
    fake->connectResult = ConnectFailed{"boom", false, "x"};
    fake->setWinWayError = "refused";
    // A block in the other rows would end the flow before it reached "connect" or "loadNodes".
    fake->planBlock = hold == "planBlockAfterRecheck" ? std::optional(exhausted()) : std::nullopt;
    open();
    fake->hold(hold);
    if (hold == "setWinWay") {
      spawn(page->state().pickWinWay("fast"), "test");
    } else {
      press();
    }
    clock.settle();
    // Proves that the flow really waits at this call; otherwise the row would pass without testing
    // anything.
    ASSERT_TRUE(fake->held(hold));
    delete page;
    fake->release(hold);
    // Longer than the 45 s load limit, so a timer that survived the page would fire within this
    // time.
    clock.advance(50s);
    EXPECT_TRUE(overlays.empty()) << hold.toStdString() << ": " << overlays.describe().toStdString();
    EXPECT_TRUE(blockedShown.isEmpty()) << hold.toStdString();
    // In the "connect" row the call was logged before the page went, so it is allowed there and
    // nowhere else.
    EXPECT_FALSE(fake->calls.contains("connect") && hold != "connect") << hold.toStdString();
  }
}

class HomeTrayTest : public HomePageTest {
 protected:
  HomePage* openWithTray() {
    HomePageDeps d = deps();
    d.tray = &bridge;
    return open(std::move(d));
  }
  void send(const std::string& method, const bridge::EncodableValue& argument = {}) {
    host.send(method, argument);
    clock.settle();
  }
  bridge::EncodableMap model() const {
    return std::get<bridge::EncodableMap>(host.lastArgument("model"));
  }

  // Declared first because the host and the bridge are both built on it; members are destroyed in
  // reverse, so it also outlives them.
  bridge::Engine engine;
  FakeTrayHost host{engine};
  TrayBridge bridge{engine.appMessenger()};
};

// A tray click runs the same plan recheck as the button, and a command that does not fit the
// current status is dropped without a call.
TEST_F(HomeTrayTest, TrayCommandsReachTheControllerWhenTheyApply) {
  openWithTray();
  send("trayConnect");
  EXPECT_EQ(fake->calls, (QStringList{"planBlockAfterRecheck", "connect"}));

  // Connected: a second connect does nothing; disconnect stops.
  fake->calls.clear();
  send("trayConnect");
  EXPECT_TRUE(fake->calls.isEmpty());
  send("trayDisconnect");
  EXPECT_EQ(fake->calls, QStringList{"disconnect"});

  // Disconnected and idle: nothing to stop, unless a reconnect is pending.
  fake->calls.clear();
  send("trayDisconnect");
  EXPECT_TRUE(fake->calls.isEmpty());
  // The status is still down, but a pending automatic reconnect would bring the connection up by
  // itself, so the tray's disconnect has to go through and cancel it.
  fake->state.autoReconnectPending = true;
  send("trayDisconnect");
  EXPECT_EQ(fake->calls, QStringList{"disconnect"});
  EXPECT_FALSE(fake->autoReconnectPending());
}

TEST_F(HomeTrayTest, TrayPicksOutsideTheListOrDuringARefreshAreIgnored) {
  openWithTray();
  send("trayPickNode", std::int32_t{5});
  send("trayPickNode", std::int32_t{-1});
  fake->state.subRefreshing = true;
  send("trayPickNode", std::int32_t{1});
  fake->state.subRefreshing = false;
  fake->state.nodesLoading = true;
  send("trayPickNode", std::int32_t{1});
  EXPECT_TRUE(fake->calls.isEmpty());
  fake->state.nodesLoading = false;
  // The same command works once the index is in range and both flags are down, which shows that
  // the picks above were refused for those reasons.
  send("trayPickNode", std::int32_t{2});
  EXPECT_EQ(fake->calls, QStringList{"select 2 byUser"});
  send("trayPickWay", true);
  EXPECT_EQ(fake->calls.last(), "setWinWay fast");
}

TEST_F(HomeTrayTest, TheModelTicksTheServerThatCarriesTheConnection) {
  openWithTray();
  fake->state.selected = 1;
  fake->state.status = "connected";
  fake->state.way = "fast";
  fake->notify();
  clock.settle();
  bridge::EncodableMap m = model();
  EXPECT_EQ(std::get<std::int32_t>(m[bridge::EncodableValue("selected")]), 1);
  EXPECT_EQ(std::get<bool>(m[bridge::EncodableValue("wayFast")]), true);
  EXPECT_EQ(std::get<std::string>(m[bridge::EncodableValue("connStatus")]), "running");

  // The connection still runs on another server than the selected one, so the tick follows the
  // running name: "Server 3" is at index 2, although `selected` is 1. A name that is not in the
  // list gives -1, no tick.
  fake->state.runningNodeIfStale = QStringLiteral("Server 3");
  fake->notify();
  clock.settle();
  EXPECT_EQ(std::get<std::int32_t>(model()[bridge::EncodableValue("selected")]), 2);
  fake->state.runningNodeIfStale = QStringLiteral("Gone");
  fake->notify();
  clock.settle();
  EXPECT_EQ(std::get<std::int32_t>(model()[bridge::EncodableValue("selected")]), -1);

  // A connect in flight shows as starting while the status still says down.
  fake->state.status = "disconnected";
  fake->state.busy = true;
  fake->notify();
  clock.settle();
  EXPECT_EQ(std::get<std::string>(model()[bridge::EncodableValue("connStatus")]), "starting");
}

// The names are listed once per list of servers: a list changed in place,
// or shorter, is a new one for the tray.
TEST_F(HomeTrayTest, TheModelNamesTheServersAsTheListIsNow) {
  openWithTray();
  const auto names = [&] {
    QStringList out;
    bridge::EncodableMap m = model();
    for (const bridge::EncodableValue& name :
         std::get<bridge::EncodableList>(m[bridge::EncodableValue("nodes")])) {
      out << QString::fromStdString(std::get<std::string>(name));
    }
    return out;
  };
  const QStringList before = names();
  ASSERT_GE(before.size(), 2);
  // Length and order stay the same, so comparing sizes would miss this. Writing detaches the
  // fake's list from the copy the state holds, which makes it a new list.
  fake->state.nodes[0].name = QStringLiteral("Renamed");
  fake->notify();
  clock.settle();
  EXPECT_EQ(names(), QStringList{"Renamed"} + before.mid(1));
  fake->state.nodes.removeLast();
  fake->notify();
  clock.settle();
  // The first name is the new one and the last is gone: from A, B, C the tray must now hold
  // "Renamed", B.
  EXPECT_EQ(names(), QStringList{"Renamed"} + before.mid(1, before.size() - 2));
}

TEST_F(HomeTrayTest, DisposalDetachesTheHooks) {
  openWithTray();
  // The fake is shared with the test and outlives the page, so its log can still be read after the
  // tray message below.
  delete page;
  clock.settle();
  EXPECT_FALSE(std::get<bool>(host.lastArgument("alive")));
  send("trayConnect");
  EXPECT_TRUE(fake->calls.isEmpty());
}

// The way matters for native failures only: the last check passes the fast way and still gets the
// plain retry text.
TEST(ConnectFailedBodyTest, NativeFailuresGetTheWaysHint) {
  KeyEchoCatalogue echo(KeyEchoCatalogue::en);
  EXPECT_EQ(connectFailedBodyFor("m", true, true),
            "m\n\nhomeGrantHintWinFast(" + fastCoreLogShown() + ")");
  EXPECT_EQ(connectFailedBodyFor("m", true, false), "m\n\nhomeGrantHintWinTun");
  EXPECT_EQ(connectFailedBodyFor("m", false, true), "homeConnectFailedRetry(m)");
}

}  // namespace
// The hint names the core log where the runner writes it: the data folder
// the environment gives, the home folder written "~".
TEST(ConnectFailedBodyTest, TheCoreLogIsNamedWhereItIs) {
  testing::TempHome temp;
  const std::string home = temp.home();
  struct Case {
    std::optional<std::string> xdgData;
    std::string shown;
  };
  // Without the variable the path falls back to ".local/share" in the home folder, and a folder
  // outside home is shown whole. The last row is a sibling whose name merely starts like home: a
  // plain prefix test would wrongly shorten it to "~2/Tarnwick".
  const Case cases[] = {
      {std::nullopt, "~/.local/share/Tarnwick/fastmode/core.log"},
      {home + "/data", "~/data/Tarnwick/fastmode/core.log"},
      {"/srv/u", "/srv/u/Tarnwick/fastmode/core.log"},
      {home + "2", home + "2/Tarnwick/fastmode/core.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // Changed between calls in one process, so the path has to be worked out from the environment
    // each time; a value kept from the first row would fail the second.
    temp.setEnv("XDG_DATA_HOME", c.xdgData);
    EXPECT_EQ(fastCoreLogShown(), QString::fromStdString(c.shown));
  }
}

}  // namespace tarnwick::app
