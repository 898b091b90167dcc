#include "runner/shell/quit_for_upgrade.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/instance_messages.h"
#include "platform/single_instance.h"
#include "runner/shell/shell_names.h"
#include "testing/idle_endpoint.h"
#include "testing/temp_home.h"

namespace tarnwick::runner {
namespace {

// A running instance seen through fakes: it holds its lock until the fake
// clock reaches `goneAtMs` (never when negative).
struct FakeInstance {
  int probeWhileRunning = 1;
  bool running = true;
  bool windowFound = true;
  bool postWorks = true;
  std::int64_t goneAtMs = -1;

  std::int64_t now = 1000;
  std::vector<std::string> calls;

  QuitForUpgradeOps ops() {
    QuitForUpgradeOps o;
    o.probe = [this] {
      calls.push_back("probe@" + std::to_string(now - 1000));
      const bool gone = !running || (goneAtMs >= 0 && now - 1000 >= goneAtMs);
      return gone ? 0 : probeWhileRunning;
    };
    o.findWindow = [this] {
      calls.push_back("find");
      return windowFound;
    };
    o.postQuit = [this] {
      calls.push_back("post");
      return postWorks;
    };
    o.sleep = [this](int ms) { now += ms; };
    o.clockMs = [this] { return now; };
    return o;
  }
};

TEST(QuitForUpgradeTest, AllFiveResults) {
  struct Case {
    const char* what;
    FakeInstance instance;
    QuitResult result;
    const char* name;
    int exitCode;
  };
  FakeInstance none;
  none.running = false;
  FakeInstance noWindow;
  noWindow.windowFound = false;
  FakeInstance postFails;
  postFails.postWorks = false;
  FakeInstance quits;
  quits.goneAtMs = 3000;
  FakeInstance stays;
  const Case cases[] = {
      {"nobody runs", none, QuitResult::kNoInstance, "no_instance", 2},
      {"no window", noWindow, QuitResult::kNoWindow, "no_window", 3},
      {"post fails", postFails, QuitResult::kPostFailed, "post_failed", 4},
      {"quits after 3 s", quits, QuitResult::kQuitConfirmed, "quit_confirmed", 0},
      {"never quits", stays, QuitResult::kTimedOut, "timed_out", 5},
  };
  for (Case c : cases) {
    const QuitResult result = QuitForUpgradeWait(c.instance.ops(), 20000, 200);
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(QuitResultName(result), c.name) << c.what;
    EXPECT_EQ(QuitResultExitCode(result), c.exitCode) << c.what;
  }
  EXPECT_EQ(QuitResultName(static_cast<QuitResult>(9)), "?");
  EXPECT_EQ(QuitResultExitCode(static_cast<QuitResult>(9)), 5);
}

TEST(QuitForUpgradeTest, NoInstanceLooksForNoWindow) {
  FakeInstance none;
  none.running = false;
  QuitForUpgradeWait(none.ops(), 20000, 200);
  EXPECT_EQ(none.calls, (std::vector<std::string>{"probe@0"}));
}

TEST(QuitForUpgradeTest, PollsEveryIntervalAndChecksTheLimitOnlyAfterAProbe) {
  FakeInstance quits;
  quits.goneAtMs = 3000;
  EXPECT_EQ(QuitForUpgradeWait(quits.ops(), 20000, 200), QuitResult::kQuitConfirmed);
  // The first re-probe comes one interval after the request; 3 s later the
  // lock is seen free.
  ASSERT_GE(quits.calls.size(), 4u);
  EXPECT_EQ(quits.calls[0], "probe@0");
  EXPECT_EQ(quits.calls[1], "find");
  EXPECT_EQ(quits.calls[2], "post");
  EXPECT_EQ(quits.calls[3], "probe@200");
  EXPECT_EQ(quits.calls.back(), "probe@3000");
  EXPECT_EQ(quits.calls.size(), 3u + 15u);

  // Gone exactly at the limit: the probe comes first and sees it gone.
  FakeInstance late;
  late.goneAtMs = 20000;
  EXPECT_EQ(QuitForUpgradeWait(late.ops(), 20000, 200), QuitResult::kQuitConfirmed);

  FakeInstance stays;
  EXPECT_EQ(QuitForUpgradeWait(stays.ops(), 20000, 200), QuitResult::kTimedOut);
  EXPECT_EQ(stays.calls.back(), "probe@20000");

  // A non-positive interval polls every 200 ms.
  FakeInstance zero;
  zero.goneAtMs = 400;
  QuitForUpgradeWait(zero.ops(), 20000, 0);
  EXPECT_EQ(zero.calls, (std::vector<std::string>{"probe@0", "find", "post", "probe@200",
                                                  "probe@400"}));
}

TEST(QuitForUpgradeTest, AnInstanceWhoseLockCannotBeReadCountsAsRunning) {
  for (int probe : {1, 2, 3}) {
    FakeInstance locked;
    locked.probeWhileRunning = probe;
    locked.windowFound = false;
    EXPECT_EQ(QuitForUpgradeWait(locked.ops(), 20000, 200), QuitResult::kNoWindow) << probe;
  }
}

class QuitForUpgradeClientTest : public tarnwick::testing::TempHomeTest {
 protected:
  // The running instance's lock, held by this process for the rest of its
  // life (in this test's own runtime folder).
  static void HoldInstanceLock() {
    std::uint32_t error = 0;
    ASSERT_EQ(platform::AcquireInstanceLock(kInstanceName, &error),
              platform::InstanceLock::kAcquired);
  }
};

TEST_F(QuitForUpgradeClientTest, AnInstanceThatTakesTheRequestLateOrNeverTimesOut) {
  HoldInstanceLock();
  {
    // Stopped: its endpoint listens, nobody accepts. The request waits in
    // the connection and is there when the instance runs again.
    tarnwick::testing::IdleEndpoint stopped(platform::InstanceMessageEndpoint(kInstanceName), true);
    EXPECT_EQ(RunQuitForUpgrade(300, 50), 5);
    EXPECT_EQ(stopped.takeWaiting(64), std::string(kQuitForUpgradeMessage) + "\n");
  }
  {
    // Busy: it reads the request but never acts on it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<std::string> taken;
    std::uint32_t error = 0;
    auto server = platform::InstanceMessageServer::Start(
        kInstanceName,
        [&](const std::string& message, const platform::PeerIdentity&) {
          taken.set_value(message);
          released.wait();
          return true;
        },
        &error);
    ASSERT_NE(server, nullptr) << error;
    EXPECT_EQ(RunQuitForUpgrade(300, 50), 5);
    EXPECT_EQ(taken.get_future().get(), kQuitForUpgradeMessage);
    release.set_value();
  }
}

}  // namespace
}  // namespace tarnwick::runner
