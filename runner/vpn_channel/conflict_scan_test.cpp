/*
 * Checks the conflict scan from its small name helpers up to a run against the real process list.
 * The first tests feed tables of inputs to the pure functions, and the report tests pass hand-made
 * processes and proxy facts to BuildConflictReport. The fixture tests then run the snapshot and
 * the whole scan over a fake process table and a test user's proxy settings. The last one starts
 * real programs and scans this machine, so it needs a Linux process list, /bin/sleep and a shell.
 */
#include "runner/vpn_channel/conflict_scan.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/folder_access_advice.h"
#include "platform/linux/proc_process_table.h"
#include "testing/sysproxy_test_fixture.h"

namespace tarnwick::runner {
namespace {

using Lines = std::vector<std::string>;

// Serves a fixed process list in place of the system's. A pid without an entry in `paths` answers
// with an empty string, which is how an unreadable path looks to the scan, and `pathQueries`
// records who was asked about and in what order.
class FakeProcessTable : public platform::ProcessTable {
 public:
  std::vector<platform::ProcessEntry> entries;
  std::map<int, std::string> paths;
  int self = 100;
  std::vector<int> pathQueries;

  std::vector<platform::ProcessEntry> snapshot() override { return entries; }
  std::string imagePath(int pid) override {
    pathQueries.push_back(pid);
    const auto it = paths.find(pid);
    return it == paths.end() ? std::string() : it->second;
  }
  int currentPid() override { return self; }
};

// A process as the scan sees it, named by its fields.
ProcessInfo Proc(std::string name, std::string path = {}, std::string parent = {},
                 bool parentIsUs = false, bool isUs = false) {
  // Fills the struct by position, so it depends on the order of the fields in ProcessInfo.
  return ProcessInfo{std::move(name), std::move(path), std::move(parent), parentIsUs, isUs};
}

// The own folders are fixed texts that need not exist, because the classification only compares
// strings.
const OwnProcessSet kOwn = MakeOwnProcessSet({"/opt/tarnwick", "/var/lib/Tarnwick/bin"});

TEST(ConflictScanNames, ComparisonForms) {
  // The odd rows guard the edges: ".exe" stays whole because nothing precedes it, only one suffix
  // comes off "x.exe.exe", and a text ending in a separator has no file name left.
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Tools\\Clash-Verge.EXE", "clash-verge"},
      {"/usr/bin/Mihomo", "mihomo"},
      {"sing-box", "sing-box"},
      {".exe", ".exe"},
      {"a.exe", "a"},
      {"x.exe.exe", "x.exe"},
      {"dir/", ""},
      {"", ""},
  };
  for (const auto& [text, form] : cases) EXPECT_EQ(NormalizeExeName(text), form) << text;

