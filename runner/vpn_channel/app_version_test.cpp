/*
 * Checks the built-in version and how version texts are cut down to a bare name.
 */
#include "runner/vpn_channel/app_version.h"

#include <gtest/gtest.h>

namespace tarnwick::runner {
namespace {

TEST(AppVersionTest, NameIsTheVersionBeforeBuildAndPreReleaseParts) {
  EXPECT_EQ(ReadAppVersion(), (AppVersionInfo{"1.0.4", 6}));
  EXPECT_EQ(ParseVersionText(" 2.3.1-beta+17 ", 5), (AppVersionInfo{"2.3.1", 5}));
  EXPECT_EQ(ParseVersionText("1.0.4+6", -1), (AppVersionInfo{"1.0.4", 0}));
  EXPECT_EQ(ParseVersionText("+6", 6), (AppVersionInfo{"", 6}));
  // The "-" here sits inside the build part, so the cut at "+" has already removed it.
  EXPECT_EQ(ParseVersionText("1.2+rc-1", 1), (AppVersionInfo{"1.2", 1}));
  EXPECT_EQ(ParseVersionText("\t3.0\r\n", 9), (AppVersionInfo{"3.0", 9}));
}

}  // namespace
}  // namespace tarnwick::runner
