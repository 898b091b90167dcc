#include "platform/desktop_look.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/linux/desktop_look_parse.h"
#include "platform/program_starts.h"
#include "testing/temp_home.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;

TEST(DesktopLookParse, ColorSchemeAndThemeNames) {
  struct Case {
    const char* value;
    std::optional<bool> scheme;
    std::optional<bool> theme;
  };
  const Case cases[] = {
      {"prefer-dark", true, true},
      {"prefer-light", false, std::nullopt},
      {"default", false, std::nullopt},
      {"Adwaita-dark", std::nullopt, true},
      {"Yaru-DARK", std::nullopt, true},
      {"Adwaita", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"dark", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ColorSchemeIsDark(c.value), c.scheme) << c.value;
    EXPECT_EQ(ThemeNameIsDark(c.value), c.theme) << c.value;
  }
}

// The desktop's settings library picks its storage and its schemas once per
// process, so every case reads in a fresh process of its own (the test body
// runs again in the child up to the statement). The child's exit code
// carries the reading: dark in the tens (0 light, 1 dark, 2 absent),
// animations in the ones (0 on, 1 off, 2 absent), and 100 when reading
// started a program.
class DesktopLookTest : public tarnwick::testing::TempHomeTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tempHome_.setEnv("GSETTINGS_SCHEMA_DIR", std::nullopt);
  }

  static int Code(std::optional<bool> value) { return !value ? 2 : (*value ? 1 : 0); }

  static void ExitWithReading() {
    const std::uint64_t before = ProgramStartsOnThisThread();
    const DesktopLook look = ReadDesktopLook();
    if (ProgramStartsOnThisThread() != before) std::_Exit(100);
    std::_Exit(10 * Code(look.dark) + Code(look.animationsOff));
  }

  static bool SystemSchemaInstalled() {
    return fs::exists("/usr/share/glib-2.0/schemas/org.gnome.desktop.interface.gschema.xml");
  }

  void Store(const std::string& lines) {
    const fs::path store = fs::path(tempHome_.configHome()) / "glib-2.0" / "settings";
    fs::create_directories(store);
    std::ofstream(store / "keyfile") << "[org/gnome/desktop/interface]\n" << lines;
    tempHome_.setEnv("GSETTINGS_BACKEND", "keyfile");
  }
};

TEST_F(DesktopLookTest, ReadsTheUsersStoredSettingsWithoutStartingAProgram) {
  if (!SystemSchemaInstalled()) GTEST_SKIP() << "the desktop's interface schema is not installed";
  Store("color-scheme='prefer-dark'\nenable-animations=false\n");
  EXPECT_EXIT(ExitWithReading(), ::testing::ExitedWithCode(11), "");

  // A theme name speaks only when the scheme says nothing of its own.
  Store("color-scheme='default'\ngtk-theme='Adwaita-dark'\n");
  EXPECT_EXIT(ExitWithReading(), ::testing::ExitedWithCode(0), "");

  // Nothing stored: the schema's defaults, light with animations on.
  tempHome_.setEnv("GSETTINGS_BACKEND", "memory");
  EXPECT_EXIT(ExitWithReading(), ::testing::ExitedWithCode(0), "");
}

TEST_F(DesktopLookTest, WithoutTheSchemaThereIsNoSetting) {
  // The schema is looked up first: an unknown one would end the process.
  tempHome_.setEnv("XDG_DATA_DIRS", tempHome_.root());
  EXPECT_EXIT(ExitWithReading(), ::testing::ExitedWithCode(22), "");
}

}  // namespace
}  // namespace tarnwick::platform
