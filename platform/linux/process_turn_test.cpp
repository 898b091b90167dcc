#include "platform/process_turn.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/win_error.h"
#include "testing/temp_home.h"

namespace tarnwick::platform {
namespace {

TEST(ProcessTurnTest, OneHolderAtATimeUntilItLetsGoOrItsProcessEnds) {
  tarnwick::testing::TempHome home;
  const std::string path = home.root() + "/turn.lock";

  auto first = std::make_unique<ProcessTurn>(path, 0);
  ASSERT_TRUE(first->held()) << first->error();
  // Another holder in the same process waits as another process would, and
  // gives up at its limit.
  const ProcessTurn refused(path, 50);
  EXPECT_FALSE(refused.held());
  EXPECT_EQ(refused.error(), kErrorTimeout);
  // Let go while another waits: that one has it then.
  std::thread letGo([&first] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    first.reset();
  });
  auto waited = std::make_unique<ProcessTurn>(path, 10000);
  letGo.join();
  EXPECT_TRUE(waited->held()) << waited->error();
  waited.reset();

  // A holder killed in its turn lets it go with its process.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const ProcessTurn held(path, 0);
    const char byte = held.held() ? '1' : '0';
    (void)!::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(byte, '1');
  EXPECT_FALSE(ProcessTurn(path, 20).held());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(ProcessTurn(path, 0).held());
}

}  // namespace
}  // namespace tarnwick::platform
