/*
 * Drives a real PageTurnSwitcher on the fixture's clock and checks its phases, its images, who
 * gets taps and when pages die. Each test starts from a switcher already showing a red page under
 * the key "sign-in", then asks for a change and advances the clock by hand. A 0 ms advance runs
 * the pending capture, later ones run frames. Replaced pages go through deferred deletion, so
 * tests flush it before checking that a page is gone.
 */
#include "app/ui/page_turn.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <gtest/gtest.h>

#include <memory>

#include "app/base/diag_log.h"
#include "app/testing/motion_fixture.h"
#include "app/ui/motion.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using Phase = PageTurnSwitcher::Phase;

// A page of one solid colour, so a single pixel of a photographed page tells which page it shows.
class ColourPage : public QWidget {
 public:
  explicit ColourPage(QColor colour) : colour_(colour) {}

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_); }

 private:
  QColor colour_;
};

class PageTurnTest : public MotionFixture {
 protected:
  void SetUp() override {
    MotionFixture::SetUp();
    // With test mode on, setPage swaps pages at once and no transition could be observed.
    DiagLog::setTestMode(false);
    open(900);
  }
  void TearDown() override {
    // Destroying the switcher cancels its timers, so it goes before the base fixture is torn down.
    switcher.reset();
    flushDeletes();
    DiagLog::setTestMode(std::nullopt);
    MotionFixture::TearDown();
  }

  void open(int width) {
    switcher = std::make_unique<PageTurnSwitcher>();
    // Qt counts the switcher as visible without putting a window on the screen; capture() falls
    // back to the fade when isVisible() is false.
    switcher->setAttribute(Qt::WA_DontShowOnScreen);
    switcher->resize(width, 600);
    QObject::connect(switcher.get(), &PageTurnSwitcher::finished, [this] { ++finished; });
    first = new ColourPage(Qt::red);
    // With no slot yet, setPage goes straight to replaceCurrent: the direction is ignored and
    // finished() is not emitted.
    switcher->setPage(QStringLiteral("sign-in"), first, true);
    switcher->show();
    QApplication::processEvents();
  }

  // Starts a forward turn to `page` and runs it for `elapsed`.
  void turnFor(QWidget* page, std::chrono::milliseconds elapsed) {
    // The controller takes its start time during the capture, so the 0 ms step comes first and
    // `elapsed` is then pure turn time.
    switcher->setPage(QStringLiteral("shell"), page, true);
    clock.advance(0ms);
    clock.advance(elapsed);
  }

  // deleteLater() waits for an event loop; delivering those events by hand lets a QPointer be
  // checked right away.
  static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

  // Whether a tap in the middle of the switcher would reach `page`.
  bool tapReaches(QWidget* page) const {
    // childAt gives the topmost child at the point. During a transition that is the input shield,
    // which is neither a page nor inside one.
    QWidget* hit = switcher->childAt(switcher->rect().center());
    return hit && (hit == page || page->isAncestorOf(hit));
  }

  static QColor middleOf(const QImage& image) {
    // QImage sizes and pixel positions are both in device pixels, so the middle is right at any
    // ratio.
    return image.pixelColor(image.width() / 2, image.height() / 2);
  }

  std::unique_ptr<PageTurnSwitcher> switcher;
  QPointer<QWidget> first;
  int finished = 0;
};

TEST_F(PageTurnTest, TheSameKeyReplacesThePageAtOnce) {
  EXPECT_EQ(switcher->phase(), Phase::idle);  // the first page came without a turn
  auto* updated = new ColourPage(Qt::blue);
  switcher->setPage(QStringLiteral("sign-in"), updated, false);
  EXPECT_EQ(switcher->phase(), Phase::idle);
  EXPECT_EQ(switcher->currentPage(), updated);
  EXPECT_EQ(clock.activeTimers(), 0);
  flushDeletes();
  EXPECT_TRUE(first.isNull());
  EXPECT_TRUE(tapReaches(updated));
  EXPECT_EQ(finished, 0);
}

