/*
 * Tests toast timing, toast placement and the snack-bar queue on a virtual clock, so that seconds
 * pass through clock.advance() without waiting and limits can be checked to the millisecond.
 * ToastTest drives the controller alone and counts listener calls. The overlay tests call sync()
 * directly, once on a page without a root stack and once inside one, where stacking order and
 * painted pixels count. SnackTest gives a root stack a page and a host, and reads the host's text,
 * opacity and geometry as time advances.
 */
#include "app/ui/toasts.h"

#include <QApplication>
#include <gtest/gtest.h>

#include "app/testing/motion_fixture.h"
#include "app/ui/appearance.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/shell_scopes.h"
#include "app/ui/tokens.h"
#include "testing/virtual_scheduler.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

class ToastTest : public ::testing::Test {
 protected:
  // Declared before toasts and so destroyed after it: the controller's destructor still cancels
  // its timer on a live clock.
  VirtualScheduler clock;
  int changes = 0;
  ToastController toasts{[this] { ++changes; }};
};

TEST_F(ToastTest, EachKindStaysItsTime) {
  for (const auto& [kind, shown] : {std::pair{ToastKind::info, 3s}, std::pair{ToastKind::success, 3s},
                                    std::pair{ToastKind::error, 5s}}) {
    // The controller is shared by all three rounds, so the count restarts for each: one call for
    // the show, one for the hide.
    changes = 0;
    toasts.show(QStringLiteral("Saved"), kind);
    EXPECT_EQ(changes, 1);
    // One millisecond short of the limit the message must still stand; the next millisecond
    // removes it.
    clock.advance(shown - 1ms);
    ASSERT_TRUE(toasts.current());
    EXPECT_EQ(toasts.current()->kind, kind);
    clock.advance(1ms);
    EXPECT_FALSE(toasts.current());
    EXPECT_EQ(changes, 2);
  }
}

TEST_F(ToastTest, ANewToastReplacesTheOldOneAndKeepsItsFullTime) {
  toasts.show(QStringLiteral("first"), ToastKind::info);
  // The first toast has 1 s left here. Were its timer still running, the second would be gone long
  // before the 4999 ms checked below.
  clock.advance(2s);
  toasts.show(QStringLiteral("second"), ToastKind::error);
  EXPECT_EQ(toasts.current()->text, QStringLiteral("second"));
  clock.advance(4999ms);
  EXPECT_EQ(toasts.current()->text, QStringLiteral("second"));
  clock.advance(1ms);
  EXPECT_FALSE(toasts.current());
  // Two shows and one hide; replacing a message does not report a hide of its own.
  EXPECT_EQ(changes, 3);
}

TEST_F(ToastTest, DisposeCancelsTheHideWithoutTellingTheListener) {
  toasts.show(QStringLiteral("bye"), ToastKind::success);
  toasts.dispose();
  clock.advance(10s);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(toasts.current());
  // The timer is really removed from the scheduler, not left to fire without effect.
  EXPECT_EQ(clock.activeTimers(), 0);
}

TEST(ToastOverlay, SitsAboveTheReferenceLine) {
  EXPECT_EQ(ToastOverlay::referenceLine(false, 0), 0);
  EXPECT_EQ(ToastOverlay::referenceLine(false, 20), 20);
  EXPECT_EQ(ToastOverlay::referenceLine(true, 0), 64);
  EXPECT_EQ(ToastOverlay::referenceLine(true, 20), 76);

  for (const bool nav : {true, false}) {
    ShellChrome shell(nav);
    auto* page = new QWidget;
    shell.setContent(page);
    shell.resize(500, 700);
    shell.show();
    // Lets pending layout and show events run, so the page has its size before the overlay copies
    // it.
    QApplication::processEvents();
    // Declared after the shell and so destroyed first; the page would otherwise delete an overlay
    // that lives on the stack frame.
    ToastOverlay overlay(page);
    overlay.sync(ToastMsg{QStringLiteral("Copied"), ToastKind::success});
    ASSERT_NE(overlay.bar(), nullptr);
    // With no root stack above the page the bar is a child of the overlay, so this geometry is in
    // page coordinates.
    const QRect bar = overlay.bar()->geometry();
    EXPECT_EQ(bar.left(), 16);
    EXPECT_EQ(bar.width(), 500 - 32);
    // QRect::bottom() is the last row inside the rectangle, hence the extra 1: with a tab bar it
    // is 625, and 700 - 625 - 1 = 74.
    EXPECT_EQ(700 - bar.bottom() - 1, (nav ? 64 : 0) + 10);
    EXPECT_TRUE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
    overlay.sync(std::nullopt);
    EXPECT_EQ(overlay.bar(), nullptr);
  }
}

