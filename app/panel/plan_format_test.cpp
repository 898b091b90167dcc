/*
 * Checks the plan texts and the plan-ownership rule against fixed values. The fixture sets the
 * process's TZ for each test and afterwards restores what was there, so tests must not run side by
 * side in one process. Expected sentences are taken from the same catalogue as the tested ones,
 * which keeps the checks independent of wording.
 */
#include "app/panel/plan_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/testing/key_echo_catalogue.h"

namespace tarnwick::app {
namespace {

// Local dates are taken in a fixed zone east of UTC, so a date that differs
// from the UTC one shows the conversion happened.
class PlanFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    // The text is copied at once because the setenv below may invalidate getenv's pointer.
    // `hadZone_` keeps an unset TZ apart from an empty one, so that TearDown can restore either.
    if (old) oldZone_ = old;
    hadZone_ = old != nullptr;
    setenv("TZ", "Asia/Shanghai", 1);
    // setenv changes only the variable; tzset makes the C library take up the new zone.
    tzset();
  }
  void TearDown() override {
    if (hadZone_) setenv("TZ", oldZone_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

  KeyEchoCatalogue catalogue_{KeyEchoCatalogue::en};
  std::string oldZone_;
  bool hadZone_ = false;
};

TEST_F(PlanFormatTest, AmountsDatesAndStamps) {
  EXPECT_EQ(formatPlanGb(0), QStringLiteral("0.0 GB"));
  EXPECT_EQ(formatPlanGb(1073741824), QStringLiteral("1.0 GB"));
  EXPECT_EQ(formatPlanGb(1610612736), QStringLiteral("1.5 GB"));
  // 214748364800 is 200 × 2^30.
  EXPECT_EQ(formatPlanGb(214748364800), QStringLiteral("200.0 GB"));

  // 2025-03-06 16:30 UTC is 2025-03-07 00:30 in Shanghai.
  EXPECT_EQ(formatPlanDate(1741278600), QStringLiteral("2025-03-07"));
  // Asked again under another zone, the same moment is read afresh.
  setenv("TZ", "UTC", 1);
  tzset();
  // The kept reading is for the same second and normally well under a minute old, so the changed
  // TZ text is what forces a new one; without that comparison the answer would still be
  // 2025-03-07.
  EXPECT_EQ(formatPlanDate(1741278600), QStringLiteral("2025-03-06"));
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  EXPECT_EQ(formatPlanDate(0), L().meNeverExpire());
  EXPECT_EQ(formatPlanDate(std::nullopt), L().meNeverExpire());
  // Beyond what a calendar shows: no date rather than a wrapped one.
  EXPECT_EQ(formatPlanDate(std::numeric_limits<qint64>::max()), L().meNeverExpire());

  // None and 0 get a sentence of their own, not the "expires on" line wrapped around the
  // never-expires text.
  EXPECT_EQ(homePlanExpireLine(std::nullopt), L().homePlanNoExpiry());
  EXPECT_EQ(homePlanExpireLine(0), L().homePlanNoExpiry());
  EXPECT_EQ(homePlanExpireLine(1741278600),
            L().homePlanExpireOn(arg::ExpiryDate{QStringLiteral("2025-03-07")}));

  EXPECT_EQ(formatStamp(QDateTime(QDate(2025, 3, 7), QTime(9, 5))), QStringLiteral("2025-03-07 09:05"));
  EXPECT_EQ(formatStamp(QDateTime(QDate(2025, 12, 31), QTime(23, 59))), QStringLiteral("2025-12-31 23:59"));
}

TEST_F(PlanFormatTest, AnAccountCertainlyHasNoPlanOnlyWhenThePanelSaidSo) {
  const auto session = [](std::optional<qint64> planId, bool known, std::optional<qint64> expiredAt,
                          qint64 total) {
    AirportSession s;
    s.planId = planId;
    s.planIdKnown = known;
    s.expiredAt = expiredAt;
    s.total = total;
    return s;
  };
  // A plan id of 1 or more decides alone, even when the id is not marked as known. Without one,
  // `none` needs all three: the id known, no expiry and a total below 1. The last two rows each
  // break one of these and fall back to `unknown`.
  const struct {
    AirportSession s;
    PlanOwnership owned;
  } cases[] = {
      {session(0, true, std::nullopt, 0), PlanOwnership::none},
      {session(std::nullopt, true, 0, 0), PlanOwnership::none},
      {session(0, false, std::nullopt, 0), PlanOwnership::unknown},
      {session(1, false, std::nullopt, 0), PlanOwnership::has},
      {session(7, true, std::nullopt, 0), PlanOwnership::has},
      {session(0, true, 1741278600, 0), PlanOwnership::unknown},
      {session(0, true, std::nullopt, 1), PlanOwnership::unknown},
  };
  for (const auto& c : cases) {
    // A missing id prints as -1, which tells it from an id of 0 in a failure.
    EXPECT_EQ(planOwnership(c.s), c.owned) << c.s.planId.value_or(-1) << c.s.planIdKnown;
    EXPECT_EQ(planHasNone(c.s), c.owned == PlanOwnership::none);
  }
}

}  // namespace
}  // namespace tarnwick::app