TEST_F(PageTurnTest, UnderTheTestRunnerThePageChangesAtOnce) {
  DiagLog::setTestMode(true);
  EXPECT_TRUE(PageTurnSwitcher::inTest());
  auto* shell = new ColourPage(Qt::blue);
  switcher->setPage(QStringLiteral("shell"), shell, true);
  EXPECT_EQ(switcher->phase(), Phase::idle);
  EXPECT_EQ(switcher->currentPage(), shell);
  EXPECT_EQ(switcher->pageKey(), QStringLiteral("shell"));
  EXPECT_EQ(clock.activeTimers(), 0);
  flushDeletes();
  EXPECT_TRUE(first.isNull());
}

TEST_F(PageTurnTest, ReducedMotionFadesTheOldPageOutOverTheNewOne) {
  setReduced(true);
  QPointer<QWidget> shell = new ColourPage(Qt::blue);
  switcher->setPage(QStringLiteral("shell"), shell, true);
  EXPECT_EQ(switcher->phase(), Phase::fading);
  // Reduced motion skips the capture phase, so the fade has begun before the clock moves.
  EXPECT_EQ(switcher->leavingPage(), first.data());
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(switcher->fadeOpacity(), 1.0);
  EXPECT_FALSE(tapReaches(first) || tapReaches(shell));

  // 112 of 220 ms is just past half the fade; the second step reaches 224 ms, past its end.
  clock.advance(112ms);
  EXPECT_GT(switcher->fadeOpacity(), 0.0);
  EXPECT_LT(switcher->fadeOpacity(), 0.5);  // ease-out: most of it gone by half time
  EXPECT_EQ(finished, 0);

  clock.advance(112ms);
  EXPECT_EQ(switcher->phase(), Phase::idle);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(clock.activeTimers(), 0);
  flushDeletes();
  EXPECT_TRUE(first.isNull());
  EXPECT_TRUE(tapReaches(shell));
}

// A spread from 760 px turns in 640 ms, a single page below in 540 ms; a
// forward turn holds the old page in front, a backward one the new page.
TEST_F(PageTurnTest, TurnsFromTwoImagesForItsWidthAndDirection) {
  struct Case {
    int width;
    bool forward;
    std::chrono::milliseconds duration;
  };
  for (const Case c : {Case{760, true, 640ms}, Case{759, true, 540ms}, Case{900, false, 640ms}}) {
    SCOPED_TRACE(::testing::Message() << c.width << (c.forward ? " forward" : " backward"));
    // Replaces the switcher from SetUp or the previous case, so each width starts with a fresh red
    // page.
    open(c.width);
    finished = 0;
    QPointer<QWidget> next = new ColourPage(Qt::blue);
    switcher->setPage(QStringLiteral("shell"), next, c.forward);
    EXPECT_EQ(switcher->phase(), Phase::capture);
    // The old page still covers the new one, and neither takes a tap.
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(tapReaches(first) || tapReaches(next));

    clock.advance(0ms);
    ASSERT_EQ(switcher->phase(), Phase::turning);
    EXPECT_EQ(switcher->frontImage().size(), QSize(c.width, 600));
    EXPECT_EQ(middleOf(switcher->frontImage()), c.forward ? QColor(Qt::red) : QColor(Qt::blue));
    EXPECT_EQ(middleOf(switcher->backImage()), c.forward ? QColor(Qt::blue) : QColor(Qt::red));
    EXPECT_FALSE(first->isVisible());  // the curl shows it now
    EXPECT_FALSE(tapReaches(first) || tapReaches(next));

    clock.advance(160ms);
    // For 640 ms the linear share is 160 / 640 = 0.25. Backward, the controller stands at 0.75 and
    // progress is 1 - curve(0.25), the forward curve flipped.
    const qreal eased = Curves::easeOutCubic().valueForProgress(160.0 / c.duration.count());
    EXPECT_NEAR(switcher->turnProgress(), c.forward ? eased : 1 - eased, 1e-9);

    // Stops at 639 or 539 ms, one short of the end; the next 16 ms bring the frame that finishes
    // the turn.
    clock.advance(c.duration - 160ms - 1ms);
    EXPECT_EQ(switcher->phase(), Phase::turning);
    clock.advance(16ms);
    EXPECT_EQ(switcher->phase(), Phase::idle);
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(switcher->frontImage().isNull());
    EXPECT_TRUE(switcher->backImage().isNull());
    EXPECT_EQ(clock.activeTimers(), 0);
    flushDeletes();
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(tapReaches(next));
  }
}

