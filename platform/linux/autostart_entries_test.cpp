#include "platform/autostart_entries.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "testing/temp_home.h"

namespace tarnwick::platform {
namespace {

class AutostartEntryTest : public tarnwick::testing::TempHomeTest {
 protected:
  // An entry file as another tool, the desktop or a package may write it.
  static void WriteRaw(const std::string& configDir, const std::string& text) {
    EnsureDir(configDir + "/autostart");
    std::ofstream(configDir + "/autostart/app.desktop") << text;
  }
  void writeOwn(const std::string& text) { WriteRaw(tempHome_.configHome(), text); }
  void writeSystem(const std::string& text) { WriteRaw(tempHome_.systemConfig(), text); }
};

TEST(AutostartExecTest, EscapesEverythingTheLauncherWouldInterpret) {
  EXPECT_EQ(AutostartExecLine({"/opt/a b/run", "--x"}), "\"/opt/a b/run\" \"--x\"");
  // In the file a backslash of the quoting is itself escaped as "\\".
  EXPECT_EQ(AutostartExecLine({"/o/\"q\"`b`$v\\%"}),
            "\"/o/\\\\\"q\\\\\"\\\\`b\\\\`\\\\$v\\\\\\\\%%\"");
  for (const std::vector<std::string>& refused : std::vector<std::vector<std::string>>{
           {}, {"relative/run"}, {"/a\nb"}, {"/a", "tab\there"}}) {
    EXPECT_EQ(AutostartExecLine(refused), "");
  }
}

TEST_F(AutostartEntryTest, RoundTripsThroughTheFile) {
  const std::vector<std::string> command = {"/home/u/My \"Apps\"/$HOME/`id`/50%\\x/tarnwick",
                                            "--restore-sysproxy"};
  ASSERT_TRUE(WriteAutostartEntry("Tarnwick-restore-sysproxy", command).ok);
  EXPECT_EQ(AutostartEntryPath("Tarnwick-restore-sysproxy"),
            tempHome_.configHome() + "/autostart/Tarnwick-restore-sysproxy.desktop");
  EXPECT_EQ(ReadAutostartEntry("Tarnwick-restore-sysproxy"), command);
  EXPECT_TRUE(RemoveAutostartEntry("Tarnwick-restore-sysproxy"));
  EXPECT_FALSE(ReadAutostartEntry("Tarnwick-restore-sysproxy").has_value());
  EXPECT_TRUE(RemoveAutostartEntry("Tarnwick-restore-sysproxy"));
  EXPECT_EQ(AutostartEntryPath("../escape"), "");
}

TEST_F(AutostartEntryTest, AnEntryTheDesktopSkipsReadsAsDisabled) {
  struct Case {
    const char* keys;
    bool enabled;
  };
  const Case cases[] = {
      {"", true},
      {"Hidden=false\nX-GNOME-Autostart-enabled=true\n", true},
      {"Hidden=true\n", false},
      {"Hidden = true\n", false},
      {"Hidden=1\n", false},
      {"X-GNOME-Autostart-enabled=false\n", false},
      {"X-GNOME-Autostart-enabled = 0\n", false},
      {"Hidden=yes\n", true},  // not a boolean: the desktop ignores it
      {"[Other Group]\nHidden=true\n", true},
      // A key given twice counts as the desktop reads it: the last one.
      {"X-GNOME-Autostart-enabled=true\nX-GNOME-Autostart-enabled=false\n", false},
      {"Hidden=true\nHidden=false\n", true},
      {"Hidden=false\n[Other Group]\nHidden=false\n[Desktop Entry]\nHidden=true\n", false},
  };
  for (const Case& c : cases) {
    writeOwn(std::string("[Desktop Entry]\nType=Application\nExec=/opt/app --tray\n") + c.keys);
    const std::optional<AutostartEntryState> entry = ReadEffectiveAutostartEntry("app");
    ASSERT_TRUE(entry.has_value()) << c.keys;
    EXPECT_EQ(entry->enabled, c.enabled) << c.keys;
    EXPECT_TRUE(entry->own) << c.keys;
    EXPECT_EQ(entry->command, (std::vector<std::string>{"/opt/app", "--tray"})) << c.keys;
  }
}

TEST_F(AutostartEntryTest, TheUsersEntryOverridesASystemWideOne) {
  EXPECT_FALSE(ReadEffectiveAutostartEntry("app").has_value());
  // The later folder of the list only counts where the earlier has none;
  // a relative folder is no folder of the list.
  const std::string later = tempHome_.root() + "/xdg-later";
  tempHome_.setEnv("XDG_CONFIG_DIRS", "relative:" + tempHome_.systemConfig() + ":" + later);
  WriteRaw(later, "[Desktop Entry]\nType=Application\nExec=/opt/later\n");
  EXPECT_EQ(ReadEffectiveAutostartEntry("app")->command, std::vector<std::string>{"/opt/later"});
  writeSystem("[Desktop Entry]\nType=Application\nExec=/opt/system\n");
  std::optional<AutostartEntryState> entry = ReadEffectiveAutostartEntry("app");
  ASSERT_TRUE(entry.has_value());
  EXPECT_FALSE(entry->own);
  EXPECT_EQ(entry->command, std::vector<std::string>{"/opt/system"});

  writeOwn("[Desktop Entry]\nType=Application\nHidden=true\n");
  entry = ReadEffectiveAutostartEntry("app");
  ASSERT_TRUE(entry.has_value());
  EXPECT_TRUE(entry->own);
  EXPECT_FALSE(entry->enabled);
  EXPECT_TRUE(entry->command.empty());

  // A file the desktop does not load stands for nothing: the system-wide
  // entry of that name is started.
  writeOwn("[Desktop Entry]\nHidden=true\n");
  entry = ReadEffectiveAutostartEntry("app");
  ASSERT_TRUE(entry.has_value());
  EXPECT_FALSE(entry->own);
  EXPECT_TRUE(entry->enabled);
  EXPECT_EQ(entry->command, std::vector<std::string>{"/opt/system"});
}

TEST_F(AutostartEntryTest, SwitchingOffHidesASystemWideEntryInsteadOfExposingIt) {
  ASSERT_TRUE(WriteAutostartEntry("app", {"/opt/app", "--tray"}).ok);
  EXPECT_TRUE(DisableAutostartEntry("app"));
  EXPECT_FALSE(ReadEffectiveAutostartEntry("app").has_value());  // no system entry: removed
  EXPECT_TRUE(DisableAutostartEntry("app"));

  writeSystem("[Desktop Entry]\nType=Application\nExec=/opt/app --tray\n");
  ASSERT_TRUE(WriteAutostartEntry("app", {"/opt/app", "--tray"}).ok);
  EXPECT_TRUE(DisableAutostartEntry("app"));
  const std::optional<AutostartEntryState> entry = ReadEffectiveAutostartEntry("app");
  ASSERT_TRUE(entry.has_value());
  EXPECT_TRUE(entry->own);
  EXPECT_FALSE(entry->enabled);
  std::ifstream system(tempHome_.systemConfig() + "/autostart/app.desktop");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(system), {}),
            "[Desktop Entry]\nType=Application\nExec=/opt/app --tray\n");  // never touched
  EXPECT_FALSE(DisableAutostartEntry("../app"));
}

}  // namespace
}  // namespace tarnwick::platform
