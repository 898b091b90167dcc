/*
 * Runs real shell scripts as children and checks starting, output, exit codes, group kill, read
 * cancel and detaching against the live kernel. Scripts report through the output pipe or, for the
 * detached child, through a file in a temporary folder. Exit codes are compared after a wait,
 * because exitCode() is empty while the child runs. Waits have time limits but reads do not, so a
 * script must end or its read be cancelled for a test to finish.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/system_info.h"
#include "platform/win_error.h"

namespace tarnwick::platform {
namespace {

// The environment is passed as given, so the default gives the shell an empty one, not the
// runner's. A failed start is recorded without ending the test, so callers check for null before
// using the child.
std::unique_ptr<ChildProcess> StartShell(const std::string& script,
                                         std::vector<std::string> environment = {},
                                         std::string workDir = {}) {
  OpResult failure;
  auto child = ChildProcess::Start(
      {"/bin/sh", {"-c", script}, std::move(environment), std::move(workDir)}, &failure);
  EXPECT_TRUE(failure.ok) << failure.op << " " << failure.err;
  return child;
}

// Stops at end of output, which needs every holder of the pipe's write end gone, or once a
// cancelled read is drained. An error ends it too and is not reported.
std::string ReadAll(ChildProcess& child) {
  std::string out;
  char buffer[256];
  std::uint32_t error = 0;
  while (true) {
    const std::ptrdiff_t n = child.readOutput(buffer, sizeof buffer, &error);
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Gone, or dead and waiting to be reaped by whoever adopted it.
bool ProcessGone(int pid) {
  const std::int64_t deadline = SteadyMs() + 5000;
  while (SteadyMs() < deadline) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The command name stands in parentheses and may hold some itself, so the last one is sought:
    // "12 (sh) Z 1" gives ") Z". A missing file fails the stream, which counts as gone.
    const std::size_t close = text.rfind(')');
    if (!stat || (close != std::string::npos && text.compare(close, 3, ") Z") == 0)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(ChildProcessTest, OutputEnvironmentFolderAndExitCode) {
  auto child = StartShell("echo out; echo \"$ONLY\" >&2; pwd; read x; echo \"in=$x\"; exit 7",
                          {"ONLY=this", "PATH=/usr/bin:/bin"}, "/usr");
  ASSERT_TRUE(child);
  // Both output streams share one pipe, which keeps their order. Standard input is /dev/null, so
  // read finds the end at once and x stays empty.
  EXPECT_EQ(ReadAll(*child), "out\nthis\n/usr\nin=\n");
  EXPECT_TRUE(child->waitForExit(5000));
  EXPECT_FALSE(child->running());
  EXPECT_EQ(child->exitCode(), 7u);
  // The exit has been seen but the child is not reaped before it goes.
  EXPECT_EQ(::kill(child->pid(), 0), 0);
}

TEST(ChildProcessTest, StartFailures) {
  OpResult failure;
  EXPECT_EQ(ChildProcess::Start({"/no/such/program", {}, {}, {}}, &failure), nullptr);
  EXPECT_EQ(failure.op, "create_process");
  EXPECT_EQ(failure.err, kErrorFileNotFound);
  // The shell exists, but chdir() fails before exec and sends the same ENOENT through the error
  // pipe.
  EXPECT_EQ(ChildProcess::Start({"/bin/sh", {}, {}, "/no/such/folder"}, &failure), nullptr);
  EXPECT_EQ(failure.op, "create_process");
  EXPECT_EQ(failure.err, kErrorFileNotFound);
}

TEST(ChildProcessTest, KillGroupEndsTheWholeGroup) {
  auto child = StartShell("sleep 30 & echo $!; wait");
  ASSERT_TRUE(child);
  char buffer[64] = {};
  std::uint32_t error = 0;
  // One byte is held back so the zeroed buffer stays terminated for stoi().
  ASSERT_GT(child->readOutput(buffer, sizeof buffer - 1, &error), 0);
  const int grandchild = std::stoi(buffer);
  EXPECT_EQ(::getpgid(grandchild), child->pid());
  EXPECT_TRUE(child->running());
  EXPECT_FALSE(child->waitForExit(50));

  child->killGroup();
  EXPECT_TRUE(child->waitForExit(5000));
  EXPECT_EQ(child->exitCode(), 1u);  // a kill from outside reads as exit code 1
  EXPECT_TRUE(ProcessGone(grandchild));
}

TEST(ChildProcessTest, CancelledReadReturnsAndSignalsMapToWindowsCodes) {
  auto child = StartShell("sleep 30");
  ASSERT_TRUE(child);
  std::thread reader([&child] { ReadAll(*child); });
  // The order against the reader's poll() does not matter: the eventfd stays readable once
  // written.
  child->cancelRead();
  reader.join();  // returns although the child still holds the pipe open

  // A cancel after the child's exit still gives all it wrote before it, and
  // one while a child keeps writing stops all the same.
  auto ended = StartShell("i=0; while [ $i -lt 200 ]; do echo line $i; i=$((i+1)); done; "
                          "echo 'panic: last words'; exit 2");
  ASSERT_TRUE(ended);
  // The script can exit unread because its 1708 bytes (1690 of numbered lines, 18 of last words)
  // fit in the pipe.
  ASSERT_TRUE(ended->waitForExit(5000));
  ended->cancelRead();
  const std::string words = ReadAll(*ended);
  EXPECT_EQ(words.substr(0, 7), "line 0\n");
  EXPECT_TRUE(words.ends_with("line 199\npanic: last words\n")) << words;
  auto chatty = StartShell("while :; do echo chatter; done");
  ASSERT_TRUE(chatty);
  chatty->cancelRead();
  ReadAll(*chatty);

  EXPECT_EQ(ExitCodeOfSignal(SIGTERM), 1u);
  EXPECT_EQ(ExitCodeOfSignal(SIGSEGV), 0xC0000005u);
  EXPECT_EQ(ExitCodeOfSignal(SIGABRT), 3u);
  EXPECT_EQ(ExitCodeOfSignal(SIGUSR1), 128u + SIGUSR1);
  auto crashing = StartShell("kill -SEGV $$");
  ASSERT_TRUE(crashing);
  EXPECT_TRUE(crashing->waitForExit(5000));
  EXPECT_EQ(crashing->exitCode(), 0xC0000005u);
}

// A setup program is started from the file it was verified through and must
// outlive the handle (and the runner that quits for it).
TEST(ChildProcessTest, DetachedChildRunsFromAnOpenFileAndOutlivesItsHandle) {
  char folder[] = "/tmp/tarnwick-detached-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const int exeFd = ::open("/bin/sh", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(exeFd, 0);
  // The path does not exist, so only exeFd can start the shell; the path still becomes argv[0],
  // which the script writes out as $0.
  ChildProcessSpec spec{"/no/such/program",
                        {"-c", "while [ ! -e release ]; do sleep 0.02; done; echo \"$0\" > out"},
                        {"PATH=/usr/bin:/bin"},
                        folder};
  spec.detached = true;
  spec.exeFd = exeFd;
  OpResult failure;
  auto child = ChildProcess::Start(spec, &failure);
  ::close(exeFd);
  ASSERT_TRUE(child) << failure.op << " " << failure.err;
  char buffer[16];
  std::uint32_t error = 0;
  // A detached child has no pipe and Start() has already cancelled the read, so this returns 0
  // without blocking.
  EXPECT_EQ(child->readOutput(buffer, sizeof buffer, &error), 0);
  const int pid = child->pid();
  child.reset();
  EXPECT_EQ(::kill(pid, 0), 0);

  std::ofstream(std::string(folder) + "/release") << "go";
  std::string out;
  const std::int64_t deadline = SteadyMs() + 10000;
  // The file can exist before its text does, so the loop waits for a word, not for the file.
  while (out.empty() && SteadyMs() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream(std::string(folder) + "/out") >> out;
  }
  EXPECT_EQ(out, "/no/such/program");
  EXPECT_TRUE(ProcessGone(pid));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tarnwick::platform
