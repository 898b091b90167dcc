#include "runner/vpn_channel/work_queue.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <future>

namespace tarnwick::runner {
namespace {

TEST(WorkQueue, LaneThreadHasAnAlternateSignalStack) {
  // A stack overflow on a lane must still reach the crash-time restore.
  WorkQueue lane("test");
  uint32_t error = 0;
  ASSERT_TRUE(lane.start(WorkQueue::StartThread, &error));
  std::promise<bool> seen;
  lane.post([&] {
    stack_t current{};
    seen.set_value(::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE));
  });
  EXPECT_TRUE(seen.get_future().get());
}

}  // namespace
}  // namespace tarnwick::runner
