/*
 * Checks the command-line helpers with literal argument lists: which run mode wins, how "--tray"
 * is removed, and what becomes of bytes that are not UTF-8.
 */
#include "runner/shell/runner_switches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::runner {
namespace {

using Argv = std::vector<std::string>;

TEST(RunnerSwitchesTest, RunModePrecedence) {
  struct Case {
    Argv args;
    RunMode mode;
  };
  const Case cases[] = {
      {{}, RunMode::kApplication},
      {{"--tray"}, RunMode::kApplication},
      {{"--restore-sysproxy"}, RunMode::kRestoreSysproxy},
      {{"--quit-for-upgrade"}, RunMode::kQuitForUpgrade},
      {{"--quit-for-upgrade", "--restore-sysproxy"}, RunMode::kRestoreSysproxy},
      {{"--tray", "--restore-sysproxy"}, RunMode::kRestoreSysproxy},
      {{"--tray", "--quit-for-upgrade"}, RunMode::kQuitForUpgrade},
      // Whole arguments, case-sensitive.
      {{"--Restore-Sysproxy"}, RunMode::kApplication},
      {{"--restore-sysproxy=1"}, RunMode::kApplication},
      {{" --quit-for-upgrade"}, RunMode::kApplication},
      {{"--QUIT-FOR-UPGRADE"}, RunMode::kApplication},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunModeOf(c.args), c.mode) << ::testing::PrintToString(c.args);
  }
}

TEST(RunnerSwitchesTest, TraySwitchIsTakenOutOfTheApplicationsArguments) {
  // "--tray" stands here twice, so removing only the first would fail, and "--Tray" must stay
  // because case counts.
  const Argv args = {"--tray", "--lang=en", "--Tray", "--tray", "x"};
  EXPECT_TRUE(HasTraySwitch(args));
  EXPECT_EQ(StripTraySwitch(args), (Argv{"--lang=en", "--Tray", "x"}));
  EXPECT_FALSE(HasTraySwitch({"--Tray", "-tray"}));
}

TEST(RunnerSwitchesTest, ArgumentsThatAreNotUtf8BecomeEmptyAndMatchNothing) {
  // The \xff makes the whole second entry invalid, so it turns into an empty string instead of
  // matching as a switch; \xc3 opens a two-byte character that \x28 does not continue. The program
  // path is skipped, which leaves four entries from five.
  const char* argv[] = {"/opt/tarnwick", "--restore-sysproxy\xff", "--tray", "\xc3\x28", "中文"};
  const Argv args = ArgumentsFromArgv(5, argv);
  EXPECT_EQ(args, (Argv{"", "--tray", "", "中文"}));
  EXPECT_EQ(RunModeOf(args), RunMode::kApplication);
  EXPECT_EQ(ArgToUtf8(nullptr), "");
}

}  // namespace
}  // namespace tarnwick::runner
