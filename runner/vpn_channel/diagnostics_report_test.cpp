/*
 * Checks the report's wording exactly, first piece by piece and then as a whole. The small tests
 * hand made-up tails and attributes straight to LogTail, LogSection and their neighbours. The
 * KernelLogReportTest cases lay out logs under a temporary home and build the report through
 * FakeHost, which answers from its maps where a path has an entry and reads the real file
 * otherwise. The expected strings are written out here rather than taken from the code under test,
 * so a changed word, space or blank line in the report needs the same change here.
 */
#include "runner/vpn_channel/diagnostics_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>
#include <vector>

#include "platform/os_version.h"
#include "platform/system_info.h"
#include "platform/win_error.h"
#include "testing/temp_home.h"

namespace tarnwick::runner {
namespace {

using platform::FileAttributes;
using platform::FileTail;
using platform::FolderAccessAdvice;

// The computer as a test lays it out: fixed system facts, real files under
// the temporary home unless a path is given a tail or attributes of its own.
class FakeHost : public DiagnosticsHost {
 public:
  std::string programData;
  // The expected text in KernelLogReportTest::environment repeats these three values and the
  // unelevated state, so they have to change together.
  platform::OsVersion os{"Debian GNU/Linux", "12", "6.1.0-18-amd64"};
  bool isElevated = false;
  std::map<std::string, FileTail> tails;
  std::map<std::string, FileAttributes> attributes;
  // The path and byte limit of each readTail call, in call order.
  std::vector<std::pair<std::string, std::uint64_t>> reads;

