/*
 * Checks autostart in two layers: the pure functions on tables of commands and paths, and
 * AutostartService on real entry files in a temporary home. The service tests write entries by
 * hand, switch autostart on or off, and read the result back both through the service and through
 * the platform functions. They hold the service to the desktop's own reading: an entry is on only
 * if the desktop would start it and it names this program.
 */
#include "runner/shell/autostart.h"

#include <gtest/gtest.h>

#include <filesystem>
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

// Only the first word of the command is compared, so arguments do not matter. A path cut at a
// space therefore fails on "/opt/My", whatever follows it.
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
  // An empty path matches nothing, not even an equally empty program.
  EXPECT_FALSE(SameProgramPath(true, {""}, ""));
}

TEST(AutostartTest, ChangesArePlannedFromWhatIsThere) {
  using C = AutostartChange;
  const Command exact = {kExe, "--tray"};
  EXPECT_EQ(PlanAutostartChange(true, {"/usr/bin/other"}, kExe, false), C::kDelete);
  EXPECT_EQ(PlanAutostartChange(false, {}, kExe, false), C::kNothing);
  EXPECT_EQ(PlanAutostartChange(true, exact, kExe, true), C::kNothing);
  // This command and the one without the switch below both count as on for SameProgramPath(), yet
  // are rewritten, because the plan wants the exact command.
  EXPECT_EQ(PlanAutostartChange(true, {"/OPT/Tarnwick/bin/tarnwick", "--tray"}, kExe, true),
            C::kWrite);
  EXPECT_EQ(PlanAutostartChange(true, {kExe}, kExe, true), C::kWrite);
  EXPECT_EQ(PlanAutostartChange(false, {}, kExe, true), C::kWrite);
  EXPECT_EQ(PlanAutostartChange(false, {}, "", true), C::kNothing);
}

TEST(AutostartTest, AProgramReplacedWhileRunningKeepsItsPath) {
  EXPECT_EQ(AutostartExePathFrom("/opt/t/tarnwick (deleted)"), "/opt/t/tarnwick");
  EXPECT_EQ(AutostartExePathFrom("/opt/t/tarnwick"), "/opt/t/tarnwick");
  // The mark is dropped only from something longer than itself, so this name stays whole.
  EXPECT_EQ(AutostartExePathFrom(" (deleted)"), " (deleted)");
  EXPECT_EQ(AutostartExePathFrom(""), "");
}

// Gives each test a home of its own and a service whose program path the test can change.
class AutostartServiceTest : public tarnwick::testing::TempHomeTest {
 protected:
  // An entry as another tool (or an older version) may have written it.
  void writeRawEntry(const std::string& exec, const std::string& moreKeys = {}) {
    const std::string path = platform::AutostartEntryPath(kAutostartEntryName);
    // A file stream does not create folders, so the entry's folder, the path up to its last slash,
    // must exist first.
    platform::EnsureDir(path.substr(0, path.rfind('/')));
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the service reads it.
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
    // Asks for `own` as well as `enabled`, so an entry that is enabled but not the user's own does
    // not pass.
    return entry && entry->own && entry->enabled;
  }

  std::string exe_ = kExe;
  // Reads exe_ at each call, so a test can change or clear the path after the service has been
  // built.
  AutostartService service_{[this] { return exe_; }};
};

TEST_F(AutostartServiceTest, OnRewritesAnotherSpellingToTheExactCommand) {
  EXPECT_FALSE(service_.isAutostartEnabled());
  writeRawEntry("\"/OPT/tarnwick/bin/tarnwick\"");
  // On despite the other letter case and the missing switch; the setAutostart(true) that follows
  // still replaces it with the exact command.
  EXPECT_TRUE(service_.isAutostartEnabled());
  EXPECT_TRUE(service_.setAutostart(true));
  EXPECT_EQ(platform::ReadAutostartEntry(kAutostartEntryName), (Command{kExe, "--tray"}));
  EXPECT_TRUE(service_.setAutostart(true));  // already exact: nothing written

  // Unquoted, the space splits the path and the program reads as "/opt/My", so the entry is not
  // ours until it is rewritten as one argument.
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
  // Off goes by the entry's name, not its program: an entry that starts something else reads as
  // not on, yet is still removed.
  EXPECT_TRUE(service_.setAutostart(false));
  EXPECT_FALSE(platform::ReadAutostartEntry(kAutostartEntryName).has_value());

  exe_.clear();
  // Without a path there is no command to write, so on answers false and leaves no file.
  EXPECT_FALSE(service_.setAutostart(true));
  EXPECT_FALSE(platform::ReadAutostartEntry(kAutostartEntryName).has_value());
  writeRawEntry("\"/opt/Tarnwick/bin/tarnwick\" --tray");
  // Even a correct entry reads as off here, since there is no path to compare it with.
  EXPECT_FALSE(service_.isAutostartEnabled());
}

