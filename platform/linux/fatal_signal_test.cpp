#include "platform/fatal_signal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

namespace tarnwick::platform {
namespace {

bool HasAlternateStack() {
  stack_t current{};
  return ::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
}

TEST(FatalSignal, StartedThreadsHaveAnAlternateStackOfTheirOwn) {
  bool plain = true;
  std::thread([&] { plain = HasAlternateStack(); }).join();
  // AddressSanitizer's runtime gives every thread one of its own.
  if (plain) GTEST_SKIP() << "every thread here starts with an alternate stack";
  bool first = false;
  bool second = false;
  std::thread a = StartThread([&] { first = HasAlternateStack(); });
  std::thread b = StartThread([&] { second = HasAlternateStack(); });
  a.join();
  b.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
}

void SayRestored() {
  constexpr char kWords[] = "restore ran\n";
  [[maybe_unused]] const ssize_t n = ::write(2, kWords, sizeof kWords - 1);
}

volatile int gDepth = 0;

// Recurses until the stack runs out; the volatile counter keeps the
// compiler from turning it into a loop.
int Overflow(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  gDepth = depth;
  if (depth > (1 << 30)) return frame[0];
  return Overflow(depth + 1) + frame[0];
}

void OverflowOnAStartedThread() {
  const rlimit noCore{0, 0};  // the crash is expected: no core file
  ::setrlimit(RLIMIT_CORE, &noCore);
  InstallFatalSignalHandlers(&SayRestored);
  StartThread([] { Overflow(0); }).join();
}

TEST(FatalSignalDeathTest, StackOverflowOnAStartedThreadStillRunsTheAction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(OverflowOnAStartedThread(), ::testing::KilledBySignal(SIGSEGV), "restore ran");
}

}  // namespace
}  // namespace tarnwick::platform