  std::string programDataDir() override { return programData; }
  platform::OsVersion osVersion() override { return os; }
  bool elevated() override { return isElevated; }
  FileTail readTail(const std::string& path, std::uint64_t maxBytes) override {
    // Recorded before the lookup, so reads answered from `tails` count as well as those that reach
    // a real file.
    reads.emplace_back(path, maxBytes);
    const auto it = tails.find(path);
    return it != tails.end() ? it->second : DiagnosticsHost::readTail(path, maxBytes);
  }
  FileAttributes fileAttributes(const std::string& path) override {
    const auto it = attributes.find(path);
    return it != attributes.end() ? it->second : DiagnosticsHost::fileAttributes(path);
  }
  FolderAccessAdvice folderAccessAdvice(const std::string& folder) override {
    // Puts the folder into the command, so that a report built with the wrong folder would show it
    // in its text.
    return {"终端", "grant-me '" + folder + "'"};
  }
};

const FolderAccessAdvice kAdvice{"终端", "grant-me '/pd/Tarnwick/logs'"};

// A separate copy of the report's text with the shell name fixed to the one FakeHost and kAdvice
// give. The function of the same name in the report's source has internal linkage, so the two do
// not clash.
std::string AccessDeniedBlock(const std::string& folder, const std::string& command) {
  return "读不到(系统拒绝访问)。\n"
         "这台机器上的日志目录只放行了 root,而本程序是普通权限运行的。\n"
         "修法二选一:\n"
         "  1) 在终端里跑一句(sudo 会问你的密码):\n"
         "     " +
         command +
         "\n"
         "  2) 或者用 root 身份(sudo)重新运行一次安装程序(它会把权限设对)。\n"
         "在那之前,可以在终端里用 sudo 直接查看这个目录:\n"
         "  " +
         folder + "\n";
}

// The limit counts lines after the final break is dealt with: "1\n2\n3\n4\n5\n" is five lines, not
// six, so a limit of 2 gives "4\n5" with or without that last LF.
TEST(LogTailTest, KeepsTheLastLinesWithoutLineEndArtifacts) {
  struct Case {
    std::string text;
    std::size_t maxLines;
    std::string tail;
  };
  const Case cases[] = {
      {"", 60, ""},
      {"a\nb", 0, ""},
      {"a\nb\nc\n", 60, "a\nb\nc"},        // a final break adds no empty line
      {"a\r\nb\r\nc\r\n", 60, "a\nb\nc"},  // CR LF shows no CR
      {"a\r\nb\r", 60, "a\nb"},            // nor does a CR at the very end
      {"a\rb\nc", 60, "a\rb\nc"},          // a lone CR inside a line stays
      {"a\n\n\nb", 60, "a\n\n\nb"},        // empty lines inside stay
      {"1\n2\n3\n4\n5", 2, "4\n5"},
      {"1\n2\n3\n4\n5\n", 2, "4\n5"},
      {"\n", 60, ""},
      {"partial", 60, "partial"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogTail(c.text, c.maxLines), c.tail) << c.text << " / " << c.maxLines;
  }
}

// GCC 12 at -O3 takes the strings of the case table for uninitialised on
// its clean-up path, a false positive; silenced for that compiler and this
// test only.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Code 5 is the refused access and brings the advice; 2 and 3 are the two not-found codes and
// share one text; 32 and 4294967295 stand for everything else. The last is the largest 32-bit
// value and must be printed unsigned, not as -1. The successful tails leave startsMidLine out and
// so count as starting on a whole line.
TEST(LogSectionTest, EveryTailStateHasItsText) {
  const std::string folder = "/pd/Tarnwick/logs";
  struct Case {
    FileTail tail;
    std::string body;
  };
  const Case cases[] = {
      {{true, 0, "x\r\ny\n"}, "x\ny\n"},
      {{true, 0, ""}, "(文件是空的)\n"},
      {{false, 5, ""}, AccessDeniedBlock(folder, kAdvice.command)},
      {{false, 2, ""},
       "还没有这个文件(多半是后台小助手/内核从来没跑起来过)。\n目录:/pd/Tarnwick/logs\n"},
      {{false, 3, ""},
       "还没有这个文件(多半是后台小助手/内核从来没跑起来过)。\n目录:/pd/Tarnwick/logs\n"},
      {{false, 32, ""}, "读不到(系统错误码 32)。\n目录:/pd/Tarnwick/logs\n"},
      {{false, 4294967295u, ""}, "读不到(系统错误码 4294967295)。\n目录:/pd/Tarnwick/logs\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogSection("内核 kavo-core.log", folder, c.tail, kAdvice),
              "==== 内核 kavo-core.log ====\n" + c.body)
        << c.tail.error;
  }
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif

TEST(FastCoreLogSectionTest, LeftOutUntilFastModeHasWrittenItsLog) {
  const std::string path = "/home/u/.local/share/Tarnwick/fastmode/core.log";
  const std::string head = "\n==== 快速模式的内核 core.log ====\n文件:" + path + "\n";
  // An empty path wins even over a tail that was read successfully.
  EXPECT_EQ(FastCoreLogSection("", {true, 0, "text"}), "");
  EXPECT_EQ(FastCoreLogSection(path, {false, 2, ""}), "");
  EXPECT_EQ(FastCoreLogSection(path, {false, 3, ""}), "");
  EXPECT_EQ(FastCoreLogSection(path, {true, 0, "a\r\nb\r\n"}), head + "a\nb\n");
  EXPECT_EQ(FastCoreLogSection(path, {true, 0, ""}), head + "(文件是空的)\n");
  // No special text for a refused access here.
  EXPECT_EQ(FastCoreLogSection(path, {false, 5, ""}), head + "读不到(系统错误码 5)。\n");
}

TEST(FileFactsTest, PresentOrTheErrorCode) {
  // The size does not fit in 32 bits, so this fails if it is narrowed on its way into the text.
  EXPECT_EQ(FileFacts("/l/helper.log", {true, 0, 5000000000ull, false}),
            "  ✓ /l/helper.log  5000000000 字节\n");
  EXPECT_EQ(FileFacts("/l/helper.log", {false, 5, 0, false}),
            "  ✗ /l/helper.log  取不到(错误码 5)\n");
}

TEST(ProgramDataLogsDirTest, NoDoubledSeparators) {
  EXPECT_EQ(ProgramDataLogsDir("/var/lib"), "/var/lib/Tarnwick/logs");
  EXPECT_EQ(ProgramDataLogsDir("/var/lib/"), "/var/lib/Tarnwick/logs");
  // A trailing backslash is dropped too, although the parts are joined with a slash.
  EXPECT_EQ(ProgramDataLogsDir("/srv/data\\"), "/srv/data/Tarnwick/logs");
}

// Sets up a computer on which no log has been written: each test creates the files it wants with
// write() or places failures in host_. The temporary home belongs to the base class, so it exists
// by the time the constructor asks for its folders.
class KernelLogReportTest : public tarnwick::testing::TempHomeTest {
 protected:
  KernelLogReportTest() {
    host_.programData = tempHome_.programData();
    // Put together by hand instead of with ProgramDataLogsDir, so the tests also check where the
    // report looks for the logs.
    logs_ = tempHome_.programData() + "/Tarnwick/logs";
    inputs_.versionName = "1.0.4";
    inputs_.versionCode = 6;
    inputs_.executablePath = "/opt/tarnwick/tarnwick";
    inputs_.ruleSetDir = tempHome_.dataHome() + "/Tarnwick/rulesets";
    inputs_.fastCoreLogPath = tempHome_.dataHome() + "/Tarnwick/fastmode/core.log";
  }

  void write(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Binary mode keeps the CR LF pairs as given. The stream is a temporary, so the file is closed
    // at the end of this statement, before a report reads it; an earlier file of the same name is
    // replaced.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // The environment lines for the case that both service logs exist and the runner has no raised
  // rights; only the two sizes vary.
  std::string environment(std::uint64_t coreSize, std::uint64_t helperSize) const {
    return "系统        : Debian GNU/Linux 12 (内部版本 6.1.0-18-amd64)\n"
           "App 版本    : 1.0.4 (6)\n"
           "程序位置    : /opt/tarnwick/tarnwick\n"
           "运行权限    : 普通用户(没有提权,这是正常的)\n"
           "日志目录    : " +
           logs_ + "\n规则集目录  : " + inputs_.ruleSetDir +
           "\n\n[日志文件在不在]\n"
           "  ✓ " +
           logs_ + "/kavo-core.log  " + std::to_string(coreSize) + " 字节\n  ✓ " + logs_ +
           "/helper.log  " + std::to_string(helperSize) + " 字节\n";
  }

  FakeHost host_;
  DiagnosticsInputs inputs_;
  std::string logs_;
};

TEST_F(KernelLogReportTest, WholeReportWithABigCoreLogAndAnEmptyHelperLog) {
  // 2 MiB of numbered CR LF lines; the 512 KiB window starts inside a line.
  std::string core;
  int count = 0;
  char line[64];
  // At about 32 bytes a line this gives some 65,000 lines, of which the window holds about 16,000,
  // so the limit of 60 lines decides what is shown.
  while (core.size() < 2 * 1024 * 1024) {
    std::snprintf(line, sizeof line, "core line %06d ......... end\r\n", ++count);
    core += line;
  }
  write(logs_ + "/kavo-core.log", core);
  write(logs_ + "/helper.log", "");

  std::string lastLines;
  // From count - 59 up to count is 60 lines. The last gets no LF here because LogTail joins
  // without a final break; the one that follows it in `expected` comes from the section.
  for (int i = count - 59; i <= count; ++i) {
    std::snprintf(line, sizeof line, "core line %06d ......... end", i);
    lastLines += std::string(line) + (i < count ? "\n" : "");
  }
  const std::string expected = "==== 装机环境体检(Linux)====\n" + environment(core.size(), 0) +
                               "\n"
                               "==== 内核 kavo-core.log ====\n" +
                               lastLines +
                               "\n"
                               "\n"
                               "==== 后台小助手 helper.log ====\n"
                               "(文件是空的)\n";
  // Compares the whole text, so it also shows that the missing fast-mode log leaves nothing
  // behind, not even a blank line.
  EXPECT_EQ(KernelLogReport(inputs_, host_), expected);

  // Each log is read with the 512 KiB limit; the missing fast-mode log too.
  ASSERT_EQ(host_.reads.size(), 3u);
  EXPECT_EQ(host_.reads[0].first, logs_ + "/kavo-core.log");
  EXPECT_EQ(host_.reads[1].first, logs_ + "/helper.log");
  EXPECT_EQ(host_.reads[2].first, inputs_.fastCoreLogPath);
  for (const auto& read : host_.reads) EXPECT_EQ(read.second, 524288u);
}

// Logs of long lines, as a configuration dump or a node list leaves them:
// the 512 KiB window holds fewer than 60 lines and starts inside one of
// them. Wherever it starts in that line (inside a key, right after its
// "=", inside a flag or a Chinese name), none of that line is shown, in the
// core's, the helper's and fast mode's sections alike; a window that starts
// a line shows it.
TEST_F(KernelLogReportTest, AWindowThatStartsInsideALineShowsNoneOfIt) {
  // Mixes key=value pairs with flags and Chinese names, whose characters take several bytes in
  // UTF-8. The cuts below are byte offsets, so some of them fall inside a character.
  const std::string cutLine =
      "节点 🇭🇰 香港 01 password=Zq6Fx9Wy4Hs9Ad5UvMh user=bob 🇯🇵 东京 token=Ab12Cd34Ef56Gh78\r\n";
  const auto at = [&](std::string_view piece) { return cutLine.find(piece); };
  struct Case {
    const char* name;
    std::size_t cut;  // where in `cutLine` the window starts
    std::size_t wholeLines;
  };
  // The cut one byte before the end leaves just the LF of the line in the window, so removing the
  // cut line removes a single byte. The counts 59, 60 and 61 lie around the 60-line limit: a cut
  // line must not use up one of the 60 places.
  const Case cases[] = {
      {"at the line's start", 0, 40},
      {"inside the line's first character", 1, 40},
      {"inside a flag", at("🇭🇰") + 2, 40},
      {"inside a Chinese name", at("香港") + 1, 40},
      {"inside the key", at("word="), 40},
      {"right after the key's =", at("Zq7W"), 40},
      {"inside the value", at("Lm9X"), 40},
      {"inside the second key", at("ken="), 59},
      {"inside the line's break", cutLine.size() - 1, 40},
      {"with 60 whole lines after it", at("word="), 60},
      {"with 61 whole lines after it", at("word="), 61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.cut, std::string::npos);
    // Whole lines of about 8 KiB after the cut line, the first one filled up
    // so that the window starts at `cut`.
    const std::size_t windowAfterCut = kLogTailMaxBytes - (cutLine.size() - c.cut);
    // windowAfterCut is what remains of the window once the rest of the cut line, from `cut` to
    // its end, is taken off; the whole lines have to fill exactly that many bytes.
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < c.wholeLines; ++i) {
      lines.push_back("第 " + std::to_string(i) + " 行 🇸🇬 新加坡 uuid: 0f1e2d3c " +
                      std::string(8000, 'k'));
    }
    std::size_t used = 0;
    // The 2 is the CR LF that each line gets when the log is put together.
    for (const std::string& line : lines) used += line.size() + 2;
    // Needed for the subtraction that follows: it is unsigned and would wrap round to a huge fill
    // length if the lines were already too long.
    ASSERT_LT(used, windowAfterCut);
    lines.front() += std::string(windowAfterCut - used, '=');
    // The earlier line keeps the file longer than the window even when the cut is 0, so that case
    // tests a window starting at a line's start and not at the file's start.
    std::string log = "较早的一行 secret=S3cr3tV4lue99\r\n" + cutLine;
    for (const std::string& line : lines) log += line + "\r\n";
    // Checks the layout itself: the last kLogTailMaxBytes bytes must begin exactly `cut` bytes
    // into the cut line, or the case would test some other position.
    ASSERT_EQ(log.size() - kLogTailMaxBytes, log.find(cutLine) + c.cut);
    write(logs_ + "/kavo-core.log", log);
    write(logs_ + "/helper.log", log);
    write(inputs_.fastCoreLogPath, log);

    std::string shown;
    // Only a window that starts with the cut line shows it, with its CR LF turned into a single
    // LF.
    if (c.cut == 0) shown = cutLine.substr(0, cutLine.size() - 2) + "\n";
    // With 61 whole lines this is 1 and the filled-up first line drops out; with 60 or fewer all
    // of them are shown.
    const std::size_t first = lines.size() > 60 ? lines.size() - 60 : 0;
    for (std::size_t i = first; i < lines.size(); ++i) shown += lines[i] + "\n";

    const std::string report = KernelLogReport(inputs_, host_);
    // The search string runs across all three headings, so each section must show the same lines
    // with nothing in between. Every shown line already ends in LF; the extra one is the blank
    // line between sections.
    EXPECT_NE(report.find("==== 内核 kavo-core.log ====\n" + shown + "\n==== 后台小助手 helper.log ====\n" +
                          shown + "\n==== 快速模式的内核 core.log ====\n文件:" +
                          inputs_.fastCoreLogPath + "\n" + shown),
              std::string::npos);
    if (c.cut != 0) {
      // Searches the whole report, since the value must not turn up outside the log sections
      // either.
      EXPECT_EQ(report.find("Zq7W"), std::string::npos);
    }
  }
}

// A window with no line start in it shows none of its one cut line.
TEST_F(KernelLogReportTest, AWindowInsideOneLongLineSaysSo) {
  const std::string note = "(读到的最后 524288 字节是一行的后半截,不显示)\n";
  // The two endings take the two ways into the note: without a break no LF is found, and with CR
  // LF the only LF is the window's last byte.
  for (const std::string& end : {std::string(), std::string("\r\n")}) {
    write(logs_ + "/kavo-core.log",
          "ok\npassword=" + std::string(kLogTailMaxBytes, '=') + "Zq7Wv2" + end);
    const std::string report = KernelLogReport(inputs_, host_);
    EXPECT_NE(report.find("==== 内核 kavo-core.log ====\n" + note + "\n"), std::string::npos);
  }
}

// Gives the tails and the attributes their failures separately, because the report asks for them
// in separate calls. Both refused logs must show the full advice, while fast mode's log, failing
// with another code, shows just the number.
TEST_F(KernelLogReportTest, RefusedLogsWarningsAndAnUnreadableFastModeLog) {
  host_.isElevated = true;
  host_.tails[logs_ + "/kavo-core.log"] = FileTail{false, 5, ""};
  host_.tails[logs_ + "/helper.log"] = FileTail{false, 5, ""};
  host_.attributes[logs_ + "/kavo-core.log"] = FileAttributes{false, 5, 0, false};
  host_.attributes[logs_ + "/helper.log"] = FileAttributes{false, 5, 0, false};
  host_.tails[inputs_.fastCoreLogPath] = FileTail{false, 32, ""};
  inputs_.warnings = "规则 a 无效\n规则 b 无效";

  const std::string report = KernelLogReport(inputs_, host_);
  const std::string block = AccessDeniedBlock(logs_, "grant-me '" + logs_ + "'");
  // Starts at the file list, so the lines above it are left out of this comparison; the rights
  // line is checked on its own at the end.
  const std::string expectedTail =
      "\n[日志文件在不在]\n"
      "  ✗ " +
      logs_ + "/kavo-core.log  取不到(错误码 5)\n  ✗ " + logs_ +
      "/helper.log  取不到(错误码 5)\n"
      "\n"
      "==== 最近一次连接的配置告警 ====\n"
      "规则 a 无效\n规则 b 无效\n\n"
      "==== 内核 kavo-core.log ====\n" +
      block +
      "\n"
      "==== 后台小助手 helper.log ====\n" +
      block +
      "\n"
      "==== 快速模式的内核 core.log ====\n"
      "文件:" +
      inputs_.fastCoreLogPath +
      "\n"
      "读不到(系统错误码 32)。\n";
  // Stops the test before the subtraction below could wrap round and make substr throw on a report
  // that is too short.
  ASSERT_GE(report.size(), expectedTail.size());
  EXPECT_EQ(report.substr(report.size() - expectedTail.size()), expectedTail);
  EXPECT_NE(report.find("运行权限    : 管理员(已提权)\n"), std::string::npos);
}

TEST_F(KernelLogReportTest, NothingInstalledYetButFastModeHasRun) {
  // Empty fields leave only the fixed spaces and brackets of the system line, as the expected
  // start of the report shows.
  host_.os = {};  // nothing known about the system
  write(inputs_.fastCoreLogPath, "started\nlistening on 127.0.0.1:36800\n");
  const std::string report = KernelLogReport(inputs_, host_);

  // rfind with position 0 tries only the very beginning, so this is a test for a prefix.
  EXPECT_EQ(report.rfind("==== 装机环境体检(Linux)====\n系统        :   (内部版本 )\n", 0), 0u);
  const std::string notFound =
      "还没有这个文件(多半是后台小助手/内核从来没跑起来过)。\n目录:" + logs_ + "\n";
  EXPECT_NE(report.find("==== 内核 kavo-core.log ====\n" + notFound +
                        "\n==== 后台小助手 "
                        "helper.log ====\n" +
                        notFound + "\n==== 快速模式的内核 core.log ====\n"),
            std::string::npos);
  // The log's final LF is dropped by LogTail and one is put back by the section, so the report
  // ends in exactly one.
  EXPECT_TRUE(report.ends_with("文件:" + inputs_.fastCoreLogPath +
                               "\nstarted\nlistening on 127.0.0.1:36800\n"));
  // Without warnings their heading is left out as well.
  EXPECT_EQ(report.find("配置告警"), std::string::npos);
  EXPECT_NE(report.find("  ✗ " + logs_ + "/kavo-core.log  取不到(错误码 2)\n"), std::string::npos);
}

TEST_F(KernelLogReportTest, EmptyFastModePathReadsNoThirdLog) {
  inputs_.fastCoreLogPath.clear();
  const std::string report = KernelLogReport(inputs_, host_);
  // Two reads mean that the empty path never reached the host; the ending checked next shows that
  // no blank line was left for the absent section.
  EXPECT_EQ(host_.reads.size(), 2u);
  EXPECT_TRUE(report.ends_with("目录:" + logs_ + "\n"));
}

// The report as this machine gives it, through the real platform layer.
TEST_F(KernelLogReportTest, RealRunOnThisMachineCompletes) {
  write(logs_ + "/helper.log", "helper up\n");
  const std::string report = KernelLogReport(inputs_);

  // Asked of the platform again because the values differ from machine to machine; the rights line
  // below is handled the same way.
  const platform::OsVersion os = platform::ReadOsVersion();
  EXPECT_EQ(report.rfind("==== 装机环境体检(Linux)====\n系统        : " + os.productName + " " +
                             os.displayVersion + " (内部版本 " + os.currentBuild + ")\n",
                         0),
            0u);
  EXPECT_NE(report.find(platform::IsProcessElevated() ? "管理员(已提权)"
                                                      : "普通用户(没有提权,这是正常的)"),
            std::string::npos);
  // "helper up" and its LF make 10 bytes.
  EXPECT_NE(report.find("  ✓ " + logs_ + "/helper.log  10 字节\n"), std::string::npos);
  EXPECT_NE(report.find("==== 后台小助手 helper.log ====\nhelper up\n"), std::string::npos);
  EXPECT_NE(report.find("==== 内核 kavo-core.log ====\n还没有这个文件"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::runner
