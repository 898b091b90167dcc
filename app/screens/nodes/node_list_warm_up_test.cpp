/*
 * Checks when the server list's warm-up runs its slices and when it stops. A fake clock drives the
 * first two tests, which cover the start delay and the wait for a long list's region codes. The
 * last one calls step() by hand, then takes away the page or the connection between two slices.
 */
#include "app/screens/nodes/node_list_warm_up.h"

#include <QApplication>
#include <gtest/gtest.h>

#include "app/testing/fake_vpn_controller.h"
#include "app/testing/motion_fixture.h"
#include "app/ui/overlay_routes.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

class NodeListWarmUpTest : public MotionFixture {
 protected:
  void SetUp() override {
    // The list is made first, since the lines below rename its entries and take a tag from it. One
    // of the renamed rows carries a flag emoji, the other has none but is selected and has a
    // delay.
    fake->state.nodes = FakeVpnController::someNodes(30);
    fake->state.nodes[0].name = QStringLiteral("🇯🇵 东京 01");
    fake->state.nodes[1].name = QStringLiteral("Frankfurt 02");
    fake->state.delays.insert(fake->nodeTags()[1], 86);
    fake->state.selected = 1;
    stack.resize(800, 600);
    stack.setPage(page);
    stack.show();
    QApplication::processEvents();
  }

  RootPageStack stack;
  QWidget* page = new QWidget;
  std::shared_ptr<FakeVpnController> fake = std::make_shared<FakeVpnController>();
};

TEST_F(NodeListWarmUpTest, StartsAfterItsDelayAndRunsToTheEnd) {
  NodeListWarmUp warmUp(page, fake);
  warmUp.start();
  // At 999 ms nothing may have run; the one millisecond that completes the delay then carries the
  // whole chain of slices to its end.
  clock.advance(NodeListWarmUp::kDelay - 1ms);
  EXPECT_EQ(warmUp.slicesRun(), 0);
  clock.advance(1ms);
  EXPECT_TRUE(warmUp.done());
  // The region codes, each text style's font and texts, the icons, the
  // flags and the rows a 600 px window shows: many small slices.
  EXPECT_GT(warmUp.slicesRun(), 20);
  EXPECT_FALSE(warmUp.step());
}

TEST_F(NodeListWarmUpTest, SlicesWaitWhileALongListsRegionCodesAreWorkedOut) {
  // A slice and a part of the codes in one turn would add up to one stall.
  auto connection = std::make_shared<FakeVpnController>();
  connection->state.nodes = FakeVpnController::someNodes(RegionCodesCache::kPart * 3);
  NodeListWarmUp warmUp(page, connection);
  // Stays -1 if `changed` never comes, so the check below fails in that case too.
  int slicesWhenKnown = -1;
  QObject::connect(connection.get(), &ScreenConnection::changed, page,
                   [&] { slicesWhenKnown = warmUp.slicesRun(); });
  warmUp.start(0ms);
  clock.advance(1ms);
  EXPECT_EQ(slicesWhenKnown, 1) << "only the slice that asks for the codes runs before they are known";
  EXPECT_TRUE(warmUp.done());
}

TEST_F(NodeListWarmUpTest, EndsWhenItsPageOrConnectionGoes) {
  for (const bool pageGoes : {true, false}) {
    SCOPED_TRACE(pageGoes ? "page" : "connection");
    auto connection = std::make_shared<FakeVpnController>();
    connection->state.nodes = FakeVpnController::someNodes(30);
    auto* context = new QWidget(&stack);
    NodeListWarmUp warmUp(context, connection);
    EXPECT_TRUE(warmUp.step());
    EXPECT_TRUE(warmUp.step());
    if (pageGoes) {
      delete context;
    } else {
      // The warm-up holds only a weak pointer, so this drops the last owner and the connection is
      // gone at once.
      connection.reset();
    }
    EXPECT_FALSE(warmUp.step());
    EXPECT_TRUE(warmUp.done());
    EXPECT_EQ(warmUp.slicesRun(), 2);
    if (!pageGoes) delete context;
  }
}

}  // namespace
}  // namespace tarnwick::app
