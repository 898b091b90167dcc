/*
 * Checks the parser against fixed property text, and the query against small shell scripts run in
 * place of systemctl. Each script lives in the temporary home, records its arguments and then runs
 * a body that prints properties, fails or hangs. The recorded arguments show both what the query
 * passed and whether it started the program at all.
 */
#include "platform/linux/systemd_service_query.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/win_error.h"
#include "testing/temp_home.h"

namespace tarnwick::platform {
namespace {

TEST(ParseSystemctlShow, States) {
  struct Case {
    const char* output;
    bool reached;
    bool found;
    bool known;
    std::uint32_t state;
    std::uint32_t pid;
  };
  // The rows cover each exit of the parser: empty text stops before managerReached, "not-found"
  // before serviceFound, and "masked" without an ActiveState before statusKnown. The "maintenance"
  // row has an unlisted state, no SubState and a MainPID that is not a number, so it ends known
  // with state 0 and process id 0. The 812 row puts MainPID first, since order must not matter.
  const Case cases[] = {
      {"", false, false, false, 0, 0},
      {"LoadState=not-found\nActiveState=inactive\nSubState=dead\nMainPID=0\n", true, false, false,
       0, 0},
      {"MainPID=812\nLoadState=loaded\nActiveState=active\nSubState=running\n", true, true, true,
       kServiceRunning, 812},
      {"LoadState=loaded\nActiveState=active\nSubState=exited\nMainPID=0\n", true, true, true,
       kServiceStopped, 0},
      {"LoadState=loaded\nActiveState=failed\nSubState=failed\nMainPID=0\n", true, true, true,
       kServiceStopped, 0},
      {"LoadState=loaded\nActiveState=activating\nSubState=start\nMainPID=90\n", true, true, true,
       kServiceStartPending, 90},
      {"LoadState=loaded\nActiveState=deactivating\nSubState=stop-sigterm\nMainPID=90\n", true,
       true, true, kServiceStopPending, 90},
      {"LoadState=loaded\nActiveState=maintenance\nMainPID=x\n", true, true, true, 0, 0},
      // A process id beyond 32 bits is no process id, not a wrapped one.
      {"LoadState=loaded\nActiveState=active\nSubState=running\nMainPID=4294967297\n", true, true,
       true, kServiceRunning, 0},
      {"LoadState=masked\n", true, true, false, 0, 0},
  };
  for (const Case& c : cases) {
    const ServiceStatus s = ParseSystemctlShow(c.output);
    EXPECT_EQ(s.managerReached, c.reached) << c.output;
    EXPECT_EQ(s.serviceFound, c.found) << c.output;
    EXPECT_EQ(s.statusKnown, c.known) << c.output;
    EXPECT_EQ(s.currentState, c.state) << c.output;
    EXPECT_EQ(s.processId, c.pid) << c.output;
  }
  EXPECT_EQ(ParseSystemctlShow("LoadState=not-found\n").openError, kErrorServiceDoesNotExist);
  EXPECT_EQ(SystemdUnitName("TarnwickHelper"), "TarnwickHelper.service");
  EXPECT_EQ(SystemdUnitName("x.service"), "x.service");
}

class FakeSystemctlTest : public testing::TempHomeTest {
 protected:
  // A stand-in for systemctl that records its arguments and runs `body`.
  std::string script(const std::string& body) {
    const std::string path = tempHome_.root() + "/systemctl";
    // The shell's printf repeats its format for each argument, so every one is recorded with a bar
    // after it. The stream is a temporary that closes at the end of this statement; Linux refuses
    // to execute a file still open for writing.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s|' \"$@\" > " << argsFile() << "\n" << body;
    ::chmod(path.c_str(), 0700);
    return path;
  }
  std::string argsFile() const { return tempHome_.root() + "/args"; }
  // Without an args file nothing is inserted and the result is empty, which is how a test sees
  // that the script never ran.
  std::string recordedArgs() const {
    std::stringstream s;
    s << std::ifstream(argsFile()).rdbuf();
    return s.str();
  }
};

TEST_F(FakeSystemctlTest, RunsWithFixedArgumentsAndReadsTheState) {
  SystemdServiceQuery query(
      script("printf 'LoadState=loaded\\nActiveState=active\\n"
             "SubState=running\\nMainPID=4242\\n'\n"));
  const ServiceStatus s = query.query("TarnwickHelper");
  EXPECT_TRUE(s.statusKnown);
  EXPECT_EQ(s.currentState, kServiceRunning);
  EXPECT_EQ(s.processId, 4242u);
  EXPECT_EQ(recordedArgs(),
            "show|--no-pager|--property=LoadState,ActiveState,SubState,MainPID|--|"
            "TarnwickHelper.service|");
}

TEST_F(FakeSystemctlTest, FailuresLeaveTheManagerUnreached) {
  // The output alone would parse as a loaded unit; the exit code must outweigh it.
  SystemdServiceQuery failing(script("echo 'LoadState=loaded'\nexit 1\n"));
  EXPECT_FALSE(failing.query("TarnwickHelper").managerReached);

  SystemdServiceQuery missing(tempHome_.root() + "/no-such-systemctl");
  EXPECT_FALSE(missing.query("TarnwickHelper").managerReached);

  // exec puts sleep in the shell's place, so killing the started process at 200 ms ends the sleep
  // itself. Finishing within two seconds, not ten, shows that the limit worked.
  SystemdServiceQuery hanging(script("exec sleep 10\n"), 200);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(hanging.query("TarnwickHelper").managerReached);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(FakeSystemctlTest, OddServiceNamesNeverReachSystemctl) {
  SystemdServiceQuery query(script("echo 'LoadState=loaded'\n"));
  // The space after "x" is the first byte refused, so the query returns before running the script.
  const ServiceStatus s = query.query("x y;rm -rf");
  EXPECT_FALSE(s.serviceFound);
  EXPECT_NE(s.openError, 0u);
  EXPECT_EQ(recordedArgs(), "");
}

}  // namespace
}  // namespace tarnwick::platform