// A toast said while a sheet is open over its page (the order note under
// the payment-method sheet) stands above the sheet, whole and readable; it
// shows only while its page does and never takes a tap.
class ToastStackTest : public MotionFixture {};

TEST_F(ToastStackTest, AToastStandsAboveASheetOverItsPage) {
  RootPageStack stack;
  stack.resize(500, 700);
  auto* page = new QWidget;
  stack.setPage(page);
  ToastOverlay overlay(page);
  stack.show();
  QApplication::processEvents();
  RouteOptions sheet;
  sheet.kind = RouteKind::bottomSheet;
  stack.push(
      [](OverlayRoute*) {
        auto* content = new QWidget;
        // High enough for a sheet at the bottom to cover the strip where the bar stands.
        content->setMinimumHeight(400);
        return content;
      },
      sheet);
  overlay.sync(ToastMsg{QStringLiteral("Placing your order…"), ToastKind::info});
  // A dialog pushed after the toast came does not cover it either.
  stack.push([](OverlayRoute*) { return new QWidget; });
  // Gives the routes' opening animations time to end before the picture is taken.
  clock.advance(1s);
  QApplication::processEvents();
  ASSERT_NE(overlay.bar(), nullptr);
  ToastBar* bar = overlay.bar();
  EXPECT_TRUE(bar->isVisible());
  EXPECT_TRUE(bar->testAttribute(Qt::WA_TransparentForMouseEvents));
  const int line = ToastOverlay::referenceLine(ShellChrome::hasBottomNavOf(page), 0);
  EXPECT_EQ(bar->geometry(), QRect(16, 700 - line - 10 - bar->height(), 500 - 32, bar->height()));
  const QObjectList order = stack.children();
  // children() lists widgets from bottom to top and raise() moves one to the end, so a higher
  // index lies above.
  for (OverlayRoute* route : stack.routes()) EXPECT_GT(order.indexOf(bar), order.indexOf(route));
  // What the window shows at the bar's middle is the bar.
  const QImage picture = stack.grab().toImage();
  // Two pixels above the bottom edge lies in the bar's 13 px lower margin, clear of text and icon,
  // so the plain fill is read.
  EXPECT_EQ(picture.pixelColor(bar->geometry().center().x(), bar->geometry().bottom() - 2),
            bar->fillColour());

  // The bar is not a child of the page: it disappears because the overlay's hideEvent() calls
  // place().
  page->hide();
  EXPECT_FALSE(bar->isVisible());
  page->show();
  EXPECT_TRUE(bar->isVisible());
  overlay.sync(std::nullopt);
  EXPECT_EQ(overlay.bar(), nullptr);
}

// ------------------------------------------------------------- snack bars

class SnackTest : public MotionFixture {
 protected:
  void SetUp() override {
    MotionFixture::SetUp();
    stack.resize(500, 700);
    stack.setPage(new QWidget);
    // The stack is the host's parent and deletes it, so the fixture does not.
    host = new SnackBarHost(&stack);
    stack.show();
  }

  RootPageStack stack;
  SnackBarHost* host = nullptr;
};

