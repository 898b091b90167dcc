/*
 * Checks how an engine hands plug-ins the host end of its messenger pair and when it counts a
 * frame as the first one. The tests build an engine on a host widget, drive queued work by turning
 * the event loop by hand, and look at the state both before and after those turns. The checks made
 * before a turn matter as much as the later ones, because they pin down that queued actions do not
 * run inside the call that triggers them.
 */
#include "bridge/engine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "bridge/method_channel.h"

namespace tarnwick::bridge {
namespace {

// Ten turns instead of one, since a queued action may queue another: in the frame test "c" is
// queued only while "b" runs.
void pumpQueued() {
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

TEST(Engine, RegistrarIsNamedOnceAndCarriesTheHostSide) {
  QWidget host;
  Engine engine(&host);
  PluginRegistrar& registrar = engine.registrar("TarnwickVpnChannel");
  EXPECT_EQ(&engine.registrar("TarnwickVpnChannel"), &registrar);
  EXPECT_NE(&engine.registrar("other"), &registrar);
  EXPECT_EQ(registrar.name(), "TarnwickVpnChannel");
  EXPECT_EQ(&registrar.messenger(), &engine.hostMessenger());
  EXPECT_EQ(registrar.view(), &host);

  // A channel on the registrar's messenger talks to the app side.
  MethodChannel runnerSide(registrar.messenger(), "bridge/tray");
  MethodChannel appSide(engine.appMessenger(), "bridge/tray");
  runnerSide.setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> r) {
    r->success(call.method == "alive");
  });
  std::optional<MethodReply> reply;
  appSide.invokeMethod("alive", true, [&](const MethodReply& r) { reply = r; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, 2000));
  EXPECT_EQ(*reply, MethodReply::success(true));
}

TEST(Engine, FirstRootViewMakesTheFirstFrameAndRunsQueuedActions) {
  QWidget host;
  Engine engine(&host);
  QSignalSpy frames(&engine, &Engine::firstFrame);
  std::vector<std::string> order;
  QObject::connect(&engine, &Engine::firstFrame, [&] { order.push_back("firstFrame"); });
  engine.runAtNextFrame([&] { order.push_back("a"); });
  engine.runAtNextFrame([&] {
    order.push_back("b");
    // Queued while the first frame runs: waits for a later turn.
    engine.runAtNextFrame([&] { order.push_back("c"); });
  });
  pumpQueued();
  EXPECT_TRUE(order.empty()) << "no frame before the root view";
  EXPECT_FALSE(engine.hasFirstFrame());

  auto* view = new QLabel("root");
  engine.setRootView(view);
  EXPECT_EQ(view->parentWidget(), &host);
  EXPECT_EQ(engine.rootView(), view);
  EXPECT_TRUE(order.empty()) << "the first frame is not rendered inside setRootView";

  pumpQueued();
  // The signal comes before the queued actions, which keep their order; "c" is last because "b"
  // queued it.
  EXPECT_EQ(order, (std::vector<std::string>{"firstFrame", "a", "b", "c"}));
  EXPECT_TRUE(engine.hasFirstFrame());

  // A replaced root view is no first frame again; the old view goes.
  QPointer<QLabel> old(view);
  auto* next = new QLabel("next");
  engine.setRootView(next);
  // A null view is expected to leave "next" in place, as the rootView() and layout checks below
  // confirm.
  engine.setRootView(nullptr);
  pumpQueued();
  // processEvents() called outside a running event loop leaves deferred deletions pending, so they
  // are sent by hand before `old` is tested.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(frames.count(), 1);
  EXPECT_TRUE(old.isNull());
  EXPECT_EQ(engine.rootView(), next);
  EXPECT_EQ(host.layout()->count(), 1);

  // After the first frame an action runs on the next turn, not at once.
  bool ran = false;
  engine.runAtNextFrame([&] { ran = true; });
  EXPECT_FALSE(ran);
  pumpQueued();
  EXPECT_TRUE(ran);
}

TEST(Engine, DestroyedBeforeItsFirstFrameRunsNothing) {
  bool ran = false;
  QWidget host;
  {
    // The scope ends with both an action and a root view set but no loop turn taken, so anything
    // still queued for the engine would show up in the pump below.
    Engine engine(&host);
    engine.runAtNextFrame([&] { ran = true; });
    engine.setRootView(new QWidget);
  }
  pumpQueued();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tarnwick::bridge
