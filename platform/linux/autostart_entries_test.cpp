#include "platform/autostart_entries.h"

#include <gtest/gtest.h>

#include "testing/temp_home.h"

namespace tarnwick::platform {
namespace {

class AutostartEntryTest : public tarnwick::testing::TempHomeTest {};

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

}  // namespace
}  // namespace tarnwick::platform
