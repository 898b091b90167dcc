#include "platform/autostart_entries.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
  EXPECT_EQ(AutostartExecLine({"/o/\"q\"`b`$v\\", "5%"}),
            "\"/o/\\\\\"q\\\\\"\\\\`b\\\\`\\\\$v\\\\\\\\\" \"5%%\"");
  for (const std::vector<std::string>& refused : std::vector<std::vector<std::string>>{
           {}, {"relative/run"}, {"/a\nb"}, {"/a", "tab\there"}}) {
    EXPECT_EQ(AutostartExecLine(refused), "");
  }
}

TEST_F(AutostartEntryTest, RoundTripsThroughTheFile) {
  const std::vector<std::string> command = {"/home/u/My \"Apps\"/$HOME/`id`/\\x/tarnwick",
                                            "--restore-sysproxy", "50%"};
  ASSERT_TRUE(WriteAutostartEntry("Tarnwick-restore-sysproxy", command).ok);
  EXPECT_EQ(AutostartEntryPath("Tarnwick-restore-sysproxy"),
            tempHome_.configHome() + "/autostart/Tarnwick-restore-sysproxy.desktop");
  EXPECT_EQ(ReadAutostartEntry("Tarnwick-restore-sysproxy"), command);
  EXPECT_TRUE(RemoveAutostartEntry("Tarnwick-restore-sysproxy"));
  EXPECT_FALSE(ReadAutostartEntry("Tarnwick-restore-sysproxy").has_value());
  EXPECT_TRUE(RemoveAutostartEntry("Tarnwick-restore-sysproxy"));
  EXPECT_EQ(AutostartEntryPath("../escape"), "");
}

// Asks the desktop's own loader and launcher (GLib's) what an entry starts.
class DesktopLaunchTest : public AutostartEntryTest {
 protected:
  void SetUp() override {
    // No session bus: the launcher's announcement goes nowhere at once.
    tempHome_.setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + tempHome_.root() + "/no-bus");
  }

  // An executable "prog" in a folder of that name that records the
  // arguments it was started with, its own path first.
  std::string program(const std::string& folder) {
    const std::string dir = tempHome_.root() + "/programs/" + folder;
    EXPECT_TRUE(EnsureDir(dir).ok) << folder;
    const std::string path = dir + "/prog";
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > "
                        << record() << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
  std::string record() const { return tempHome_.root() + "/started"; }

  // What the desktop starts from the entry "app": the arguments the program
  // got, or nullopt when the desktop refuses the file or starts nothing.
  std::optional<std::vector<std::string>> desktopStarts() {
    const std::string entry = AutostartEntryPath("app");
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    if (info == nullptr) return std::nullopt;
    ::unlink(record().c_str());
    GPid pid = 0;
    const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
        info, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
        [](GDesktopAppInfo*, GPid started, gpointer out) { *static_cast<GPid*>(out) = started; },
        &pid, nullptr);
    g_object_unref(info);
    if (!launched || pid <= 0) return std::nullopt;
    int status = 0;
    ::waitpid(pid, &status, 0);
    g_spawn_close_pid(pid);
    std::ifstream in(record());
    if (!in) return std::nullopt;
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
  }

  // The same question asked of the reader here.
  static std::optional<std::vector<std::string>> readerStarts() {
    const std::optional<AutostartEntryState> entry = ReadEffectiveAutostartEntry("app");
    if (!entry || !entry->enabled || entry->command.empty()) return std::nullopt;
    return entry->command;
  }
};

TEST_F(DesktopLaunchTest, WhatIsWrittenTheDesktopStartsAndWhatItCannotStartIsRefused) {
  struct Case {
    const char* folder;
    bool written;
  };
  const Case cases[] = {
      {"bin", true},
      {"My \"Apps\" $HOME `id` \\x 'q' ;#~", true},
      {"Программы", true},
      {"per%cent", false},
      {"per%u", false},
      {"caf\xE9", false},  // not UTF-8
  };
  for (const Case& c : cases) {
    const std::vector<std::string> command = {program(c.folder), "--tray", "50%"};
    const OpResult written = WriteAutostartEntry("app", command);
    EXPECT_EQ(written.ok, c.written) << c.folder;
    if (c.written) {
      EXPECT_EQ(desktopStarts(), command) << c.folder;
      EXPECT_EQ(readerStarts(), command) << c.folder;
    } else {
      EXPECT_EQ(written.op, "command") << c.folder;
      EXPECT_FALSE(ReadEffectiveAutostartEntry("app").has_value()) << c.folder;
    }
    RemoveAutostartEntry("app");
  }
}

// Entries an older version or another tool wrote: the reader says the
// desktop starts one exactly when GLib does, with the same arguments.
TEST_F(DesktopLaunchTest, TheReaderAgreesWithTheDesktopOnEntriesItFinds) {
  const std::string plain = program("bin");
  program("per%cent");
  const std::string percent = tempHome_.root() + "/programs/per%%cent/prog";
  struct Case {
    std::string exec;
    bool started;
  };
  const Case cases[] = {
      {"\"" + plain + "\" \"--tray\" \"50%%\"", true},
      {plain + " %u --tray", true},
      // Looked up as ".../per%%cent/prog", which is not there.
      {"\"" + percent + "\" \"--tray\"", false},
      {"\"" + plain + "\" \"caf\xE9\"", false},  // not UTF-8: no Exec
  };
  for (const Case& c : cases) {
    writeOwn("[Desktop Entry]\nType=Application\nName=app\nExec=" + c.exec + "\n");
    const std::optional<std::vector<std::string>> started = desktopStarts();
    EXPECT_EQ(started.has_value(), c.started) << c.exec;
    EXPECT_EQ(readerStarts(), started) << c.exec;
  }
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
