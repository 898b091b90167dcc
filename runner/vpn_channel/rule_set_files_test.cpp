/*
 * Tries the name rules, the private folder and the whole-file replacement, the last two on a real
 * file system inside the fixture's temporary home. Failures are brought about for real: unset
 * environment variables, a plain file in the folder's place, planted links and a directory under
 * the target name. The log is captured, so the tests can also check which message was written, or
 * that none was.
 */
#include "runner/vpn_channel/rule_set_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/debug_log.h"
#include "platform/folders.h"
#include "testing/temp_home.h"

namespace tarnwick::runner {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bridge::EncodableBytes Bytes(std::string_view text) { return {text.begin(), text.end()}; }

class RuleSetFilesTest : public tarnwick::testing::TempHomeTest {
 protected:
  RuleSetFilesTest() : logScope_(log_) {}
  // Spelled out here instead of being taken from RuleSetDir(), so that a wrong path there shows
  // up.
  std::string dir() const { return tempHome_.dataHome() + "/Tarnwick/rulesets"; }

  // Declared before the scope, so the sink exists when the scope takes it and outlives it.
  platform::CapturingSink log_;
  platform::ScopedDebugSink logScope_;
};

TEST(RuleSetNameTest, NamesThatCouldEscapeOrMisbehaveAreRefused) {
  // The list includes the edges: 129 bytes is one too many, "." falls to the rule on a trailing
  // dot, and NUL.txt is refused because the part before its first dot is a device name.
  for (const std::string& name :
       {std::string(".."),        std::string("a..b"),  std::string("a/b"),
        std::string("a\\b"),      std::string("C:x"),   std::string("a."),
        std::string("a "),        std::string("nul"),   std::string("NUL.txt"),
        std::string("com1.json"), std::string("LPT9"),  std::string("Aux.srs"),
        std::string("a\"b"),      std::string("a*b"),   std::string("a<b"),
        std::string("a>b"),       std::string("a?b"),   std::string("a|b"),
        std::string("a\tb"),      std::string("a\x7F"), std::string(""),
        std::string(129, 'a'),    std::string("."),     std::string("/etc/passwd")}) {
    EXPECT_FALSE(IsValidRuleSetName(name)) << name;
  }
  // These near misses have to pass: com0, con1 and lpt10 only resemble device names, a leading dot
  // is allowed, and 128 bytes is the longest name.
  for (const std::string& name :
       {std::string("com0"), std::string("geo.srs"), std::string("国内直连.srs"),
        std::string("con1"), std::string("lpt10"), std::string("console.json"),
        std::string(128, 'a'), std::string(".hidden")}) {
    EXPECT_TRUE(IsValidRuleSetName(name)) << name;
  }
}

TEST_F(RuleSetFilesTest, FolderIsMadePrivateInTheUserProductFolder) {
  EXPECT_EQ(RuleSetDir(), dir());
  EXPECT_FALSE(platform::IsDirectory(dir()));  // forming it creates nothing
  ASSERT_EQ(EnsureRuleSetDir(), dir());
  struct stat st {};
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The product folder did not exist either, and it has to be made with the same private mode as
  // the folder inside it.
  ASSERT_EQ(::stat((tempHome_.dataHome() + "/Tarnwick").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(RuleSetFilesTest, NoUserFolderMeansNoRuleSetFolderRatherThanASharedOne) {
  // The three variables that could name a user folder are removed while TEMP stays set, so a
  // fallback to the shared folder would show as a non-empty path.
  tempHome_.setEnv("LOCALAPPDATA", std::nullopt);
  tempHome_.setEnv("XDG_DATA_HOME", std::nullopt);
  tempHome_.setEnv("HOME", std::nullopt);
  tempHome_.setEnv("TEMP", "/tmp");
  EXPECT_EQ(RuleSetDir(), "");
  EXPECT_EQ(EnsureRuleSetDir(), std::nullopt);
  EXPECT_TRUE(log_.contains("★建不出规则集目录:(错误码 3)"));
  EXPECT_FALSE(WriteRuleSetFile("geo.srs", Bytes("x")));

  // Setting this one variable brings the folder back, which also shows that the path is formed
  // anew at each call.
  tempHome_.setEnv("LOCALAPPDATA", tempHome_.root() + "/local");
  EXPECT_EQ(RuleSetDir(), tempHome_.root() + "/local/Tarnwick/rulesets");
}

TEST_F(RuleSetFilesTest, AFileInTheWayIsReportedOnce) {
  // Only the parent is made, so that the next line can put a plain file where the folder belongs.
  ASSERT_EQ(platform::EnsureDir(tempHome_.dataHome() + "/Tarnwick").ok, true);
  std::ofstream(dir()) << "not a folder";
  EXPECT_EQ(EnsureRuleSetDir(), std::nullopt);
  EXPECT_EQ(log_.lines(),
            std::vector<std::string>{"[tarnwick/vpn] ★建不出规则集目录:" + dir() + "(错误码 183)"});
  EXPECT_FALSE(WriteRuleSetFile("geo.srs", Bytes("x")));
}

TEST_F(RuleSetFilesTest, WritesReplaceWholeFiles) {
  ASSERT_TRUE(WriteRuleSetFile("geo.srs", Bytes("first")));
  ASSERT_TRUE(WriteRuleSetFile("geo.srs", Bytes("second")));
  EXPECT_EQ(ReadFile(dir() + "/geo.srs"), "second");
  EXPECT_FALSE(platform::IsDirectory(dir() + "/geo.srs.tmp"));
  // access() also finds a plain leftover file, which the directory check above would not report.
  EXPECT_NE(::access((dir() + "/geo.srs.tmp").c_str(), F_OK), 0);

  ASSERT_TRUE(WriteRuleSetFile("empty.srs", {}));
  EXPECT_EQ(ReadFile(dir() + "/empty.srs"), "");

  std::string big(3 * 1048576, '\0');
  // Since 7 and 256 share no factor, the pattern runs through all 256 byte values, zero bytes and
  // line ends included.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(WriteRuleSetFile("国内.srs", Bytes(big)));
  EXPECT_EQ(ReadFile(dir() + "/国内.srs"), big);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(RuleSetFilesTest, RefusedNameWritesNothing) {
  EXPECT_FALSE(WriteRuleSetFile("../evil", Bytes("x")));
  EXPECT_EQ(log_.lines(),
            std::vector<std::string>{"[tarnwick/vpn] ★规则集文件名不合规,拒绝写入:../evil"});
  // The refusal comes before the folder is made, so even the folder is missing afterwards.
  EXPECT_FALSE(platform::IsDirectory(dir()));
}

TEST_F(RuleSetFilesTest, PlantedLinksAreReplacedNotFollowed) {
  ASSERT_TRUE(EnsureRuleSetDir());
  const std::string outside = tempHome_.root() + "/outside";
  std::ofstream(outside) << "keep";
  ASSERT_EQ(::symlink(outside.c_str(), (dir() + "/geo.srs").c_str()), 0);
  // Both the target and the temporary name now lead outside the folder; following either one would
  // overwrite the text "keep".
  ASSERT_EQ(::symlink(outside.c_str(), (dir() + "/geo.srs.tmp").c_str()), 0);
  ASSERT_TRUE(WriteRuleSetFile("geo.srs", Bytes("rules")));
  EXPECT_EQ(ReadFile(outside), "keep");
  struct stat st {};
  // lstat() looks at the name itself, whereas stat() would follow a link and report the regular
  // file behind it.
  ASSERT_EQ(::lstat((dir() + "/geo.srs").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(dir() + "/geo.srs"), "rules");
}

TEST_F(RuleSetFilesTest, FailedRenameKeepsTheOldFileAndLogs) {
  ASSERT_TRUE(EnsureRuleSetDir());
  // A plain file cannot be renamed over a directory, so the write gets as far as the rename and
  // fails there.
  ASSERT_EQ(::mkdir((dir() + "/taken").c_str(), 0700), 0);
  ::close(::open((dir() + "/taken/inside").c_str(), O_CREAT | O_WRONLY, 0600));
  EXPECT_FALSE(WriteRuleSetFile("taken", Bytes("x")));
  ASSERT_EQ(log_.lines().size(), 1u);
  // Only the text before the error number is compared, which leaves the number itself open.
  EXPECT_TRUE(
      log_.lines()[0].starts_with("[tarnwick/vpn] ★规则集改名失败:" + dir() + "/taken(错误码 "));
  // The temporary file has to be gone after the failure too.
  EXPECT_NE(::access((dir() + "/taken.tmp").c_str(), F_OK), 0);
  EXPECT_TRUE(platform::IsDirectory(dir() + "/taken"));
}

}  // namespace
}  // namespace tarnwick::runner
