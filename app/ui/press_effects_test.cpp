/*
 * Drives the press and drop motions with a clock advanced by hand and reads their state in
 * between. Mouse events sent through QTest reach the application-wide filter that sinks and raises
 * a PressDown, while a MotionDriver inside a PageEntrance feeds a PaperDrop. The cases that run a
 * motion compare the widget's own numbers with the ShadowEffect on its child, which has to be gone
 * again once the motion is at rest.
 */
#include "app/ui/press_effects.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "app/testing/motion_fixture.h"
#include "app/ui/shadow_painter.h"
#include "app/ui/shell_scopes.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

class PressTest : public MotionFixture {};

TEST(PressScale, ShortensTheLongestSideBySixPixels) {
  // The factor is 1 - amount * 6 / longest side, so 1 - 6 / 100 = 0.94 whichever way the box lies.
  EXPECT_DOUBLE_EQ(pressScale(1, {100, 40}), 0.94);
  EXPECT_DOUBLE_EQ(pressScale(1, {40, 100}), 0.94);
  EXPECT_DOUBLE_EQ(pressScale(0.5, {100, 40}), 0.97);
  EXPECT_EQ(pressScale(0, {100, 40}), 1.0);
  EXPECT_EQ(pressScale(-1, {100, 40}), 1.0);
  // A longest side of 6 px or less keeps its size, as taking 6 px off would leave nothing to
  // paint.
  EXPECT_EQ(pressScale(1, {6, 4}), 1.0);
}

TEST_F(PressTest, ShrinksWhilePressedAndSettlesWithoutAnEffect) {
  auto* child = new QWidget;
  PressDown press(child);
  press.resize(100, 40);
  press.show();
  QApplication::processEvents();
  QTest::mousePress(child, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_TRUE(press.isPressed());
  // Sinking takes kDown, 110 ms: 48 ms is part way, 48 + 80 = 128 ms is past the end.
  clock.advance(48ms);
  EXPECT_GT(press.amount(), 0.0);
  EXPECT_LT(press.amount(), 1.0);
  clock.advance(80ms);
  EXPECT_DOUBLE_EQ(press.scale(), 0.94);
  auto* effect = qobject_cast<ShadowEffect*>(child->graphicsEffect());
  ASSERT_NE(effect, nullptr);
  EXPECT_DOUBLE_EQ(effect->scale(), 0.94);

  // Released outside the child: cleared all the same, and back at rest the
  // effect it borrowed is gone.
  QTest::mouseRelease(&press, Qt::LeftButton, {}, QPoint(300, 300));
  EXPECT_FALSE(press.isPressed());
  // Rising takes kUp, 180 ms: still moving after 100 ms, at rest after 200 ms.
  clock.advance(100ms);
  EXPECT_GT(press.amount(), 0.0);
  clock.advance(100ms);
  EXPECT_EQ(press.amount(), 0.0);
  EXPECT_EQ(child->graphicsEffect(), nullptr);
}

TEST_F(PressTest, NeverShrinksWhenDisabledOrReduced) {
  // Switched off, under reduced motion, or around a disabled button.
  for (const int which : {0, 1, 2}) {
    setReduced(which == 1);
    auto* child = new QWidget;
    child->setEnabled(which != 2);
    PressDown press(child, /*enabled=*/which != 0);
    press.resize(100, 40);
    press.show();
    QTest::mousePress(child, Qt::LeftButton, {}, QPoint(10, 10));
    clock.advance(200ms);
    // Each case makes active() false, so the filter passes the view over and it is not even marked
    // as pressed.
    EXPECT_FALSE(press.isPressed());
    EXPECT_EQ(press.scale(), 1.0);
    QTest::mouseRelease(child, Qt::LeftButton, {}, QPoint(10, 10));
  }
}

TEST_F(PressTest, PaperDropSlots) {
  for (const qreal t : {0.0, 0.2, 0.45, 0.6, 0.9}) {
    // The index is clamped to 0..5 before the start is worked out.
    EXPECT_EQ(PaperDrop::progressAt(7, t), PaperDrop::progressAt(5, t));
    EXPECT_EQ(PaperDrop::progressAt(-2, t), PaperDrop::progressAt(0, t));
  }
  // Index 5 starts 300 ms into the 720 ms entrance.
  EXPECT_EQ(PaperDrop::progressAt(5, 300.0 / 720), 0.0);
  EXPECT_GT(PaperDrop::progressAt(5, 310.0 / 720), 0.0);
  // The curve overshoots before it settles.
  qreal peak = 0;
  for (int i = 0; i <= 100; ++i) peak = qMax(peak, PaperDrop::progressAt(0, i / 100.0));
  EXPECT_GT(peak, 1.0);
  EXPECT_EQ(PaperDrop::progressAt(3, 1.0), 1.0);
  setReduced(true);
  EXPECT_EQ(PaperDrop::progressAt(3, 0.1), 1.0);
}

TEST_F(PressTest, PaperDropFollowsThePageEntrance) {
  {
    auto* child = new QWidget;
    PaperDrop alone(2, child);
    alone.show();
    EXPECT_EQ(alone.progress(), 1.0);
    EXPECT_EQ(child->graphicsEffect(), nullptr);
  }
  MotionDriver entrance(0.0);
  PageEntrance scope(&entrance);
  auto* child = new QWidget;
  auto* item = new PaperDrop(0, child);
  // The item looks up its entrance when it is shown, so it has to be in the scope before show().
  scope.setContent(item);
  scope.resize(200, 100);
  scope.show();
  QApplication::processEvents();
  EXPECT_EQ(item->offset(), -10.0);
  EXPECT_EQ(item->opacity(), 0.0);
  entrance.animateTo(1.0, Motion::pageEntrance);
  clock.advance(200ms);
  auto* effect = qobject_cast<ShadowEffect*>(child->graphicsEffect());
  ASSERT_NE(effect, nullptr);
  EXPECT_GT(effect->fade(), 0.0);
  EXPECT_EQ(effect->lift(), item->offset());
  // 200 + 600 = 800 ms, past the 720 ms entrance.
  clock.advance(600ms);
  EXPECT_EQ(item->progress(), 1.0);
  EXPECT_EQ(child->graphicsEffect(), nullptr);
}

}  // namespace
}  // namespace tarnwick::app
