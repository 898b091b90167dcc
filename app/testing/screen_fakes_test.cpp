// The screens' test helpers do what their headers promise: the fake
// connection logs, holds and acts; the inspector reads and presses dialogs.

#include <QApplication>
#include <QLineEdit>
#include <gtest/gtest.h>

#include "app/testing/fake_vpn_controller.h"
#include "app/testing/motion_fixture.h"
#include "app/testing/overlay_inspector.h"
#include "testing/started_task.h"

namespace tarnwick::app {
namespace {

using tarnwick::testing::startTask;

TEST(FakeVpnControllerTest, HeldRequestWaitsAndThenActs) {
  FakeVpnController fake;
  fake.state.nodes = FakeVpnController::someNodes(2);
  int notified = 0;
  QObject::connect(&fake, &ScreenConnection::changed, [&] { ++notified; });
  fake.hold(QStringLiteral("connect"));
  // startTask runs the coroutine up to its first real wait. With "connect" held, that leaves the
  // task unfinished and the status still "disconnected".
  const auto connecting = startTask(fake.connect());
  EXPECT_FALSE(connecting->finished);
  EXPECT_EQ(fake.status(), QStringLiteral("disconnected"));
  fake.release(QStringLiteral("connect"));
  ASSERT_TRUE(connecting->finished);
  EXPECT_TRUE(std::holds_alternative<ConnectStarted>(*connecting->value));
  EXPECT_TRUE(fake.connected());
  // The one change comes with the release; making the held call sent no signal.
  EXPECT_EQ(notified, 1);

  // Nothing holds "disconnect", so this task is finished as soon as startTask returns.
  const auto stopping = startTask(fake.disconnect());
  EXPECT_TRUE(stopping->finished);
  EXPECT_EQ(fake.status(), QStringLiteral("disconnected"));
  EXPECT_TRUE(fake.userDisconnected());
  EXPECT_EQ(fake.userDisconnectGen(), 1u);
  // A held call is recorded once, and its release adds no second entry.
  EXPECT_EQ(fake.calls, (QStringList{"connect", "disconnect"}));
}

TEST(FakeVpnControllerTest, WaySwitchWhileConnectedRunsTheReconnect) {
  FakeVpnController fake;
  fake.state.status = QStringLiteral("connected");
  bool reconnected = false;
  // The callback finishes without suspending, so the whole switch completes inside startTask.
  const auto switching = startTask(fake.setWinWay(QStringLiteral("fast"), [&]() -> QCoro::Task<> {
    reconnected = true;
    co_return;
  }));
  ASSERT_TRUE(switching->finished);
  // The task's value is itself an optional error text: the outer one is filled once the task
  // finishes, and an empty inner one means the switch went through.
  EXPECT_FALSE(switching->value->has_value());
  EXPECT_TRUE(reconnected);
  EXPECT_EQ(fake.way(), QStringLiteral("fast"));

  fake.setWinWayError = QStringLiteral("refused");
  const auto refused = startTask(fake.setWinWay(QStringLiteral("tun"), {}));
  EXPECT_EQ(refused->value->value_or(QString()), QStringLiteral("refused"));
  // A refused switch leaves the way from the earlier successful one in place.
  EXPECT_EQ(fake.way(), QStringLiteral("fast"));
}

class OverlayInspectorTest : public MotionFixture {
 protected:
  void SetUp() override {
    setReduced(true);
    stack.resize(800, 600);
    stack.setPage(new QLineEdit);
    stack.show();
    QApplication::processEvents();
  }
  RootPageStack stack;
};

TEST_F(OverlayInspectorTest, ReadsDialogsTopFirstAndPressesTheirActions) {
  OverlayInspector overlays(&stack);
  EXPECT_TRUE(overlays.empty());
  EXPECT_EQ(overlays.describe(), QString());

  pushBusyRoute(&stack, QStringLiteral("Getting servers…"), QStringLiteral("One moment"));
  // The task stays open until its route is popped, and the popped value becomes its result: false
  // from Cancel, true from Retry.
  const auto answer = startTask(showGlassDialog<bool>(&stack, [](OverlayRoute* route) {
    return new GlassDialog(
        QStringLiteral("Couldn't connect"), GlassDialog::text(QStringLiteral("boom")),
        {new GlassDialogAction(QStringLiteral("Cancel"), [route] { route->pop(false); }),
         new GlassDialogAction(QStringLiteral("Retry"), [route] { route->pop(true); }, true)});
  }));

  ASSERT_EQ(overlays.count(), 2);
  // routes() runs bottom to top, so front() is the busy route pushed first, while describe() below
  // lists the top route first.
  const RouteSnapshot busy = overlays.routes().front();
  EXPECT_EQ(busy.title, QStringLiteral("Getting servers…"));
  EXPECT_EQ(busy.body, QStringLiteral("One moment"));
  EXPECT_TRUE(busy.spinner);
  EXPECT_FALSE(busy.dismissible);
  EXPECT_TRUE(busy.actions.isEmpty());
  EXPECT_EQ(overlays.describe(),
            QStringLiteral("Couldn't connect | boom | [Cancel, Retry]\n"
                           "Getting servers… | One moment | []"));

  // The top dialog has two actions, so index 5 matches none: press returns false and the dialog
  // stays open for the next press.
  EXPECT_FALSE(overlays.press(5));
  EXPECT_TRUE(overlays.press(QStringLiteral("Retry")));
  QApplication::processEvents();
  ASSERT_TRUE(answer->finished);
  // The result is an optional around the popped bool, so true here shows that Retry's handler ran
  // and not Cancel's.
  EXPECT_EQ(*answer->value, std::optional<bool>(true));
  EXPECT_EQ(overlays.count(), 1);
  EXPECT_EQ(overlays.top().title, QStringLiteral("Getting servers…"));
}

}  // namespace
}  // namespace tarnwick::app
