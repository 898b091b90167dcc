/*
 * Checks the motion driver, the easing curves and the motion policy. The driver tests move the
 * fixture's clock by hand, so frames fall at exact multiples of 16 ms and no test waits in real
 * time. Values are read between advances, and the count of active timers shows whether a driver
 * has stopped its own.
 */
#include "app/ui/motion.h"

#include <gtest/gtest.h>

#include "app/testing/motion_fixture.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

class MotionTest : public MotionFixture {};

TEST_F(MotionTest, DriverFollowsVirtualTimeAndEndsOnTarget) {
  MotionDriver driver(0.0);
  QObject context;
  std::vector<double> seen;
  int finished = 0;
  driver.onValue(&context, [&](const QVariant& v) { seen.push_back(v.toDouble()); });
  QObject::connect(&driver, &MotionDriver::finished, [&] { ++finished; });

  driver.animateTo(1.0, 200ms);
  EXPECT_TRUE(driver.isRunning());
  // Six whole frames: 96 of 200 ms on a linear curve gives 0.48.
  clock.advance(96ms);
  EXPECT_NEAR(driver.value().toDouble(), 0.48, 0.01);
  // Runs well past the end, to 296 ms, to show that the value stops on the target and finished()
  // comes once.
  clock.advance(200ms);
  EXPECT_FALSE(driver.isRunning());
  EXPECT_EQ(driver.value().toDouble(), 1.0);
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(MotionTest, RetargetingStartsFromTheCurrentValue) {
  MotionDriver driver(0.0);
  driver.animateTo(1.0, 100ms);
  // Three frames bring the value to 0.48. One frame of the way back then covers 16 of 100 ms,
  // leaving about 0.40, between zero and midway.
  clock.advance(48ms);
  const double midway = driver.value().toDouble();
  driver.animateTo(0.0, 100ms);
  clock.advance(16ms);
  EXPECT_LT(driver.value().toDouble(), midway);
  EXPECT_GT(driver.value().toDouble(), 0.0);
  clock.advance(100ms);
  EXPECT_EQ(driver.value().toDouble(), 0.0);
}

TEST_F(MotionTest, ReducedMotionJumpsToTheTarget) {
  setReduced(true);
  MotionDriver driver(0.0);
  driver.animateTo(1.0, 420ms, Curves::dropIn());
  EXPECT_FALSE(driver.isRunning());
  EXPECT_EQ(driver.value().toDouble(), 1.0);
  EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(MotionTest, CurvesHaveTheirShapes) {
  EXPECT_NEAR(Curves::easeOutCubic().valueForProgress(0.5), 1 - 0.125, 1e-6);
  // The drop-in and stamp curves overshoot before settling on 1.
  qreal peak = 0;
  for (int i = 0; i <= 100; ++i) peak = qMax(peak, Curves::dropIn().valueForProgress(i / 100.0));
  EXPECT_GT(peak, 1.0);
  EXPECT_NEAR(Curves::stamp().valueForProgress(1.0), 1.0, 1e-6);
  EXPECT_LT(Curves::ease().valueForProgress(0.25), Curves::easeOut().valueForProgress(0.25) + 0.2);
  // 0.4 lies before the interval begins and 1.0 is its end, so neither result depends on the
  // curve.
  EXPECT_EQ(Curves::interval(Curves::ease(), 0.5, 1.0, 0.4), 0.0);
  EXPECT_EQ(Curves::interval(Curves::ease(), 0.5, 1.0, 1.0), 1.0);
}

TEST(MotionPolicy, TimingsAndSnapshotRatio) {
  // Five steps of 60 ms plus one item of 420 ms.
  EXPECT_EQ(Motion::pageEntrance, 720ms);
  EXPECT_EQ(Motion::snapshotRatio(2.0, true), 1.25);
  EXPECT_EQ(Motion::snapshotRatio(2.0, false), 2.0);
  EXPECT_EQ(Motion::snapshotRatio(1.0, true), 1.0);
  EXPECT_EQ(Motion::snapshotRatio(2.0), 2.0);
}

}  // namespace
}  // namespace tarnwick::app