  // Two trailing separators are given here to show that they are stripped in a loop and not just
  // once.
  EXPECT_EQ(NormalizeDirPath("/Opt/Tarnwick//"), "\\opt\\tarnwick");
  EXPECT_EQ(NormalizeDirPath("C:/ProgramData\\Tarnwick\\bin\\"), "c:\\programdata\\tarnwick\\bin");
}

// Several of these names fit more than one row, so the expected values pin down the table's order
// as well as its patterns. Moving a broad row such as "clash" or "mihomo" upwards, or making an
// exact row a contains row, should show up here.
TEST(ConflictScanNames, FirstMatchingRowWins) {
  const std::pair<std::string, std::string> cases[] = {
      {"clash-verge", "Clash Verge"},
      {"sparkle", "Sparkle"},
      {"sparkle-service", "Sparkle"},  // the contains row, not the exact one
      {"sparkle-ui", ""},              // "sparkle" only matches exactly
      {"xray", "Xray"},
      {"xray-core", "Xray"},
      {"xrayd", ""},
      {"clashn", "clashN"},  // before the plain "clash" row
      {"my-clash-thing", "Clash"},
      {"mihomo party", "Mihomo Party"},
      {"verge-mihomo", "Clash Verge"},  // before "mihomo"
      {"thronecore", "Throne"},
      {"throne-x", ""},
      {"bravennahelper", "Bravenna"},
      {"tarnwick-helper-peer", "Tarnwick"},
      {"ecagent", "EasyConnect"},
      {"netchx", ""},
      {"kavo-core", ""},
      {"bash", ""},
  };
  for (const auto& [n, app] : cases) EXPECT_EQ(MatchConflictTable(n), app) << n;

  // A pattern with a capital letter could never match a comparison form.
  for (const ConflictRow& row : kConflictTable) {
    // Comparing with the full comparison form also rules out patterns that contain a folder
    // separator or end in ".exe".
    EXPECT_EQ(NormalizeExeName(row.pattern), row.pattern) << row.pattern;
  }
}

// Follows the order of evidence in IsOwnProcess: marks first, then a readable path, then names.
// The same name "tarnwick" gives both answers depending on its path, which shows that the name is
// not consulted once a path is known.
TEST(ConflictScanNames, OwnProcesses) {
  struct Case {
    ProcessInfo process;
    bool own;
  };
  const Case cases[] = {
      {Proc("anything", "", "", false, true), true},            // the runner itself
      {Proc("kavo-core", "/tmp/x/kavo-core", "", true), true},  // started by the runner
      {Proc("tarnwick", "/opt/tarnwick/tarnwick"), true},       // path inside an own folder
      {Proc("tarnwick", "/OPT/Tarnwick/tarnwick"), true},       // compared without case
      {Proc("tarnwick", "/home/u/tarnwick/tarnwick"), false},   // the path decides alone
      {Proc("tarnwick", "/opt/tarnwick"), false},               // the folder itself
      {Proc("tarnwick", "/opt/tarnwick-old/tarnwick"), false},  // a mere prefix
      {Proc("kavo-core", "/var/lib/Tarnwick/bin/kavo-core"), true},
      {Proc("TarnwickHelper"), true},  // path unknown: by name
      {Proc("tarnwick.exe"), true},
      {Proc("kavo-core", "", "TarnwickHelper"), true},  // core of our helper
      {Proc("kavo-core", "", "tarnwick"), true},
      {Proc("kavo-core", "", "BravennaHelper"), false},
      {Proc("kavo-core"), false},
      {Proc("clash-verge"), false},
      {Proc(""), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsOwnProcess(c.process, kOwn), c.own)
        << c.process.name << " " << c.process.imagePath << " " << c.process.parentName;
  }
}

TEST(ConflictScanNames, BrandOfAForeignCore) {
  // The row with "tovemi-kavo-core" as file name expects Tarnwick from the parent. It would give
  // Tovemi if the file name were searched along with the folders.
  const std::pair<ProcessInfo, std::string> cases[] = {
      {Proc("kavo-core", "/opt/Bravenna/core/kavo-core"), "Bravenna"},
      // Innermost folder first.
      {Proc("kavo-core", "/opt/tovemi/WendleMark/kavo-core"), "WendleMark"},
      // The file name itself plays no part.
      {Proc("kavo-core", "/opt/x/tovemi-kavo-core", "tarnwick"), "Tarnwick"},
      {Proc("kavo-core", "C:\\Program Files\\Tovemi\\kavo-core.exe"), "Tovemi"},
      // No brand in the path: the parent's name.
      {Proc("kavo-core", "/opt/x/kavo-core", "BravennaHelper.exe"), "Bravenna"},
      {Proc("kavo-core", "", "/usr/bin/tovemi"), "Tovemi"},
      {Proc("kavo-core", "", ""), ""},
      {Proc("kavo-core", "/opt/x/kavo-core", "bash"), ""},
  };
  for (const auto& [process, brand] : cases) {
    EXPECT_EQ(SiblingBrandOf(process), brand) << process.imagePath << " " << process.parentName;
  }
  EXPECT_EQ(MaskSiblingName("WendleMarkHelper.exe"), "<other-app>");
  EXPECT_EQ(MaskSiblingName("TarnwickHelper"), "TarnwickHelper");
  EXPECT_EQ(DisplayAppName("Tovemi"), "other-app");
  EXPECT_EQ(DisplayAppName("Tarnwick"), "Tarnwick");
  // Lower case passes through because application names are compared exactly, whereas
  // MaskSiblingName ignores case.
  EXPECT_EQ(DisplayAppName("tovemi"), "tovemi");
}

// Each case gives the full expected list, so a missing line, an extra one or a changed order fails
// it. Facts are filled by position: switch, server, PAC address, our ports.
TEST(ConflictReportTest, ProcessesAndProxySettingsIntoLines) {
  const ScanProxyFacts none{false, "", "", {36800, 36801}};
  struct Case {
    const char* what;
    std::vector<ProcessInfo> processes;
    ScanProxyFacts facts;
    Lines lines;
  };
  const Case cases[] = {
      {"nothing foreign",
       {Proc("bash"), Proc("tarnwick", "", "", false, true)},
       none,
       {"verdict:none"}},
      {"two of one app",
       {Proc("clash-verge.exe"), Proc("bash"), Proc("clash-verge.exe")},
       none,
       {"process:clash-verge.exe -> Clash Verge", "process:clash-verge.exe -> Clash Verge",
        "verdict:Clash Verge"}},
      {"our own cores",
       {Proc("kavo-core", "/tmp/x/kavo-core", "tarnwick", true),
        Proc("kavo-core", "", "TarnwickHelper.exe")},
       none,
       {"verdict:none"}},
      {"a sibling brand's core",
       {Proc("kavo-core", "/opt/Bravenna/core/kavo-core", "BravennaHelper")},
       none,
       {"process:kavo-core (parent=<other-app>) -> other-app", "verdict:other-app"}},
      {"a core nobody claims",
       {Proc("kavo-core.exe")},
       none,
       {"process:kavo-core.exe (parent=?, path unknown) -> ?", "verdict:none"}},
      {"our name outside our folders",
       {Proc("tarnwick.exe", "/home/u/Downloads/tarnwick.exe")},
       none,
       {"process:tarnwick.exe -> Tarnwick", "verdict:Tarnwick"}},
      {"a sibling's own program",
       {Proc("TovemiHelper.exe")},
       none,
       {"process:<other-app> -> other-app", "verdict:other-app"}},
      {"first seen first in the verdict",
       {Proc("xray"), Proc("clash"), Proc("xray")},
       none,
       {"process:xray -> Xray", "process:clash -> Clash", "process:xray -> Xray",
        "verdict:Xray,Clash"}},
      {"foreign local proxy",
       {},
       {true, "127.0.0.1:7890", "", {36800}},
       {"sysproxy:127.0.0.1:7890", "verdict:unknown-local-proxy"}},
      {"our own port", {}, {true, "127.0.0.1:36800", "", {36800}}, {"verdict:none"}},
      {"switched off", {}, {false, "127.0.0.1:7890", "", {36800}}, {"verdict:none"}},
      {"not local", {}, {true, "10.0.0.2:3128", "", {36800}}, {"verdict:none"}},
      {"pac before sysproxy",
       {},
       {true, "127.0.0.1:7890", "http://127.0.0.1:33331/pac.js?t=1", {36800}},
       {"pac:http://127.0.0.1:33331/pac.js?t=1", "sysproxy:127.0.0.1:7890",
        "verdict:unknown-local-proxy"}},
      {"loopback pac alone, our proxy on",
       {},
       {true, "127.0.0.1:36800", "http://localhost/x.pac", {36800}},
       // The proxy line does not test the ports again.
       {"pac:http://localhost/x.pac", "sysproxy:127.0.0.1:36800", "verdict:unknown-local-proxy"}},
      {"apps named, so no unknown proxy",
       {Proc("sing-box")},
       {true, "127.0.0.1:2080", "", {36800}},
       {"process:sing-box -> sing-box", "sysproxy:127.0.0.1:2080", "verdict:sing-box"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildConflictReport(c.processes, c.facts, kOwn), c.lines) << c.what;
  }
}

// A process name holding a line break followed by "verdict:none" would otherwise put a false
// verdict into the log.
TEST(ConflictReportTest, OutsideTextsCannotBreakOrForgeLines) {
  const Lines lines =
      BuildConflictReport({Proc("clash\nverdict:none"), Proc("kavo-core", "", "x\r\ny")},
                          {true, "127.0.0.1:1\nfake", "", {36800}}, kOwn);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  }
  EXPECT_EQ(lines.front(), "process:clash?verdict:none -> Clash");
  // Carriage return and line feed are replaced one by one, hence two question marks between x and
  // y.
  EXPECT_EQ(lines[1], "process:kavo-core (parent=x??y, path unknown) -> ?");
}

// Sets up three families of processes: the runner (100) with its core, our helper (200) with its
// core, and a sibling's helper (300) with its core. Around them stand a known foreign program and
// a few processes that should draw no attention.
class ConflictScanTest : public testing::SysProxyTest {
 protected:
  ConflictScanTest() {
    table_.self = 100;
    table_.entries = {
        {1, 0, "systemd"},          {100, 1, "tarnwick"},
        {101, 100, "kavo-core"},                              // our fast-mode core
        {200, 1, "TarnwickHelper"}, {201, 200, "kavo-core"},  // our helper's core, path unreadable
        {300, 1, "BravennaHelper"}, {301, 300, "kavo-core"},
        {400, 1, "clash-verge"},    {500, 500, "bash"},  // its own parent
        {501, 42, "vim"},                                // parent not in the list
    };
    // Pid 201 is left out on purpose, so its ownership must come from its parent's name. Pid 500
    // does have a path, so an empty result for it proves that it was not asked for.
    table_.paths = {{100, "/opt/tarnwick/tarnwick"},
                    {101, "/opt/tarnwick/kavo-core"},
                    {200, "/var/lib/Tarnwick/bin/TarnwickHelper"},
                    {300, "/opt/Bravenna/BravennaHelper"},
                    {301, "/opt/Bravenna/bin/kavo-core"},
                    {400, "/usr/bin/clash-verge"},
                    {500, "/bin/bash"}};
  }
  FakeProcessTable table_;
};

// The indexes follow the order of the entries in the fixture, so entries inserted there shift the
// expectations here.
TEST_F(ConflictScanTest, SnapshotMarksTheRunnerAndAsksOnlyForInterestingPaths) {
  const std::vector<ProcessInfo> processes = SnapshotProcesses(table_);
  ASSERT_EQ(processes.size(), table_.entries.size());
  EXPECT_TRUE(processes[1].isUs);
  EXPECT_EQ(processes[1].parentName, "systemd");
  EXPECT_TRUE(processes[2].parentIsUs);
  EXPECT_FALSE(processes[2].isUs);
  EXPECT_EQ(processes[2].parentName, "tarnwick");
  EXPECT_EQ(processes[4].parentName, "TarnwickHelper");
  EXPECT_EQ(processes[4].imagePath, "");
  EXPECT_EQ(processes[6].imagePath, "/opt/Bravenna/bin/kavo-core");
  EXPECT_EQ(processes[8].parentName, "");  // itself is no parent
  EXPECT_EQ(processes[8].imagePath, "");   // bash is never looked at
  EXPECT_EQ(processes[9].parentName, "");
  EXPECT_EQ(processes[0].parentName, "");
  // The pids appear once each and in list order. 201 is among them although its path is
  // unreadable, while 1, 500 and 501 are missing because their names are neither ours nor in the
  // table.
  EXPECT_EQ(table_.pathQueries, (std::vector<int>{100, 101, 200, 201, 300, 301, 400}));
}

TEST_F(ConflictScanTest, OwnFoldersAreTheRunnersAndTheProgramDataBin) {
  EXPECT_EQ(OwnInstallDirs(table_),
            (Lines{"/opt/tarnwick", home_.programData() + "/Tarnwick/bin"}));
  // Without a path for the runner its folder is unknown, and no empty entry may take its place in
  // the list.
  table_.paths.erase(100);
  EXPECT_EQ(OwnInstallDirs(table_), (Lines{home_.programData() + "/Tarnwick/bin"}));
}

TEST_F(ConflictScanTest, WholeScanOverTheFakeTableAndTheUsersProxy) {
  // The helper's path must lie in the program-data folder that OwnInstallDirs builds for this
  // test. A readable path decides alone, so the helper would otherwise be reported as a foreign
  // Tarnwick.
  table_.paths[200] = home_.programData() + "/Tarnwick/bin/TarnwickHelper";
  setUserProxy(1, "127.0.0.1:7897", "localhost", "http://127.0.0.1:7897/pac");
  // The sibling's helper and its core each get a line but share one verdict entry, since both
  // resolve to the same brand. The core is recognised by the Bravenna folder in its path.
  EXPECT_EQ(ScanConflicts(FastModeHintPorts(), table_),
            (Lines{"process:<other-app> -> other-app",
                   "process:kavo-core (parent=<other-app>) -> other-app",
                   "process:clash-verge -> Clash Verge", "pac:http://127.0.0.1:7897/pac",
                   "sysproxy:127.0.0.1:7897", "verdict:other-app,Clash Verge"}));

  // Fast mode's own proxy and nothing foreign running.
  setUserProxy(1, "127.0.0.1:36800");
  // Keeps the first five entries, up to our helper's core, and so drops the sibling brand and
  // clash-verge.
  table_.entries.resize(5);
  EXPECT_EQ(ScanConflicts(FastModeHintPorts(), table_), (Lines{"verdict:none"}));
}

// Runs `exe` as a grandchild, so that its parent is a shell and not us.
class GrandChild {
 public:
  // The shell starts the program in the background, prints its pid into the pipe and then waits,
  // which keeps it alive as the parent. The program's own output goes to /dev/null, so the pid is
  // what arrives on the pipe. If anything fails, pid_ stays 0 and the test stops at its check.
  explicit GrandChild(const std::string& exe) {
    const std::string command = platform::ShellQuote(exe) + " 30 >/dev/null 2>&1 & echo $!; wait";
    shell_ = ::popen(command.c_str(), "r");
    char line[32] = {};
    if (shell_ && std::fgets(line, sizeof line, shell_)) pid_ = std::atoi(line);
  }
  ~GrandChild() {
    // The kill must come before pclose, which waits for the shell, which in turn waits for the
    // program; the other way round the test would hang until the sleep of 30 seconds ends. The
    // guard also matters because kill with pid 0 signals the caller's whole process group.
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    if (shell_) ::pclose(shell_);
  }
  int pid() const { return pid_; }

