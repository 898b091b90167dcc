#include "app/webview/base_walk.h"

#include <gtest/gtest.h>

#include "testing/virtual_scheduler.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

class BaseWalkTest : public ::testing::Test {
 protected:
  VirtualScheduler clock_;
  BaseWalk walk_{[this] { return bases_; },
                 [this](const QString&, const QUrl& root) { loads_.append(root.toString()); },
                 [this] { ++exhausted_; }};
  QStringList bases_{"  ", "https://a.example/api?x=1", "", "https://b.example:8443"};
  QStringList loads_;
  int exhausted_ = 0;
};

TEST_F(BaseWalkTest, TriesEachBaseAtItsRootThenRetriesThreePassesFiveSecondsApart) {
  walk_.next();
  walk_.next();
  EXPECT_EQ(loads_, (QStringList{"https://a.example/", "https://b.example:8443/"}));
  EXPECT_EQ(exhausted_, 0);

  walk_.next();  // the second base failed too: the pass is over
  EXPECT_EQ(exhausted_, 1);
  clock_.advance(4999ms);
  EXPECT_EQ(loads_.size(), 2);
  clock_.advance(1ms);
  EXPECT_EQ(loads_.size(), 3);

  // Every later pass fails at once; each reports exhaustion again.
  for (int pass = 2; pass <= 4; ++pass) {
    walk_.next();
    walk_.next();
    EXPECT_EQ(exhausted_, pass);
    clock_.advance(5s);
  }
  EXPECT_EQ(loads_.size(), 8);
  EXPECT_FALSE(walk_.waiting());
  clock_.advance(1h);
  walk_.next();
  EXPECT_EQ(loads_.size(), 8);
  EXPECT_EQ(exhausted_, 5);  // a late failure still reports, but starts nothing
  EXPECT_FALSE(walk_.waiting());
}

TEST_F(BaseWalkTest, StoppedWalkLoadsNothingMore) {
  walk_.next();
  walk_.next();
  walk_.next();
  ASSERT_TRUE(walk_.waiting());
  walk_.stop();
  clock_.advance(1min);
  walk_.next();
  EXPECT_EQ(loads_.size(), 2);
  EXPECT_EQ(exhausted_, 1);
}

TEST_F(BaseWalkTest, AResumedWalkGoesOnWithTheNextUntriedBase) {
  walk_.next();  // a is ready
  walk_.stop();
  walk_.resume();  // and left: b
  EXPECT_EQ(loads_, (QStringList{"https://a.example/", "https://b.example:8443/"}));
  walk_.stop();
  walk_.resume();  // b left too: the pass is over, the next one starts 5 s later
  EXPECT_EQ(exhausted_, 1);
  clock_.advance(5s);
  EXPECT_EQ(loads_.size(), 3);
}

TEST_F(BaseWalkTest, BlankListReportsExhaustionWithoutLoading) {
  bases_ = {"", " "};
  walk_.next();
  EXPECT_TRUE(loads_.isEmpty());
  EXPECT_EQ(exhausted_, 1);
}

}  // namespace
}  // namespace tarnwick::app