TEST_F(SnackTest, QueuedNotesFollowEachOtherAndReplaceDropsThemAll) {
  // Under reduced motion dismiss() goes straight to the next note, so the change falls exactly
  // when the timer ends.
  setReduced(true);
  host->queue(QStringLiteral("Code sent"));
  host->queue(QStringLiteral("Opening…"));
  EXPECT_EQ(host->shownText(), QStringLiteral("Code sent"));
  EXPECT_EQ(host->waiting(), QStringList{QStringLiteral("Opening…")});
  EXPECT_TRUE(host->isVisible());

  // The first keeps its whole time, then the second comes.
  clock.advance(SnackBarHost::kFade + SnackBarHost::kDuration - 1ms);
  // The fade's 250 ms count even without a fade: the note ends at 4250 ms and this is 4249 ms.
  EXPECT_EQ(host->shownText(), QStringLiteral("Code sent"));
  clock.advance(1ms);
  EXPECT_EQ(host->shownText(), QStringLiteral("Opening…"));
  EXPECT_TRUE(host->waiting().isEmpty());

  // Replacing drops the one showing and the ones waiting.
  host->queue(QStringLiteral("third"));
  host->replace(QStringLiteral("Password reset"));
  EXPECT_EQ(host->shownText(), QStringLiteral("Password reset"));
  EXPECT_TRUE(host->waiting().isEmpty());
  clock.advance(SnackBarHost::kFade + SnackBarHost::kDuration);
  EXPECT_EQ(host->shownText(), QString());
  EXPECT_FALSE(host->isVisible());
  // With nothing waiting, showNext() hides the host and starts no new timer.
  EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(SnackTest, NotesFadeInAndOutOnVirtualTime) {
  host->queue(QStringLiteral("first"), 1s);
  host->queue(QStringLiteral("second"), 1s);
  EXPECT_EQ(host->opacity(), 0.0);
  // The extra frame lets the animation's last tick land at or after the 250 ms.
  clock.advance(SnackBarHost::kFade + MotionDriver::kFrame);
  EXPECT_EQ(host->opacity(), 1.0);
  // The note's timer ends at 250 + 1000 ms, one frame before this point, so the fade-out has just
  // begun.
  clock.advance(1s);
  // Fading out, the first is still the one shown.
  clock.advance(SnackBarHost::kFade / 2);
  EXPECT_EQ(host->shownText(), QStringLiteral("first"));
  EXPECT_GT(host->opacity(), 0.0);
  EXPECT_LT(host->opacity(), 1.0);
  clock.advance(SnackBarHost::kFade);
  EXPECT_EQ(host->shownText(), QStringLiteral("second"));
}

TEST_F(SnackTest, SitsAboveATabBarAndAboveEveryRoute) {
  setReduced(true);
  for (const bool nav : {false, true}) {
    SCOPED_TRACE(nav);
    auto* shell = new ShellChrome(nav);
    shell->setContent(new QWidget);
    stack.setPage(shell);
    QApplication::processEvents();
    // Also places the note anew, now measured against the shell just set as the page.
    host->replace(QStringLiteral("Saved"));
    const QRect bar = host->geometry();
    EXPECT_EQ(700 - bar.bottom() - 1, (nav ? 64 : 0) + 10);
    EXPECT_EQ(bar.width(), 500 - 32);
    EXPECT_TRUE(host->testAttribute(Qt::WA_TransparentForMouseEvents));
  }
  // The shell switching to its tab bar lifts the note at once.
  auto* shell = qobject_cast<ShellChrome*>(stack.page());
  // The last round left a shell with a tab bar. Switching it off takes the note from 74 px down to
  // 10 px without a new note, through the connection made in tabBarBelow().
  shell->setHasBottomNav(false);
  EXPECT_EQ(700 - host->geometry().bottom() - 1, 10);

  // A note said before or while a sheet or dialog is open stays above it.
  stack.push([](OverlayRoute*) { return new QWidget; });
  QObjectList order = stack.children();
  // The note was there before the route; it is on top because the host raises itself on
  // routesChanged.
  EXPECT_GT(order.indexOf(host), order.indexOf(stack.top()));
  EXPECT_GT(order.indexOf(host), order.indexOf(stack.page()));
  host->replace(QStringLiteral("Copied"));
  order = stack.children();
  EXPECT_GT(order.indexOf(host), order.indexOf(stack.top()));
  // The lookup also works from inside a route, where a dialog would ask for the host.
  EXPECT_EQ(SnackBarHost::of(stack.top()->content()), host);
  stack.top()->remove();
}

TEST_F(SnackTest, ColoursAreThePalettesInverse) {
  for (const AppPalette& palette : paletteList()) {
    SCOPED_TRACE(palette.id.toStdString());
    paletteNotifier().set(palette);
    EXPECT_EQ(host->fillColour(), QColor::fromRgba(palette.ink));
    EXPECT_EQ(host->textColour(), QColor::fromRgba(palette.bgSoft));
  }
  // The notifier outlives the test, so its starting palette is put back for those that follow.
  paletteNotifier().set(kraftPalette());
}

}  // namespace
}  // namespace tarnwick::app