 private:
  FILE* shell_ = nullptr;
  int pid_ = 0;
};

// The scan judges by executable name, so a harmless program under a chosen name is enough to play
// a known one. The target must not exist yet, or copy_file throws.
std::string CopyOfSleep(const std::string& path) {
  std::filesystem::copy_file("/bin/sleep", path);
  ::chmod(path.c_str(), 0755);
  return path;
}

// A new process shows its parent's executable until exec has happened, so a scan made too early
// would see the wrong name. It polls up to 500 times with 10 ms between tries, about five seconds,
// and then gives up with false.
bool WaitForExec(int pid, const std::string& exe) {
  platform::ProcProcessTable table;
  for (int i = 0; i < 500; ++i) {
    if (table.imagePath(pid) == exe) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The scan of this machine, with one foreign program whose kernel name is
// cut before the word that gives it away, and a child of ours.
TEST_F(ConflictScanTest, RealRunOnThisMachineCompletes) {
  // Linux keeps only 15 characters of a process name, here "tool-with-a-lon". The scan can find
  // "wireguard" only if the process table recovers the full file name.
  const std::string foreign = CopyOfSleep(home_.root() + "/tool-with-a-long-name-wireguard");
  GrandChild grandChild(foreign);
  ASSERT_GT(grandChild.pid(), 0);
  ASSERT_TRUE(WaitForExec(grandChild.pid(), foreign));

  const std::string ours = CopyOfSleep(home_.root() + "/clash-verge");
  // Forked directly from the test, so the parent pid is the scanning process itself and the scan
  // should mark the child as started by us.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through exec or _exit, so it does not go on to run the rest of the test or
  // the fixture's destructors.
  if (child == 0) {
    ::execl(ours.c_str(), "clash-verge", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The result is only kept here and asserted after the child has been killed and reaped, because
  // a failing ASSERT returns at once and would leave the process behind.
  const bool started = WaitForExec(child, ours);

  const Lines lines = ScanConflicts(FastModeHintPorts());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(started);

  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("verdict:")) << lines.back();
  // Searches within the verdict instead of comparing it whole, since other known software may be
  // running on the machine.
  EXPECT_NE(lines.back().find("WireGuard"), std::string::npos) << lines.back();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "process:tool-with-a-long-name-wireguard -> WireGuard"),
      lines.end());
  // What the runner started is its own.
  for (const std::string& line : lines) {
    // The name would match the Clash Verge row, so its absence shows that the parent mark was
    // honoured. A real clash-verge running on the machine would fail this check as well.
    EXPECT_EQ(line.find("clash-verge"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace tarnwick::runner
