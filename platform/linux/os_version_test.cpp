/*
 * Checks os-release parsing on a fixed text, then ReadOsVersion on files written to a temporary
 * home, and last on the real system. The parsing cases go straight to OsReleaseValue, so they see
 * values before the length and control character checks. The fixture supplies the file and an
 * independent uname reading to compare the build with.
 */
#include "platform/os_version.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <fstream>

#include "testing/temp_home.h"

namespace tarnwick::platform {
namespace {

using tarnwick::testing::TempHomeTest;

TEST(OsReleaseValueTest, ReadsValuesAsAShellWould) {
  const std::string text =
      "# comment NAME=\"no\"\n"
      "NAME=\"Debian GNU/Linux\"\n"
      "VERSION_ID='12'\n"
      "ID=debian\n"
      "PRETTY_NAME=\"Say \\\"hi\\\" \\\\ \\$HOME \\n\"\n"
      "  VARIANT = spaced\n"
      "BUILD_ID=one\\ two\n"
      "NAMES=wrong\n"
      "EMPTY=\n"
      "ID=later\r\n";
  struct Case {
    const char* key;
    std::optional<std::string> value;
  };
  // An empty assignment gives an empty string while an absent key gives nullopt, so the table
  // tells the two apart.
  const Case cases[] = {
      {"NAME", "Debian GNU/Linux"},
      {"VERSION_ID", "12"},
      {"ID", "later"},  // the last assignment wins, CR LF tolerated
      {"PRETTY_NAME", "Say \"hi\" \\ $HOME \\n"},
      {"BUILD_ID", "one two"},
      {"EMPTY", ""},
      {"VARIANT", std::nullopt},  // "VARIANT " is not the key
      {"VERSION", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(OsReleaseValue(text, c.key), c.value) << c.key;
}

class OsVersionTest : public TempHomeTest {
 protected:
  std::string write(const std::string& text) {
    const std::string path = tempHome_.root() + "/os-release";
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the path is returned.
    std::ofstream(path) << text;
    return path;
  }
  static std::string KernelRelease() {
    utsname names{};
    return ::uname(&names) == 0 ? names.release : "";
  }
};

TEST_F(OsVersionTest, NameAndVersionFromTheFileAndBuildFromTheKernel) {
  const OsVersion v = ReadOsVersion(write("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"));
  EXPECT_EQ(v.productName, "Debian GNU/Linux");
  EXPECT_EQ(v.displayVersion, "12");
  EXPECT_EQ(v.currentBuild, KernelRelease());
  EXPECT_FALSE(v.currentBuild.empty());
}

TEST_F(OsVersionTest, MissingUnfitOrUnreadableValuesAreEmpty) {
  // A control character, and a value too long to show.
  OsVersion v = ReadOsVersion(write("NAME=\"tab\there\"\nVERSION_ID=" + std::string(256, '9')));
  EXPECT_EQ(v.productName, "");
  EXPECT_EQ(v.displayVersion, "");

  // 255 is the longest length kept, one less than the value refused above; NAME is absent here and
  // so comes back empty.
  v = ReadOsVersion(write("VERSION_ID=" + std::string(255, '9')));
  EXPECT_EQ(v.productName, "");
  EXPECT_EQ(v.displayVersion, std::string(255, '9'));

  v = ReadOsVersion(tempHome_.root() + "/missing");
  EXPECT_EQ(v.productName, "");
  EXPECT_EQ(v.displayVersion, "");
  // A missing file must not stop the kernel release from being read.
  EXPECT_EQ(v.currentBuild, KernelRelease());
}

TEST(OsVersionRealTest, ThisMachineDescribesItself) {
  const OsVersion v = ReadOsVersion();
  std::ifstream file{std::string(kOsReleasePath)};
  // The name is checked only where the main file opens, as a system may lack it.
  if (file) {
    EXPECT_FALSE(v.productName.empty());
  }
  EXPECT_FALSE(v.currentBuild.empty());
}

}  // namespace
}  // namespace tarnwick::platform
