/*
 * Pins the layout measures at the heights and widths where they change, one step to either side of
 * each limit. The compact factor is computed for a roomy, a slightly short and a very short page,
 * and the values derived from it are checked against that same factor. The footer text and the
 * plan pill are checked on their own, the pill through a table of cases with a fixed clock.
 */
#include "app/screens/home/layout/home_layout_math.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarnwick::app {
namespace {

TEST(HomeLayoutMath, TheCompactFactorAndWhatFollowsFromIt) {
  const qreal inf = std::numeric_limits<qreal>::infinity();
  const qreal nan = std::numeric_limits<qreal>::quiet_NaN();
  EXPECT_EQ(compactK(false, inf), 1);
  EXPECT_EQ(compactK(false, nan), 1);
  EXPECT_EQ(compactK(true, 0), 1);
  // Full size needs 477 + 354 = 831 px, and 44 px more, 875, when notices show.
  EXPECT_EQ(compactK(false, 831), 1);
  EXPECT_LT(compactK(false, 830), 1);
  EXPECT_EQ(compactK(true, 875), 1);
  EXPECT_LT(compactK(true, 874), 1);

  // k = 323 / 354 = 0.912, so 1 - k = 0.088: the cap is 0.088 / 0.1, and seal and footer each lose
  // 0.088 * 32 = 2.8.
  const qreal k800 = compactK(false, 800);
  EXPECT_NEAR(k800, 0.912, 0.001);
  EXPECT_NEAR(squeezeCapFor(k800), 0.876, 0.001);
  EXPECT_NEAR(sealSizeFor(k800), 115.2, 0.05);
  EXPECT_NEAR(footerReserve(k800), 21.2, 0.05);

  // 123 / 354 = 0.35 lies under the floor, so k is 0.55 and the seal is 118 - 0.45 * 32 = 103.6.
  const qreal k600 = compactK(false, 600);
  EXPECT_DOUBLE_EQ(k600, 0.55);
  EXPECT_DOUBLE_EQ(squeezeCapFor(k600), 1);
  EXPECT_DOUBLE_EQ(sealSizeFor(k600), 103.6);
  EXPECT_DOUBLE_EQ(footerReserve(k600), 9.6);
  EXPECT_DOUBLE_EQ(squeezeCapFor(1), 0);
}

TEST(HomeLayoutMath, GapsShrinkWithKDownToHalf) {
  EXPECT_DOUBLE_EQ(gap(16, 0.55), 8.8);
  // 16 * 0.4 = 6.4 falls below half of 16, so 8 wins.
  EXPECT_DOUBLE_EQ(gap(16, 0.4), 8);
  EXPECT_DOUBLE_EQ(gap(16, 0.9995), 16);
  EXPECT_DOUBLE_EQ(gap(16, 1), 16);
}

TEST(HomeLayoutMath, LayoutChoiceFillHeightAndInsets) {
  EXPECT_TRUE(homeIsWide(640));
  EXPECT_FALSE(homeIsWide(639));
  EXPECT_FALSE(homeIsTight(700));
  EXPECT_TRUE(homeIsTight(699));
  EXPECT_DOUBLE_EQ(connectFillHeight(100), 0);
  EXPECT_DOUBLE_EQ(connectFillHeight(700), 544);
  EXPECT_DOUBLE_EQ(connectFillHeight(5000), 900);
  EXPECT_DOUBLE_EQ(pageBottomInset(1, false, 0), 24);
  EXPECT_DOUBLE_EQ(pageBottomInset(1, true, 0), 88);
  // 24 reserve + 64 bar + (20 - 8) system inset = 100.
  EXPECT_DOUBLE_EQ(pageBottomInset(1, true, 20), 100);
}

TEST(HomeLayoutMath, TheFooterJoinsItsLinesForTheWideLayout) {
  EXPECT_EQ(homeFooterOneLine(QStringLiteral("Connected  \n\n  via HK\r\nnow")),
            QStringLiteral("Connected via HK now"));
  EXPECT_EQ(homeFooterOneLine(QString()), QString());
  EXPECT_EQ(homeFooterOneLine(QStringLiteral("one line")), QStringLiteral("one line"));
}

TEST(HomeLayoutMath, ThePlanPill) {
  const qint64 now = 1'800'000'000'000;
  // In seconds, like the expiry, while now is in milliseconds.
  const qint64 day = 24 * 3600;
  const qint64 nowSec = now / 1000;
  const struct {
    bool record, none;
    std::optional<qint64> expiredAt;
    PlanPill pill;
  } cases[] = {
      {false, false, nowSec + 100 * day, PlanPill::none},
      {true, true, nowSec + 100 * day, PlanPill::noPlan},
      {true, false, nowSec - 1, PlanPill::expired},
      {true, false, nowSec + 7 * day + 23 * 3600, PlanPill::expiring},
      {true, false, nowSec + 8 * day, PlanPill::valid},
      {true, false, std::nullopt, PlanPill::valid},
      {true, false, 0, PlanPill::valid},
      // A number from the panel too large for a date is no date.
      {true, false, std::numeric_limits<qint64>::max(), PlanPill::valid},
  };
  for (const auto& c : cases) {
    // The streamed inputs tell which row failed, as all rows share this one line.
    EXPECT_EQ(subscriptionPillFor(c.record, c.none, c.expiredAt, now), c.pill)
        << c.record << c.none << c.expiredAt.value_or(-1);
  }
}

}  // namespace
}  // namespace tarnwick::app
