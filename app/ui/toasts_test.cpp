#include "app/ui/toasts.h"

#include <QApplication>
#include <gtest/gtest.h>

#include "app/ui/shell_scopes.h"
#include "testing/virtual_scheduler.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

class ToastTest : public ::testing::Test {
 protected:
  VirtualScheduler clock;
  int changes = 0;
  ToastController toasts{[this] { ++changes; }};
};

TEST_F(ToastTest, EachKindStaysItsTime) {
  for (const auto& [kind, shown] : {std::pair{ToastKind::info, 3s}, std::pair{ToastKind::success, 3s},
                                    std::pair{ToastKind::error, 5s}}) {
    changes = 0;
    toasts.show(QStringLiteral("Saved"), kind);
    EXPECT_EQ(changes, 1);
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
  clock.advance(2s);
  toasts.show(QStringLiteral("second"), ToastKind::error);
  EXPECT_EQ(toasts.current()->text, QStringLiteral("second"));
  clock.advance(4999ms);
  EXPECT_EQ(toasts.current()->text, QStringLiteral("second"));
  clock.advance(1ms);
  EXPECT_FALSE(toasts.current());
  EXPECT_EQ(changes, 3);
}

TEST_F(ToastTest, DisposeCancelsTheHideWithoutTellingTheListener) {
  toasts.show(QStringLiteral("bye"), ToastKind::success);
  toasts.dispose();
  clock.advance(10s);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(toasts.current());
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
    QApplication::processEvents();
    ToastOverlay overlay(page);
    overlay.sync(ToastMsg{QStringLiteral("Copied"), ToastKind::success});
    ASSERT_NE(overlay.bar(), nullptr);
    const QRect bar = overlay.bar()->geometry();
    EXPECT_EQ(bar.left(), 16);
    EXPECT_EQ(bar.width(), 500 - 32);
    EXPECT_EQ(700 - bar.bottom() - 1, (nav ? 64 : 0) + 10);
    EXPECT_TRUE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
    overlay.sync(std::nullopt);
    EXPECT_EQ(overlay.bar(), nullptr);
  }
}

}  // namespace
}  // namespace tarnwick::app
