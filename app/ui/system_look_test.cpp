#include "app/ui/system_look.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/program_starts.h"
#include "testing/temp_home.h"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;

// Activating the window reads the desktop's look again, on the UI thread:
// the read must start no program there (a settings helper per key used to
// block every focus switch). The desktop's settings library picks its
// storage once per process, so the case runs in a fresh process; its exit
// code tells whether the dark scheme arrived (1) and whether a program was
// started (10).
class SystemLookActivationTest : public tarnwick::testing::TempHomeTest {
 protected:
  static void ActivateAndExit() {
    SystemLook::setSource(nullptr);  // the desktop's own settings
    SystemLook::dark().set(false);
    SystemLook::watchApplication();
    const std::uint64_t before = platform::ProgramStartsOnThisThread();
    QEvent activate(QEvent::ApplicationActivate);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &activate);
    QCoreApplication::processEvents();
    const bool started = platform::ProgramStartsOnThisThread() != before;
    std::_Exit((started ? 10 : 0) + (SystemLook::dark().value() ? 1 : 0));
  }
};

TEST_F(SystemLookActivationTest, ActivationReadsTheDesktopWithoutStartingAProgram) {
  if (!fs::exists("/usr/share/glib-2.0/schemas/org.gnome.desktop.interface.gschema.xml")) {
    GTEST_SKIP() << "the desktop's interface schema is not installed";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tempHome_.setEnv("GSETTINGS_SCHEMA_DIR", std::nullopt);
  tempHome_.setEnv("TARNWICK_COLOR_SCHEME", std::nullopt);
  tempHome_.setEnv("TARNWICK_REDUCE_MOTION", std::nullopt);
  const fs::path store = fs::path(tempHome_.configHome()) / "glib-2.0" / "settings";
  fs::create_directories(store);
  std::ofstream(store / "keyfile") << "[org/gnome/desktop/interface]\ncolor-scheme='prefer-dark'\n";
  tempHome_.setEnv("GSETTINGS_BACKEND", "keyfile");
  EXPECT_EXIT(ActivateAndExit(), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace tarnwick::app
