#include "platform/linux/run_program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace tarnwick::platform {
namespace {

constexpr char kShell[] = "/bin/sh";

// Whether the process is gone or only waits to be reaped.
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

TEST(RunProgram, GivesTheExitStatusAndOutput) {
  std::string output;
  EXPECT_EQ(RunProgramCapture(kShell, {"-c", "echo out; exit 3"}, &output), 3);
  EXPECT_EQ(output, "out\n");
}

TEST(RunProgram, ProgramThatClosesItsOutputAndLingersIsEnded) {
  std::string output;
  ProgramOptions options;
  options.limitMs = 300;
  EXPECT_EQ(
      RunProgramCapture(kShell, {"-c", "echo early; exec >&-; exec sleep 60"}, &output, options),
      -1);
  EXPECT_EQ(output, "early\n");
}

TEST(RunProgram, TimeLimitEndsWhatTheProgramStarted) {
  std::string output;
  ProgramOptions options;
  options.limitMs = 300;
  // The shell ends at once; the sleep it leaves behind holds the output.
  EXPECT_EQ(RunProgramCapture(kShell, {"-c", "sleep 60 & echo $!"}, &output, options), -1);
  const pid_t left = static_cast<pid_t>(std::stol(output));
  ASSERT_GT(left, 0);
  // SIGKILL is delivered asynchronously: wait for it to land.
  for (int i = 0; i < 1000 && !Ended(left); ++i) ::usleep(10 * 1000);
  EXPECT_TRUE(Ended(left));
}

}  // namespace
}  // namespace tarnwick::platform
