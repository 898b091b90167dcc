/*
 * Checks the skew record through its public functions, with a virtual scheduler supplying both
 * wall and steady time. setWall() moves the wall clock alone, while advance() moves the two
 * together, and the staleness tests rest on that difference. The cases cover values from headers,
 * the precedence of a measurement, and both ways it goes stale.
 */
#include "app/net/clock_skew.h"

#include <gtest/gtest.h>

#include "app/testing/test_printers.h"
#include "testing/virtual_scheduler.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

// The virtual wall clock starts at 2025-06-15T12:00:00Z.
const QString kNowDate = QStringLiteral("Sun, 15 Jun 2025 12:00:00 GMT");

// The record outlives a single test, so it is cleared before and after each one.
class ClockSkewTest : public ::testing::Test {
 protected:
  ClockSkewTest() { resetClockSkewForTesting(); }
  ~ClockSkewTest() override { resetClockSkewForTesting(); }
  VirtualScheduler clock_;
};

TEST_F(ClockSkewTest, DateHeadersGiveAnHttpSkewThatIsAlwaysStale) {
  const struct {
    std::optional<QString> date;
    qint64 wallOffsetMs;  // local clock against kNowDate
    std::optional<int> seconds;
  } cases[] = {
      {kNowDate, 90'000, 90},
      {kNowDate, -90'000, -90},
      {kNowDate, 1'999, 1},    // truncated toward zero
      {kNowDate, -1'999, -1},  // toward zero, not down
      {kNowDate, 0, 0},
      {std::nullopt, 5'000, {}},
      {QString(), 5'000, {}},
      {QStringLiteral("yesterday"), 5'000, {}},
      // Too far off to be a skew at all: nothing is recorded.
      {QStringLiteral("Fri, 31 Dec 9999 23:59:59 GMT"), 0, {}},
  };
  // The reset in each round matters: without it a rejected date would leave the previous case's
  // skew in place and hide the empty result.
  for (const auto& c : cases) {
    resetClockSkewForTesting();
    clock_.setWall(VirtualScheduler::kStartWallMs + c.wallOffsetMs);
    recordClockSkewFromDate(c.date);
    EXPECT_EQ(clockSkewSeconds(), c.seconds) << c.wallOffsetMs;
    EXPECT_EQ(clockSkewSource(), c.seconds ? std::optional<QString>("http") : std::nullopt);
    // A header sets no measurement time, so even a fresh skew of 0 counts as stale.
    EXPECT_TRUE(clockSkewIsStale());
    EXPECT_EQ(clockCorrectionMs(), c.seconds ? -1000LL * *c.seconds : 0);
  }
}

TEST_F(ClockSkewTest, AMeasurementWinsOverDateHeadersForGood) {
  recordClockSkewFromDate(kNowDate);
  // Replaces the value of 0 that the header has just left.
  recordClockSkewFromCheck(-7);
  EXPECT_EQ(clockSkewSource(), "ntp");
  EXPECT_EQ(clockSkewMeasuredAt(), VirtualScheduler::kStartWallMs);
  // The wall clock is now 60 s ahead of kNowDate, so an accepted header would turn the skew into
  // 60.
  clock_.setWall(VirtualScheduler::kStartWallMs + 60'000);
  recordClockSkewFromDate(kNowDate);
  EXPECT_EQ(clockSkewSeconds(), -7);
  EXPECT_EQ(clockCorrectionMs(), 7000);
  clock_.advance(700s);  // stale now, and still no Date header counts
  recordClockSkewFromDate(kNowDate);
  EXPECT_EQ(clockSkewSeconds(), -7);
}

TEST_F(ClockSkewTest, MeasurementGoesStaleAfter600sOrWhenTheWallClockMoves) {
  recordClockSkewFromCheck(3);
  EXPECT_FALSE(clockSkewIsStale());
  clock_.advance(599s);
  EXPECT_FALSE(clockSkewIsStale());
  // This makes exactly 600 s on the steady clock: the limit itself is already stale.
  clock_.advance(1s);
  EXPECT_TRUE(clockSkewIsStale());

  // One millisecond past the tolerance, forward and backward. Each round measures anew, so the
  // first shift does not add to the second.
  for (const qint64 shiftMs : {5'001, -5'001}) {
    recordClockSkewFromCheck(3);
    clock_.setWall(clock_.wallMs() + shiftMs);
    EXPECT_TRUE(clockSkewIsStale()) << shiftMs;
  }
  recordClockSkewFromCheck(3);
  // Exactly 5 s of drift is still accepted, since the comparison is strict.
  clock_.setWall(clock_.wallMs() + 5'000);
  EXPECT_FALSE(clockSkewIsStale());
}

}  // namespace
}  // namespace tarnwick::app
