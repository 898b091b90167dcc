/*
 * Compares whole argument lists, so that order, omission and trimming are checked at once, first
 * with everything optional blank and then with everything set.
 */
#include "app/connection/core_urltest_args.h"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

TEST(CoreUrlTestArgs, OptionalSwitchesComeInTheirOrderOnlyWhenTheyHoldSomething) {
  BrandConfig bare = BrandConfig::fallback();
  // Blanks replace whatever the fallback brand holds, so only the three fixed arguments may
  // remain.
  bare.speedTestUrls = {QStringLiteral("  "), QString()};
  bare.speedTestMode = QStringLiteral("  ");
  EXPECT_EQ(coreUrlTestArgs("/p/urltest.json", bare, 0),
            (QStringList{"-urltest", "-c", "/p/urltest.json"}));

  BrandConfig full = bare;
  // The empty middle entry must not leave a doubled comma in the joined text.
  full.speedTestUrls = {QStringLiteral(" https://a.example/gen_204 "), QString(),
                        QStringLiteral("http://b.example")};
  full.speedTestMode = QStringLiteral(" tcp ");
  EXPECT_EQ(urlTestTargets(full), "https://a.example/gen_204,http://b.example");
  EXPECT_EQ(coreUrlTestArgs("/p/urltest-one.json", full, -90000, QStringLiteral("东京 (2)")),
            (QStringList{"-urltest", "-c", "/p/urltest-one.json", "-urltest-targets",
                         "https://a.example/gen_204,http://b.example", "-urltest-mode", "tcp",
                         "-clock-offset-ms", "-90000", "-urltest-only", "东京 (2)"}));
}

}  // namespace
}  // namespace tarnwick::app
