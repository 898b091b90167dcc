/*
 * Drives the column through a fake connection: each test changes the fake's state, calls sync() or
 * a static helper, and reads back the data the cards received. No window is shown, so visibility
 * is checked with isHidden(), which reflects the explicit flag. Taps are simulated by calling the
 * stored onTap directly.
 */
#include "app/screens/home/cards/right_column.h"

#include <gtest/gtest.h>

#include "app/screens/home/cards/info_cards.h"
#include "app/screens/home/cards/node_card.h"
#include "app/screens/nodes/delay_badge.h"
#include "app/testing/fake_vpn_controller.h"
#include "app/testing/key_echo_catalogue.h"
#include "app/ui/text_label.h"

namespace tarnwick::app {
namespace {

// Member order matters: the column comes last because its constructor already uses the connection
// and L(). SetUp() runs after that, so its state reaches the cards only with a sync().
class RightColumnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_->state.nodes = FakeVpnController::someNodes(3);
    fake_->state.selected = 1;
    AirportSession session;
    session.planName = QStringLiteral("Pro");
    session.used = 9;
    session.total = 10;
    // A known, non-zero plan id counts as having a plan; the second test sets it to 0 for the
    // opposite case.
    session.planId = 4;
    session.planIdKnown = true;
    fake_->state.session = session;
  }

  KeyEchoCatalogue catalogue_{KeyEchoCatalogue::en};
  std::shared_ptr<FakeVpnController> fake_ = std::make_shared<FakeVpnController>();
  int sheets_ = 0, recoveries_ = 0;
  HomeRightColumn column_{fake_, RightColumnActions{[this] { ++sheets_; }, [this] { ++recoveries_; }, [] {},
                                                    [] {}, [] {}}};
};

TEST_F(RightColumnTest, TheCardsFollowTheConnection) {
  fake_->state.nodeTags = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
  fake_->state.delays = {{QStringLiteral("b"), 240}};
  // The flags are wide, fill, tight and refreshing, in that order.
  column_.sync(RightColumnState{true, true, false, false, 0});
  EXPECT_EQ(column_.nodeCard()->data().delay, 240);
  EXPECT_FALSE(column_.subCard()->isHidden());
  EXPECT_EQ(column_.subCard()->data().title, QStringLiteral("Pro"));
  EXPECT_DOUBLE_EQ(column_.subCard()->data().usedFraction, 0.9);
  EXPECT_EQ(column_.deviceCard()->data().detail, true);
  column_.nodeCard()->data().onTap();
  EXPECT_EQ(sheets_, 1);

  // Tight: no device detail. Narrow: no plan or device card.
  column_.sync(RightColumnState{true, true, true, false, 0});
  EXPECT_FALSE(column_.deviceCard()->data().detail);
  column_.sync(RightColumnState{false, false, false, false, 0});
  EXPECT_TRUE(column_.subCard()->isHidden());
  EXPECT_TRUE(column_.deviceCard()->isHidden());

  // Out of range or no list: no latency, and a tap recovers the list.
  fake_->state.selected = 7;
  column_.sync(RightColumnState{true, true, false, false, 0});
  EXPECT_EQ(column_.nodeCard()->data().delay, std::nullopt);
  // The tap action is chosen during sync(), so emptying the list takes effect only after the next
  // one.
  fake_->state.nodes.clear();
  column_.sync(RightColumnState{true, true, false, false, 0});
  column_.nodeCard()->data().onTap();
  EXPECT_EQ(recoveries_, 1);
}

TEST_F(RightColumnTest, ThePlanCardsTitleAndTheServerSubtitle) {
  fake_->state.session->planId = 0;
  // A total of 0 also exercises the guard against dividing by zero.
  fake_->state.session->total = 0;
  column_.sync(RightColumnState{true, false, false, false, 0});
  EXPECT_EQ(column_.subCard()->data().title, L().homeNoPlanYet());
  EXPECT_FALSE(column_.subCard()->data().expiryLine.has_value());
  EXPECT_DOUBLE_EQ(column_.subCard()->data().usedFraction, 0);

  const QString selectedName = fake_->nodeName();
  // The third row shows that a user's pick outweighs automatic choice; the last two show that a
  // stale connection outweighs both flags.
  const struct {
    std::optional<QString> stale;
    bool autoFastest, userPicked;
    QString subtitle;
  } cases[] = {
      {std::nullopt, true, false, L().homeNodeSubAuto()},
      {std::nullopt, false, false, L().homeNodeSubManual()},
      {std::nullopt, true, true, L().homeNodeSubManual()},
      {selectedName, true, false, L().homeNodeSubNextConn()},
      {QStringLiteral("Old"), true, false, L().homeNodeSubStillUsing(arg::ServerName{QStringLiteral("Old")})},
  };
  for (const auto& c : cases) {
    fake_->state.runningNodeIfStale = c.stale;
    fake_->state.autoFastest = c.autoFastest;
    fake_->state.userPicked = c.userPicked;
    // The helper reads the connection directly, so no sync() is needed between rows.
    EXPECT_EQ(HomeRightColumn::nodeSubtitle(*fake_), c.subtitle);
  }
}

}  // namespace
}  // namespace tarnwick::app
