/*
 * Pulls a real view by mouse and wheel and counts how often its refresh action starts. The action
 * waits on a gate that the test completes, so a refresh stays in progress for as long as a case
 * needs it, and the virtual clock decides when a resting wheel lets go.
 */
#include "app/ui/pull_to_refresh.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "app/async/completion.h"
#include "testing/virtual_scheduler.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

class PullTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* content = new QWidget;
    // Taller than the 400 px view, so there is something to scroll.
    content->setMinimumHeight(1000);
    view = std::make_unique<PullToRefresh>(content, [this]() -> QCoro::Task<> {
      ++runs;
      co_await gate;
    });
    view->resize(300, 400);
    view->show();
    QApplication::processEvents();
  }

  void drag(int from, int to) {
    QWidget* vp = view->viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(100, from));
    QMouseEvent move(QEvent::MouseMove, QPointF(100, to), vp->mapToGlobal(QPointF(100, to)),
                     Qt::NoButton, Qt::LeftButton, {});
    // Delivered at once, so the pull is set before the release below judges it.
    QApplication::sendEvent(vp, &move);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(100, to));
  }

  VirtualScheduler clock;
  Completion<> gate;
  int runs = 0;
  std::unique_ptr<PullToRefresh> view;
};

TEST_F(PullTest, AShortPullSpringsBackALongOneRefreshesOnce) {
  // 40 px is short of the 80 px trigger; the next drag, 85 px, is past it.
  drag(20, 20 + PullToRefresh::kTrigger / 2);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(view->pull(), 0.0);

  drag(20, 20 + PullToRefresh::kTrigger + 5);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(view->isRefreshing());
  // A second pull while it runs starts nothing.
  drag(20, 200);
  EXPECT_EQ(runs, 1);

  gate.complete();
  QApplication::processEvents();
  EXPECT_FALSE(view->isRefreshing());
  EXPECT_EQ(view->pull(), 0.0);
}

TEST_F(PullTest, WheelAtTheTopPullsAndLetsGoWhenItRests) {
  QWheelEvent notch(QPointF(100, 100), view->viewport()->mapToGlobal(QPointF(100, 100)), QPoint(),
                    QPoint(0, 120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view->viewport(), &notch);
  EXPECT_EQ(view->pull(), 40.0);
  clock.advance(300ms);
  EXPECT_EQ(view->pull(), 0.0);
  EXPECT_EQ(runs, 0);
  // Two notches make 40 + 40 = 80, which starts the refresh at once, without waiting for the rest
  // timer.
  for (int i = 0; i < 2; ++i) QApplication::sendEvent(view->viewport(), &notch);
  EXPECT_EQ(runs, 1);
  gate.complete();
}

}  // namespace
}  // namespace tarnwick::app
