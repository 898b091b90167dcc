/*
 * Tests the process table first on a hand-made proc tree and then on the live one. FakeProcTest
 * writes the stat, cmdline and exe entries that snapshot and imagePath read, which allows cases
 * that are hard to arrange with real processes. RealProcTest runs a copy of sleep under a long
 * name and looks it up, together with this test process, in the system table.
 */
#include "platform/linux/proc_process_table.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/temp_home.h"

namespace tarnwick::platform {
namespace {

using tarnwick::testing::TempHomeTest;

TEST(ParentPidFromStatTest, CountsFieldsFromTheLastParenthesis) {
  // The text after the parenthesis starts with a space, so splitting gives an empty piece, then S,
  // then 99 as the third piece.
  EXPECT_EQ(ParentPidFromStat("1234 (bash) S 99 1234 1234 0 -1"), 99);
  // Counting from the first parenthesis would land inside the command, which here is "a) b) (c".
  EXPECT_EQ(ParentPidFromStat("7 (a) b) (c) R 42 7 7"), 42);
  // A real parent of 0 and an unreadable text give the same result, 0.
  EXPECT_EQ(ParentPidFromStat("1 (init) S 0 1 1"), 0);
  EXPECT_EQ(ParentPidFromStat("garbage"), 0);
  // Only two pieces follow the parenthesis, fewer than the four required.
  EXPECT_EQ(ParentPidFromStat("5 (x) S"), 0);
}

// A proc tree laid out by hand.
class FakeProcTest : public TempHomeTest {
 protected:
  std::string root() const { return tempHome_.root() + "/proc"; }

  // Passing an empty exe creates no link, which stands for a process whose executable cannot be
  // looked at. Link targets need not exist, since the table reads only the text of the link.
  void addProcess(int pid, const std::string& comm, int parent, const std::string& exe,
                  const std::string& cmdline) {
    const std::string dir = root() + "/" + std::to_string(pid);
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/stat") << pid << " (" << comm << ") S " << parent << " 1 1 0 -1\n";
    std::ofstream(dir + "/cmdline", std::ios::binary) << cmdline;
    if (!exe.empty()) std::filesystem::create_symlink(exe, dir + "/exe");
  }
};

TEST_F(FakeProcTest, NamesComeFromTheExecutableThenTheFirstArgument) {
  using namespace std::string_literals;
  // Full executable name, not the kernel's 15-byte task name.
  addProcess(10, "clash-verge-ser", 1, "/opt/Clash Verge/clash-verge-service", "x\0"s);
  // Replaced on disk while running.
  addProcess(11, "mihomo", 10, "/usr/bin/mihomo (deleted)", "mihomo\0-d\0"s);
  // Another user's process: no readable link, so the first argument.
  addProcess(12, "openvpn", 1, "", "/usr/sbin/my-long-openvpn-daemon\0--config\0a.ovpn\0"s);
  // A kernel thread: neither.
  addProcess(13, "kworker/0:1", 2, "", "");
  // Not valid UTF-8 on disk.
  addProcess(14, "bad", 1, "/tmp/bad\xff-name", "");
  // Folders whose names are not numbers must be skipped by the snapshot.
  std::filesystem::create_directories(root() + "/self");
  std::filesystem::create_directories(root() + "/sys");

  ProcProcessTable table(root());
  std::vector<ProcessEntry> entries = table.snapshot();
  // Directory order is not defined, so entries are sorted by id before being checked by position.
  std::sort(entries.begin(), entries.end(),
            [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  // Five processes were added, but 13 has neither a link nor an argument and is left out.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "clash-verge-service");
  EXPECT_EQ(entries[0].parentPid, 1);
  EXPECT_EQ(entries[1].name, "mihomo");
  EXPECT_EQ(entries[1].parentPid, 10);
  EXPECT_EQ(entries[2].name, "my-long-openvpn-daemon");
  // The invalid byte ff becomes U+FFFD, whose UTF-8 form is ef bf bd.
  EXPECT_EQ(entries[3].name, "bad\xef\xbf\xbd-name");

  EXPECT_EQ(table.imagePath(10), "/opt/Clash Verge/clash-verge-service");
  EXPECT_EQ(table.imagePath(11), "/usr/bin/mihomo");
  // imagePath does not fall back to the first argument as snapshot does, so a process without a
  // readable link has no path.
  EXPECT_EQ(table.imagePath(12), "");
  EXPECT_EQ(table.imagePath(99), "");
  EXPECT_EQ(table.imagePath(0), "");
}

TEST_F(FakeProcTest, AMissingProcFileSystemGivesNoProcesses) {
  ProcProcessTable table(tempHome_.root() + "/nowhere");
  EXPECT_TRUE(table.snapshot().empty());
}

class RealProcTest : public TempHomeTest {};

// The real table sees a program under its full name, with its parent.
TEST_F(RealProcTest, SeesARunningProgramByItsFullName) {
  // At 26 characters this name would be cut in the kernel's 15-byte task name, so a full match
  // shows it came from elsewhere.
  const std::string exe = tempHome_.root() + "/a-name-longer-than-fifteen";
  std::filesystem::copy_file("/bin/sleep", exe);
  ::chmod(exe.c_str(), 0755);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(exe.c_str(), "argv-zero-differs", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The cast holds because SystemProcessTable returns a static ProcProcessTable.
  ProcProcessTable& table = static_cast<ProcProcessTable&>(SystemProcessTable());
  // Wait for the exec to land.
  for (int i = 0; i < 500 && table.imagePath(child) != exe; ++i) {
    // Until the exec, the child's link still names this test program. The loop gives up after 500
    // pauses of 10 ms, about 5 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The snapshot is taken while the child is alive, as its exe link cannot be read once it has
  // been killed. The child is ended and reaped before the checks, so a failed one leaves no
  // process behind.
  const std::vector<ProcessEntry> entries = table.snapshot();
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);

  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const ProcessEntry& e) { return e.pid == child; });
  ASSERT_NE(found, entries.end());
  // The child's first argument is deliberately different, so this name can only come from the exe
  // link.
  EXPECT_EQ(found->name, "a-name-longer-than-fifteen");
  EXPECT_EQ(found->parentPid, ::getpid());
  EXPECT_EQ(table.currentPid(), ::getpid());
  const auto self = std::find_if(entries.begin(), entries.end(),
                                 [](const ProcessEntry& e) { return e.pid == ::getpid(); });
  ASSERT_NE(self, entries.end());
  EXPECT_EQ(self->parentPid, ::getppid());
}

}  // namespace
}  // namespace tarnwick::platform
