/*
 * Checks the plan verdict against a table of inputs, then the limits of the millisecond
 * arithmetic, then the values derived from a finished status. Every call passes the same fixed
 * time, so no result depends on the machine's clock. Expected alerts are compared by name, which
 * makes a failed case readable, and each table row carries a text that says which case failed.
 */
#include "app/panel/plan_status.h"

#include <gtest/gtest.h>
#include <limits>

namespace tarnwick::app {
namespace {

// Expiries are built from kNowS in seconds, while the current time is passed as kNowMs in
// milliseconds, the two units PlanStatus::of takes.
constexpr qint64 kNowS = 1'749'988'800;  // 2025-06-15T12:00:00Z
constexpr qint64 kNowMs = kNowS * 1000;
constexpr qint64 kHour = 3600;
constexpr qint64 kDay = 24 * kHour;
constexpr qint64 kGb = 1LL << 30;

using std::nullopt;

TEST(PlanStatusTest, OfFollowsTheAlertTable) {
  struct Case {
    const char* what;
    std::optional<qint64> skew;
    bool trusted;
    std::optional<qint64> expiredAt;
    qint64 total;
    qint64 used;
    PlanAlert alert;
    std::optional<qint64> daysLeft;
  };
  // Rows sit on both sides of each limit. With 1000 total and 899 used, 101 are left against a
  // tenth of 100, so it is not low. An expiry 25 hours past gives -1 day by truncation. With a
  // skew of 300 s, an expiry 200 s behind the device clock is still 100 s ahead, hence 0 days and
  // expiringSoon.
  const Case cases[] = {
      {"no allowance known", nullopt, true, nullopt, 0, 5 * kGb, PlanAlert::none, nullopt},
      {"over the allowance", nullopt, true, nullopt, 10 * kGb, 11 * kGb,
       PlanAlert::trafficExhausted, nullopt},
      {"exactly 10 % left", nullopt, true, nullopt, 10 * kGb, 9 * kGb, PlanAlert::trafficLow,
       nullopt},
      {"10.1 % left", nullopt, true, nullopt, 1000, 899, PlanAlert::none, nullopt},
      // Beyond 2^53 bytes a double rounds: one byte over a tenth is not low.
      {"a byte over 10 % of a huge allowance", nullopt, true, nullopt, 5258986265376043509,
       4733087638838439156, PlanAlert::none, nullopt},
      {"exactly 10 % of a huge allowance", nullopt, true, nullopt, 90071992547409930,
       81064793292668937, PlanAlert::trafficLow, nullopt},
      {"negative counts", nullopt, true, nullopt, -10, -5, PlanAlert::none, nullopt},
      {"trusted expiry beats used-up traffic", nullopt, true, kNowS - kDay - kHour, 10, 10,
       PlanAlert::expired, -1},
      {"untrusted expiry, plenty left", nullopt, false, kNowS - kDay, 10 * kGb, kGb,
       PlanAlert::expired, nullopt},
      {"untrusted expiry, used up", nullopt, false, kNowS - kDay, 10, 10,
       PlanAlert::trafficExhausted, nullopt},
      {"untrusted expiry, low", nullopt, false, kNowS - kDay, 100, 95, PlanAlert::trafficLow,
       nullopt},
      {"trusted skew moves the test 5 min", 300, true, kNowS - 200, 0, 0, PlanAlert::expiringSoon,
       0},
      {"untrusted skew is ignored", 300, false, kNowS - 200, 0, 0, PlanAlert::expired, nullopt},
      {"3 days 23 hours ahead", nullopt, true, kNowS + 3 * kDay + 23 * kHour, 0, 0,
       PlanAlert::expiringSoon, 3},
      {"4 days ahead", nullopt, true, kNowS + 4 * kDay, 0, 0, PlanAlert::none, 4},
      {"5 hours ahead", nullopt, true, kNowS + 5 * kHour, 0, 0, PlanAlert::expiringSoon, 0},
      {"expiry exactly now is not expired", nullopt, true, kNowS, 0, 0, PlanAlert::expiringSoon, 0},
      {"trusted soon outranks low", nullopt, true, kNowS + 2 * kDay, 100, 95,
       PlanAlert::expiringSoon, 2},
      {"untrusted low outranks soon", nullopt, false, kNowS + 2 * kDay, 100, 95,
       PlanAlert::trafficLow, nullopt},
      {"untrusted soon", nullopt, false, kNowS + 2 * kDay, 100, 5, PlanAlert::expiringSoon,
       nullopt},
      {"expiry 0 is none", nullopt, true, 0, 0, 0, PlanAlert::none, nullopt},
      {"negative expiry is none", nullopt, true, -5, 0, 0, PlanAlert::none, nullopt},
  };
  for (const Case& c : cases) {
    const PlanStatus s = PlanStatus::of(c.skew, c.trusted, c.expiredAt, c.total, c.used, kNowMs);
    EXPECT_EQ(planAlertName(s.alert), planAlertName(c.alert)) << c.what;
    EXPECT_EQ(s.daysLeft, c.daysLeft) << c.what;
    EXPECT_EQ(s.clockTrusted, c.trusted) << c.what;
    // The expiry must come back unchanged, even 0 and -5, which count as no expiry for the alert
    // but are still stored.
    EXPECT_EQ(s.expiredAt, c.expiredAt) << c.what;
    // Negative counts are expected as 0, the range that remaining() relies on.
    EXPECT_EQ(s.used, std::max<qint64>(c.used, 0)) << c.what;
    EXPECT_EQ(s.total, std::max<qint64>(c.total, 0)) << c.what;
  }
}

TEST(PlanStatusTest, AnExpiryTooFarToCountInMillisecondsIsNone) {
  constexpr qint64 kMax = std::numeric_limits<qint64>::max();
  // The first value is the smallest number of seconds whose product with 1000 no longer fits in 64
  // bits. Both clock states are tried because the expiry is dropped before trust is looked at.
  for (const qint64 at : {kMax / 1000 + 1, kMax}) {
    for (const bool trusted : {true, false}) {
      const PlanStatus s = PlanStatus::of(nullopt, trusted, at, 0, 0, kNowMs);
      EXPECT_EQ(planAlertName(s.alert), "none") << at;
      EXPECT_EQ(s.daysLeft, nullopt) << at;
      EXPECT_EQ(s.expiredAt, nullopt) << at;
    }
  }
  // One second less still fits: the product is at most kMax, and subtracting a positive current
  // time cannot overflow. The expiry is therefore kept and its days are counted.
  const PlanStatus farthest = PlanStatus::of(nullopt, true, kMax / 1000, 0, 0, kNowMs);
  EXPECT_EQ(farthest.expiredAt, kMax / 1000);
  EXPECT_EQ(farthest.daysLeft, (kMax / 1000 * 1000 - kNowMs) / (24 * kHour * 1000));
}

TEST(PlanStatusTest, DerivedValues) {
  // The clock is unconfirmed here, yet the status blocks, because used-up traffic needs no clock.
  // With 11 GB used of 10 GB, remaining() stops at 0.
  const PlanStatus over = PlanStatus::of(nullopt, false, nullopt, 10 * kGb, 11 * kGb, kNowMs);
  EXPECT_TRUE(over.blocked());
  EXPECT_EQ(over.remaining(), 0);
  // A total of 0 means no allowance is known, so the answer is empty rather than 0, which would
  // read as used up.
  EXPECT_EQ(PlanStatus::of(nullopt, true, nullopt, 0, 7, kNowMs).remaining(), nullopt);

  // Both plans expired 10 s ago and get the alert expired; only the trust in the clock differs,
  // and that alone decides blocked().
  const PlanStatus trustedExpiry = PlanStatus::of(nullopt, true, kNowS - 10, 0, 0, kNowMs);
  const PlanStatus deviceExpiry = PlanStatus::of(nullopt, false, kNowS - 10, 0, 0, kNowMs);
  EXPECT_TRUE(trustedExpiry.blocked());
  EXPECT_FALSE(deviceExpiry.blocked()) << "an unconfirmed clock never blocks";

  const PlanStatus low = PlanStatus::of(nullopt, true, nullopt, 100, 95, kNowMs);
  EXPECT_FALSE(low.blocked());
  // Month and day are written without padding, so the key must not be compared with ISO dates.
  EXPECT_EQ(low.dayKey(QDate(2025, 3, 7)), "trafficLow@2025-3-7");
}

}  // namespace
}  // namespace tarnwick::app
