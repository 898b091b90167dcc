// The start-up pick with a latency round the test drives, on virtual time.

#include "app/connection/startup_pick.h"

#include <gtest/gtest.h>

#include "app/connection/latency_round.h"
#include "app/testing/connection_fixture.h"
#include "app/testing/fake_core_runner.h"

namespace tarnwick::app {
namespace {

using PickRecord = tarnwick::testing::TaskRecord<void>;

// The third entry is a traffic notice, not a server. Tests give it a delay to show that it is
// never picked.
const QList<ProxyNode> kList = {node("🇯🇵 日本 01", "jp.example"), node("🇭🇰 香港 01", "hk.example"),
                                node("剩余流量：120GB", "info.example")};

// A latency round that ends when the test says.
struct FakeRound {
  int runs = 0;
  Completion<> end;

  // Takes the round by shared_ptr, so a waiting coroutine keeps its own round when a test puts a
  // new one in round_.
  static QCoro::Task<> run(std::shared_ptr<FakeRound> self) {
    ++self->runs;
    // A copy waits on the same completion as the original: complete() on round_->end resumes this
    // coroutine.
    const Completion<> end = self->end;
    co_await end;
  }
};

class StartupPickTest : public ConnectionFixture {
 protected:
  // Builds a new controller, list, latency round and pick for the given stored nodes. The switch
  // is read from the store during start(), so a test stores its value beforehand.
  StartupPick& make(const QList<ProxyNode>& stored = kList) {
    makeController(false);
    storeNodes(stored, 0);
    nodes_ = makeNodes(false);
    latency_ = LatencyRound::create(
        ctl_, LatencyRoundDeps{clock_, std::make_shared<FakeCoreRunner>(), brand(false), {}});
    // round_ is captured by value here. A test that wants a fresh round must assign it before
    // calling make().
    pick_ = StartupPick::create(ctl_, nodes_, latency_,
                                StartupPickDeps{[round = round_] { return FakeRound::run(round); },
                                                [this](int index) {
                                                  // Records the index, then makes the real selection
                                                  // with byUser false, so the controller's
                                                  // userPicked() stays false as in an automatic
                                                  // choice.
                                                  selects_.append(index);
                                                  return ctl_->select(index, false);
                                                }});
    return *pick_;
  }

  // Starts the load and pick; the round is then running.
  std::shared_ptr<PickRecord> start() {
    auto record = std::make_shared<PickRecord>();
    PickRecord::start(pick_->loadNodesAndAutoSelect(), record);
    // Runs the load to its end. If the pick's conditions hold, it is now waiting inside
    // FakeRound::run.
    clock_.settle();
    return record;
  }

  // The round ends with these delays, by list position (0: none).
  void roundEnds(const QList<int>& ms) {
    Delays delays;
    for (int i = 0; i < ms.size(); ++i) {
      // A 0 leaves the tag out of the map, while -1 is entered as a value. The pick must treat
      // both as no answer.
      if (ms[i] != 0) delays.insert(ctl_->nodeTags()[i], ms[i]);
    }
    // The delays are stored before the round completes, because the pick reads them as soon as it
    // resumes.
    latency_->setDelays(delays, latency_->delaysVersion());
    round_->end.complete();
    clock_.settle();
  }

