/*
 * Runs a table of sender and own user ids through the sender check: the same user, uid 0, other
 * users and an unknown sender.
 */
#include "runner/shell/runner_shell.h"

#include <gtest/gtest.h>

namespace tarnwick::runner {
namespace {

TEST(RunnerShellTest, InstanceMessagesAreTakenOnlyFromThisUserOrTheAdministrator) {
  struct Case {
    bool known;
    std::uint32_t sender;
    std::uint32_t own;
    bool taken;
  };
  // With the sender unknown, matching ids do not help: {false, 1000, 1000} is refused.
  const Case cases[] = {
      {true, 1000, 1000, true},  {true, 0, 1000, true},     {true, 1001, 1000, false},
      {false, 1000, 1000, false}, {true, 0, 0, true},       {true, 65534, 1000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsTrustedInstanceSender(c.known, c.sender, c.own), c.taken)
        << c.known << " " << c.sender << " " << c.own;
  }
}

}  // namespace
}  // namespace tarnwick::runner
