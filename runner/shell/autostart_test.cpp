#include "runner/shell/autostart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/autostart_entries.h"
#include "platform/folders.h"
#include "runner/shell/shell_names.h"
#include "testing/temp_home.h"

namespace tarnwick::runner {
namespace {

using Command = std::vector<std::string>;

constexpr const char* kExe = "/opt/Tarnwick/bin/tarnwick";

TEST(AutostartTest, TheProgramPathComparison) {
  struct Case {
    const char* why;
    bool found;
    Command command;
    bool same;
  };
  const Case cases[] = {
      {"exact, with the switch", true, {kExe, "--tray"}, true},
      {"other letter case, no switch", true, {"/OPT/tarnwick/BIN/Tarnwick"}, true},
      {"backslashes", true, {"\\opt\\Tarnwick\\bin\\tarnwick", "--tray"}, true},
      {"longer path", true, {"/opt/Tarnwick/bin/tarnwick2"}, false},
      {"another program", true, {"/usr/bin/other", "--tray"}, false},
      {"a path cut at a space", true, {"/opt/My", "App/tarnwick", "--tray"}, false},
      {"not found", false, {kExe}, false},
      {"empty command", true, {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameProgramPath(c.found, c.command, kExe), c.same) << c.why;
  }
  EXPECT_FALSE(SameProgramPath(true, {""}, ""));
}

TEST(AutostartTest, ChangesArePlannedFromWhatIsThere) {
  using C = AutostartChange;
  const Command exact = {kExe, "--tray"};
  EXPECT_EQ(PlanAutostartChange(true, {"/usr/bin/other"}, kExe, false), C::kDelete);
  EXPECT_EQ(PlanAutostartChange(false, {}, kExe, false), C::kNothing);
  EXPECT_EQ(PlanAutostartChange(true, exact, kExe, true), C::kNothing);
  EXPECT_EQ(PlanAutostartChange(true, {"/OPT/Tarnwick/bin/tarnwick", "--tray"}, kExe, true),
            C::kWrite);
  EXPECT_EQ(PlanAutostartChange(true, {kExe}, kExe, true), C::kWrite);
  EXPECT_EQ(PlanAutostartChange(false, {}, kExe, true), C::kWrite);
  EXPECT_EQ(PlanAutostartChange(false, {}, "", true), C::kNothing);
}

TEST(AutostartTest, AProgramReplacedWhileRunningKeepsItsPath) {
  EXPECT_EQ(AutostartExePathFrom("/opt/t/tarnwick (deleted)"), "/opt/t/tarnwick");
  EXPECT_EQ(AutostartExePathFrom("/opt/t/tarnwick"), "/opt/t/tarnwick");
  EXPECT_EQ(AutostartExePathFrom(" (deleted)"), " (deleted)");
  EXPECT_EQ(AutostartExePathFrom(""), "");
}

class AutostartServiceTest : public tarnwick::testing::TempHomeTest {
 protected:
  // An entry as another tool (or an older version) may have written it.
  void writeRawEntry(const std::string& exec, const std::string& moreKeys = {}) {
    const std::string path = platform::AutostartEntryPath(kAutostartEntryName);
    platform::EnsureDir(path.substr(0, path.rfind('/')));
    std::ofstream(path) << "[Desktop Entry]\nType=Application\nName=x\nExec=" << exec << "\n"
                        << moreKeys;
  }
  // A system-wide entry, as a package installs it.
  void writeSystemEntry(const std::string& exec) {
    const std::string dir = tempHome_.systemConfig() + "/autostart";
    platform::EnsureDir(dir);
    std::ofstream(dir + "/" + std::string(kAutostartEntryName) + ".desktop")
        << "[Desktop Entry]\nType=Application\nName=x\nExec=" << exec << "\n";
  }
  bool ownEntryEnabled() {
    const auto entry = platform::ReadEffectiveAutostartEntry(kAutostartEntryName);
    return entry && entry->own && entry->enabled;
  }

  std::string exe_ = kExe;
  AutostartService service_{[this] { return exe_; }};
};

TEST_F(AutostartServiceTest, OnRewritesAnotherSpellingToTheExactCommand) {
  EXPECT_FALSE(service_.isAutostartEnabled());
  writeRawEntry("\"/OPT/tarnwick/bin/tarnwick\"");
  EXPECT_TRUE(service_.isAutostartEnabled());
  EXPECT_TRUE(service_.setAutostart(true));
  EXPECT_EQ(platform::ReadAutostartEntry(kAutostartEntryName), (Command{kExe, "--tray"}));
  EXPECT_TRUE(service_.setAutostart(true));  // already exact: nothing written

  writeRawEntry("/opt/My App/tarnwick --tray");
  exe_ = "/opt/My App/tarnwick";
  EXPECT_FALSE(service_.isAutostartEnabled());
  EXPECT_TRUE(service_.setAutostart(true));
  EXPECT_TRUE(service_.isAutostartEnabled());
  EXPECT_EQ(platform::ReadAutostartEntry(kAutostartEntryName),
            (Command{"/opt/My App/tarnwick", "--tray"}));
}

TEST_F(AutostartServiceTest, OffRemovesAnyEntryAndAnUnknownPathRefusesOn) {
  EXPECT_TRUE(service_.setAutostart(false));  // nothing there: already off
  writeRawEntry("/usr/bin/other --tray");
  EXPECT_FALSE(service_.isAutostartEnabled());
  EXPECT_TRUE(service_.setAutostart(false));
  EXPECT_FALSE(platform::ReadAutostartEntry(kAutostartEntryName).has_value());

  exe_.clear();
  EXPECT_FALSE(service_.setAutostart(true));
  EXPECT_FALSE(platform::ReadAutostartEntry(kAutostartEntryName).has_value());
  writeRawEntry("\"/opt/Tarnwick/bin/tarnwick\" --tray");
  EXPECT_FALSE(service_.isAutostartEnabled());
}

TEST_F(AutostartServiceTest, AnEntryTheDesktopSkipsIsOffAndOnRepairsIt) {
  for (const char* skipped : {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n"}) {
    writeRawEntry("\"/opt/Tarnwick/bin/tarnwick\" \"--tray\"", skipped);
    EXPECT_FALSE(service_.isAutostartEnabled()) << skipped;
    EXPECT_TRUE(service_.setAutostart(false)) << skipped;  // already off
    EXPECT_TRUE(service_.setAutostart(true)) << skipped;
    EXPECT_TRUE(ownEntryEnabled()) << skipped;
    EXPECT_TRUE(service_.isAutostartEnabled()) << skipped;
  }
}

TEST_F(AutostartServiceTest, OffHidesASystemWideEntryRatherThanExposingIt) {
  writeSystemEntry("/opt/Tarnwick/bin/tarnwick --tray");
  EXPECT_TRUE(service_.isAutostartEnabled());  // the desktop starts it

  EXPECT_TRUE(service_.setAutostart(true));
  EXPECT_TRUE(service_.setAutostart(false));
  EXPECT_FALSE(service_.isAutostartEnabled());
  EXPECT_TRUE(service_.setAutostart(false));
  EXPECT_FALSE(service_.isAutostartEnabled());

  EXPECT_TRUE(service_.setAutostart(true));
  EXPECT_TRUE(ownEntryEnabled());
  EXPECT_TRUE(service_.isAutostartEnabled());
}

}  // namespace
}  // namespace tarnwick::runner