  std::shared_ptr<FakeRound> round_ = std::make_shared<FakeRound>();
  std::shared_ptr<NodeList> nodes_;
  std::shared_ptr<LatencyRound> latency_;
  std::shared_ptr<StartupPick> pick_;
  QList<int> selects_;
};

// The delays are 30, 120 and 10 ms, yet index 1 with 120 ms is expected: the notice's 10 ms does
// not count, and the preference among real servers is not the smallest number alone.
TEST_F(StartupPickTest, TheFirstLoadIsFollowedByOneRoundAndThePickOfItsBestServer) {
  StartupPick& pick = make();
  const auto record = start();
  EXPECT_EQ(names(ctl_->nodes()), names(kList));
  EXPECT_EQ(round_->runs, 1);
  EXPECT_EQ(ctl_->message(), "vpnAutoPickTesting");
  EXPECT_FALSE(record->finished);

  roundEnds({30, 120, 10});
  ASSERT_TRUE(record->finished);
  EXPECT_EQ(selects_, QList<int>({1}));
  EXPECT_EQ(ctl_->selected(), 1);
  EXPECT_FALSE(ctl_->userPicked()) << "an automatic choice is not the user's";
  EXPECT_EQ(ctl_->message(), QString("vpnAutoPickedFastest(120, 🇭🇰 香港 01)"));

  // One pick per controller.
  run(pick.autoSelectFastest());
  // The second call returned at autoPickStarted_, so the round was not run again.
  EXPECT_EQ(round_->runs, 1);
}

TEST_F(StartupPickTest, NothingIsSelectedWhenTheSituationChangedDuringTheRound) {
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
  };
  // Each entry trips one of the conditions the pick checks after its round. The reload sets a list
  // with equal contents but another buffer, which is enough because the pick compares buffers.
  const Case cases[] = {
      {"the user selected a server", [this] { run(ctl_->select(2)); }},
      {"the switch was turned off", [this] { run(pick_->setAutoFastest(false)); }},
      {"the list was reloaded", [this] { ctl_->setNodes(kList, 0); }},
      {"results of a replaced machine were dropped",
       [this] {
         // Claims that the first tag used to belong to a different machine, so its results are
         // dropped and the delays version moves during the round.
         QMap<QString, QString> old = latency_->currentTagKeys();
         old.insert(ctl_->nodeTags()[0], QStringLiteral("another machine"));
         latency_->dropDelaysOfReplacedMachines(old);
       }},
      {"the controller was disposed", [this] { ctl_->dispose(); }},
  };
  for (const Case& c : cases) {
    round_ = std::make_shared<FakeRound>();
    selects_.clear();
    run(Store::setAutoFastest(true));  // an earlier case turned it off
    make();
    const auto record = start();
    ASSERT_EQ(round_->runs, 1) << c.what;
    c.meanwhile();
    // Without the change these delays would lead to a selection, so an empty selects_ shows that
    // the result was dropped.
    roundEnds({30, 120, 0});
    EXPECT_TRUE(record->finished) << c.what;
    EXPECT_TRUE(selects_.isEmpty()) << c.what;
    // No result line, and the round's own line goes with it.
    if (!ctl_->disposed()) {
      EXPECT_EQ(ctl_->message(), QString()) << c.what;
    }
  }

  // Turning the switch on again later starts no second pick.
  round_ = std::make_shared<FakeRound>();
  selects_.clear();
  run(Store::setAutoFastest(true));
  make();
  const auto record = start();
  run(pick_->setAutoFastest(false));
  roundEnds({30, 120, 0});
  // The dropped pick still counts as started. Turning the switch back on and asking again
  // therefore leaves the run count at 1.
  run(pick_->setAutoFastest(true));
  run(pick_->autoSelectFastest());
  EXPECT_EQ(round_->runs, 1);
  EXPECT_TRUE(selects_.isEmpty());
  EXPECT_TRUE(run(Store::getAutoFastest()));
}

TEST_F(StartupPickTest, WithoutAUsableAnswerTheMessageSaysWhy) {
  struct Case {
    QList<int> delays;
    const char* message;
  };
  // In the first row the 40 belongs to the notice at index 2: something answered, but nothing can
  // be chosen. In the second row no delay is above 0, so the other message appears.
  const Case cases[] = {
      {{0, -1, 40}, "vpnAutoPickOnlyInfo"},  // only the information line answered
      {{-1, -1, 0}, "vpnNoDelayThisRound"},
  };
  for (const Case& c : cases) {
    round_ = std::make_shared<FakeRound>();
    selects_.clear();
    make();
    start();
    roundEnds(c.delays);
    EXPECT_TRUE(selects_.isEmpty()) << c.message;
    EXPECT_EQ(ctl_->message(), c.message);
  }
}

TEST_F(StartupPickTest, NoRoundWhenTheSwitchIsOffOrThereIsNothingToTest) {
  run(Store::setAutoFastest(false));
  StartupPick& pick = make();
  const auto record = start();
  EXPECT_TRUE(record->finished);
  EXPECT_FALSE(pick.autoFastest());
  EXPECT_EQ(round_->runs, 0);

  // Now the switch is on and the list is empty, so the empty list alone is what prevents the
  // round.
  run(Store::setAutoFastest(true));
  make({});
  EXPECT_TRUE(start()->finished);
  EXPECT_EQ(round_->runs, 0);
  EXPECT_FALSE(pick_->autoPickStarted()) << "an empty list spends no pick";
}

}  // namespace
}  // namespace tarnwick::app