TEST_F(PageTurnTest, AChangeDuringATurnEndsItAndTurnsOnFromTheCurrentPage) {
  QPointer<QWidget> shell = new ColourPage(Qt::blue);
  turnFor(shell, 200ms);
  ASSERT_EQ(switcher->phase(), Phase::turning);

  QPointer<QWidget> again = new ColourPage(Qt::green);
  // setPage finishes the running turn first, which emits finished() and drops the red page, and
  // only then makes the blue one the page being left.
  switcher->setPage(QStringLiteral("sign-in"), again, false);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(switcher->phase(), Phase::capture);
  EXPECT_EQ(switcher->leavingPage(), shell.data());
  EXPECT_TRUE(switcher->frontImage().isNull());
  flushDeletes();
  EXPECT_TRUE(first.isNull());

  clock.advance(0ms);
  ASSERT_EQ(switcher->phase(), Phase::turning);
  EXPECT_EQ(middleOf(switcher->frontImage()), QColor(Qt::green));
  EXPECT_EQ(middleOf(switcher->backImage()), QColor(Qt::blue));
  clock.advance(PageTurnSwitcher::kSpreadTurn);
  EXPECT_EQ(switcher->phase(), Phase::idle);
  EXPECT_EQ(finished, 2);
  flushDeletes();
  EXPECT_TRUE(shell.isNull());
  EXPECT_EQ(switcher->currentPage(), again.data());
}

TEST_F(PageTurnTest, APageThatCannotBePhotographedFadesWithOneConsoleLine) {
  auto* web = new ColourPage(Qt::blue);
  // The mark sits on a child, so the search through the page's descendants has to find it. Only
  // the new page fails, hence one line.
  PageTurnSwitcher::markUnphotographable(new QWidget(web));
  ::testing::internal::CaptureStderr();
  switcher->setPage(QStringLiteral("shell"), web, true);
  clock.advance(0ms);
  const std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(switcher->phase(), Phase::fading);
  EXPECT_TRUE(switcher->frontImage().isNull());
  EXPECT_EQ(QString::fromStdString(console).count(QStringLiteral("翻页拍照失败,退成淡入淡出:")), 1)
      << console;
  clock.advance(PageTurnSwitcher::kFade + MotionDriver::kFrame);
  EXPECT_EQ(switcher->phase(), Phase::idle);
  EXPECT_EQ(finished, 1);
}

TEST_F(PageTurnTest, AHiddenSwitcherFadesWithoutPhotographing) {
  switcher->hide();
  ::testing::internal::CaptureStderr();
  switcher->setPage(QStringLiteral("shell"), new ColourPage(Qt::blue), true);
  // The capture step still runs, but sees the hidden switcher before taking any picture, so no
  // error is printed.
  clock.advance(0ms);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(switcher->phase(), Phase::fading);
}

TEST_F(PageTurnTest, DisposalDuringATurnLeavesNothingPending) {
  QPointer<QWidget> shell = new ColourPage(Qt::blue);
  turnFor(shell, 100ms);
  ASSERT_EQ(switcher->phase(), Phase::turning);
  // The destructor cancels the frames without calling finish(), so no signal comes. Both pages die
  // as children of their slots, with no flush needed.
  switcher.reset();
  EXPECT_EQ(clock.activeTimers(), 0);
  EXPECT_TRUE(first.isNull());
  EXPECT_TRUE(shell.isNull());
  // Runs well past the 640 ms turn to show that no late frame fires.
  clock.advance(1s);
  EXPECT_EQ(finished, 0);
}

}  // namespace
}  // namespace tarnwick::app