// A program path the desktop cannot start from an entry ("%" in a folder
// name): on is refused instead of answered true, and an entry an older
// version wrote for it, which the desktop never starts, reads as off.
TEST_F(AutostartServiceTest, APathTheDesktopCannotStartIsRefused) {
  exe_ = "/opt/per%cent/tarnwick";
  // The plan is still to write, as the path is not empty; the refusal comes from the failed write.
  EXPECT_FALSE(service_.setAutostart(true));
  EXPECT_FALSE(platform::ReadAutostartEntry(kAutostartEntryName).has_value());
  // "%%" is how an Exec line spells a literal percent sign, so this entry does name exe_.
  writeRawEntry("\"/opt/per%%cent/tarnwick\" \"--tray\"");
  EXPECT_FALSE(service_.isAutostartEnabled());
  EXPECT_FALSE(service_.setAutostart(true));
  // The desktop never starts this entry, so it counts as not found and off succeeds with nothing
  // to do.
  EXPECT_TRUE(service_.setAutostart(false));
  EXPECT_FALSE(ownEntryEnabled());
}

TEST_F(AutostartServiceTest, AnEntryTheDesktopSkipsIsOffAndOnRepairsIt) {
  for (const char* skipped : {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n"}) {
    // The command is exact, so only the added key can make the entry read as off.
    writeRawEntry("\"/opt/Tarnwick/bin/tarnwick\" \"--tray\"", skipped);
    EXPECT_FALSE(service_.isAutostartEnabled()) << skipped;
    EXPECT_TRUE(service_.setAutostart(false)) << skipped;  // already off
    EXPECT_TRUE(service_.setAutostart(true)) << skipped;
    EXPECT_TRUE(ownEntryEnabled()) << skipped;
    EXPECT_TRUE(service_.isAutostartEnabled()) << skipped;
  }
}

// Entries as other tools and hands write them, each read as the desktop
// (GLib's key-file reader and the GNOME session) reads it at log-in: on
// exactly when the desktop starts it. Off then ends every entry the
// desktop starts, and on repairs each into the exact command.
TEST_F(AutostartServiceTest, EachEntryReadsAsTheDesktopReadsIt) {
  const std::string g = "[Desktop Entry]\n";
  const std::string t = "Type=Application\n";
  const std::string e = "Exec=\"/opt/Tarnwick/bin/tarnwick\" --tray\n";
  const std::string k = "X-GNOME-Autostart-enabled";
  std::string crlf = g + t + e;
  // Inserting before the line feed moves it one place on, so the step of 2 passes both characters;
  // a smaller step would find the same line feed again without end.
  for (std::size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) {
    crlf.insert(at, "\r");
  }
  struct Case {
    const char* why;
    std::string text;
    bool started;
  };
  // The two switches treat odd values in opposite ways: the enabling key stops the entry unless it
  // reads as true or 1, while Hidden stops it only when it does, so "True" switches off through
  // the first and is ignored in the second. Where a key is repeated, its last value decides. The
  // row with 70000 filler characters catches a reader that stops after the first 64 KiB.
  const Case cases[] = {
      {"plain", g + t + e, true},
      {"switched on", g + t + e + k + "=true\n", true},
      {"not the word true", g + t + e + k + "=True\n", false},
      {"not a boolean", g + t + e + k + "=junk\n", false},
      {"empty", g + t + e + k + "=\n", false},
      {"the last of a key holds", g + t + e + k + "=false\n" + k + "=junk\n", false},
      {"the last of a key holds, on", g + t + e + k + "=junk\n" + k + "=true\n", true},
      {"trailing blanks after a boolean", g + t + e + k + "=true \t\n", true},
      {"blanks around the =", g + t + e + k + " = 1\n", true},
      {"a vertical tab is no blank", g + t + e + k + "=true\v\n", false},
      {"a translated key is another key", g + t + e + k + "[de]=false\n", true},
      {"Hidden not a boolean", g + t + e + "Hidden=True\n", true},
      {"Hidden", g + t + e + "Hidden=1\n", false},
      {"the group opened again", g + t + e + "[Other]\n" + g + "Hidden=true\n", false},
      {"the key past 64 KiB", g + t + e + "# " + std::string(70000, 'x') + "\n" + k + "=false\n",
       false},
      {"a stray line", g + t + e + "stray line\n", false},
      {"a byte-order mark", "\xEF\xBB\xBF" + g + t + e, false},
      {"another group first", "[Other]\nA=b\n" + g + t + e, false},
      {"a key before any group", t + g + t + e, false},
      {"no Type", g + e, false},
      {"Type with a trailing blank", g + "Type=Application \n" + e, false},
      {"no Exec", g + t, false},
      {"an empty Exec", g + t + "Exec=\n", false},
      {"a bad key name", g + t + e + "Foo]=1\n", false},
      {"another encoding", g + t + e + "Encoding=Latin-1\n", false},
      {"a blank inside the group name", "[ Desktop Entry]\n" + t + e, false},
      {"more after the group's ]", "[Desktop Entry] x\n" + t + e, false},
      {"an indented group line", "  \t" + g + t + e, true},
      {"blanks after the group's ]", "[Desktop Entry] \t \n" + t + e, true},
      {"comments and blank lines first", "# c\n\n" + g + t + e, true},
      {"CR LF line ends", crlf, true},
  };
  const std::string path = platform::AutostartEntryPath(kAutostartEntryName);
  platform::EnsureDir(path.substr(0, path.rfind('/')));
  for (const Case& c : cases) {
    // Binary mode and truncation put exactly the row's bytes in the file, with nothing left from
    // the row before.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(service_.isAutostartEnabled(), c.started) << c.why;
    EXPECT_TRUE(service_.setAutostart(false)) << c.why;
    // Off deletes only what the desktop would start. For the other rows the plan is to do nothing,
    // so the file may stay.
    if (c.started) {
      EXPECT_FALSE(std::filesystem::exists(path)) << c.why;
    }
    EXPECT_FALSE(service_.isAutostartEnabled()) << c.why;

    // Written again because off may have removed it; on must repair the row's own text, not just
    // fill an empty place.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_TRUE(service_.setAutostart(true)) << c.why;
    EXPECT_EQ(platform::ReadAutostartEntry(kAutostartEntryName), (Command{kExe, "--tray"}))
        << c.why;
    EXPECT_TRUE(service_.isAutostartEnabled()) << c.why;
  }
}

// Deleting the user's file alone would let the system-wide entry of the same name take effect
// again, so off has to leave something that hides it.
TEST_F(AutostartServiceTest, OffHidesASystemWideEntryRatherThanExposingIt) {
  writeSystemEntry("/opt/Tarnwick/bin/tarnwick --tray");
  EXPECT_TRUE(service_.isAutostartEnabled());  // the desktop starts it

  // The system-wide command is already exact, so this writes nothing and the off that follows
  // meets the system-wide entry itself.
  EXPECT_TRUE(service_.setAutostart(true));
  EXPECT_TRUE(service_.setAutostart(false));
  EXPECT_FALSE(service_.isAutostartEnabled());
  // A second off must not undo the hiding: the hidden entry counts as not found, so nothing is
  // touched.
  EXPECT_TRUE(service_.setAutostart(false));
  EXPECT_FALSE(service_.isAutostartEnabled());

  EXPECT_TRUE(service_.setAutostart(true));
  // The hidden entry was not found, so on wrote an entry of the user's own rather than relying on
  // the system-wide one.
  EXPECT_TRUE(ownEntryEnabled());
  EXPECT_TRUE(service_.isAutostartEnabled());
}

}  // namespace
}  // namespace tarnwick::runner
