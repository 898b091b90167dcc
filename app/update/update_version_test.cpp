/*
 * Checks the version rules with tables of texts: offers against a running build, the forced marks,
 * equality and what can be installed. The rows sit at the borders of the rules, where a plain text
 * comparison would give another answer.
 */
#include "app/update/update_version.h"

#include <gtest/gtest.h>

namespace tarnwick::app::update_version {
namespace {

TEST(UpdateVersionTest, OfferAgainstRunningBuild) {
  struct Case {
    const char* offered;
    const char* runningName;
    int runningCode;
    bool newer;
  };
  const Case cases[] = {
      {"1.4.10", "1.4.9", 0, true},  // groups compare as numbers, not as text
      {"1.4.9", "1.4.10", 0, false},
      {"1.4.2", "1.4.2", 0, false},
      {"1.4", "1.4.0", 0, false},    // a missing group counts 0
      {"1.4.0.1", "1.4", 0, true},
      {"20", "", 19, true},          // a whole number against the build code
      {"20", "99.0", 20, false},
      {"1.5.0-beta", "1.4.9", 0, true},
      {"ver1.5", "1.4.9", 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isNewer(c.offered, c.runningName, c.runningCode), c.newer) << c.offered;
  }
}

TEST(UpdateVersionTest, ForcedMarkAndVersionText) {
  EXPECT_TRUE(isForced(QStringLiteral("1.5.0!")));
  EXPECT_TRUE(isForced(QStringLiteral("1.5.0\uFF01")));
  EXPECT_FALSE(isForced(QStringLiteral("1.5.0")));
  // Trimming comes after the marks are removed, so the spaces outside them go too.
  EXPECT_EQ(versionOf(QStringLiteral(" !1.5.0\uFF01 ")), QStringLiteral("1.5.0"));
}

TEST(UpdateVersionTest, SameVersionAndInstallable) {
  EXPECT_TRUE(sameVersion(QStringLiteral("ver1.4.2"), QStringLiteral("1.4.2")));
  EXPECT_FALSE(sameVersion(QStringLiteral("1.5"), QStringLiteral("1.5.0")));
  EXPECT_EQ(nums(QStringLiteral("ver1.4.10")), (QList<qint64>{1, 4, 10}));
  // The first group does not fit into 64 bits and counts 0.
  EXPECT_EQ(nums(QStringLiteral("99999999999999999999.1")), (QList<qint64>{0, 1}));
  for (const char* yes : {"1.5", "1.5.0", "10.20.30.40"}) EXPECT_TRUE(installable(yes)) << yes;
  // One group alone, any suffix or prefix, an empty group and a trailing newline are all refused.
  for (const char* no : {"20", "1.5.0-beta", "v1.5", "1..5", "1.5.", " 1.5", "1.2\n", "1.2\n\n"}) {
    EXPECT_FALSE(installable(no)) << no;
  }
}

}  // namespace
}  // namespace tarnwick::app::update_version
