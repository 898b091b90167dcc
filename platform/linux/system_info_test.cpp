/*
 * Compares the clock and user lookups with a real sleep and direct system calls.
 */
#include "platform/system_info.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <thread>

namespace tarnwick::platform {
namespace {

TEST(SystemInfoTest, SteadyMsMovesForward) {
  const std::int64_t before = SteadyMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::int64_t after = SteadyMs();
  // Both readings are cut to whole milliseconds, but a sleep of at least 20 ms still leaves 20 or
  // more.
  EXPECT_GE(after - before, 20);
  EXPECT_LT(after - before, 5000);
}

TEST(SystemInfoTest, UserFactsMatchTheProcess) {
  EXPECT_EQ(IsProcessElevated(), ::geteuid() == 0);
  const passwd* entry = ::getpwuid(::getuid());
  EXPECT_EQ(CurrentUserName(), entry ? std::string(entry->pw_name) : std::string());
}

}  // namespace
}  // namespace tarnwick::platform
