/*
 * Runs the terminal proxy dialog on a real route stack, with a fake connection, a clipboard
 * function given by each test and a clock moved by hand. open() starts show() as a task whose
 * record tells whether and with what the dialog closed. Parts are looked up by object name in the
 * top route, and texts are compared with catalogue keys instead of wording. A change to the fake's
 * state reaches an open dialog only after notify().
 */
#include "app/screens/terminal_proxy/terminal_proxy_dialog.h"

#include <QApplication>
#include <QScrollBar>
#include <gtest/gtest.h>

#include "app/async/spawn.h"
#include "app/testing/fake_vpn_controller.h"
#include "app/testing/key_echo_catalogue.h"
#include "app/testing/motion_fixture.h"
#include "app/testing/overlay_inspector.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/text_label.h"
#include "testing/run_task.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using tarnwick::testing::TaskRecord;

// The command for port 7890, written out instead of built with buildTerminalProxyCommand(), so
// that a change in its output fails these tests.
const QString kCommand =
    QStringLiteral("export https_proxy=http://127.0.0.1:7890 http_proxy=http://127.0.0.1:7890 "
                   "all_proxy=socks5://127.0.0.1:7890");

class TerminalProxyTest : public MotionFixture {
 protected:
  void SetUp() override {
    MotionFixture::SetUp();
    stack_.resize(800, 600);
    page_ = new QWidget;
    stack_.setPage(page_);
    stack_.show();
  }
  void TearDown() override {
    // Some tests end with the dialog still open. Its routes go first, and events are run while the
    // stack and the clock still exist.
    for (OverlayRoute* route : stack_.routes()) route->remove();
    settle();
    MotionFixture::TearDown();
  }
  // Handling one event can queue another, hence several rounds. The clock is advanced by zero, so
  // tests that wait for a route to finish closing advance it themselves.
  void settle() {
    for (int i = 0; i < 5; ++i) {
      QApplication::processEvents();
      clock.advance(0ms);
    }
  }
  // Sets all three values that terminalProxyPort() reads before the single notification, so the
  // dialog never sees half of the change.
  void fastRunning(int port) {
    fake_->state.way = QStringLiteral("fast");
    fake_->state.fastRunning = true;
    fake_->state.fastPort = port;
    fake_->notify();
  }
  std::shared_ptr<TaskRecord<std::optional<bool>>> open(ClipboardWrite clipboard) {
    // The record is shared with the running task; `finished` stays false for as long as the dialog
    // is open.
    auto record = std::make_shared<TaskRecord<std::optional<bool>>>();
    TaskRecord<std::optional<bool>>::start(TerminalProxyDialog::show(page_, fake_, clipboard),
                                           record);
    settle();
    return record;
  }
  template <typename T = QWidget>
  T* part(const char* name) const {
    // Null when no route is open or nothing in the top one matches name and type. Parts of a
    // covered route are not found this way.
    return stack_.top() ? stack_.top()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
  }
  bool shown(const char* name) const {
    QWidget* w = part(name);
    // isVisibleTo() looks at the hidden flags between the part and its route, so a part inside a
    // hidden box counts as not shown.
    return w && w->isVisibleTo(stack_.top());
  }

  KeyEchoCatalogue catalogue_{KeyEchoCatalogue::en};
  std::shared_ptr<FakeVpnController> fake_ = std::make_shared<FakeVpnController>();
  RootPageStack stack_;
  QWidget* page_ = nullptr;
};

TEST_F(TerminalProxyTest, SubtitleAndPortFollowTheWayAndTheCore) {
  struct Case {
    const char* name;
    QString way;
    bool running;
    int port;
    std::optional<int> expected;
    QString subtitle;
  };
  // The rows cover both sides of the upper limit, 65535 and 65536, and a TUN connection whose core
  // runs on a valid port but must still give none.
  const Case cases[] = {
      {"fast, running", "fast", true, 7890, 7890, "setTerminalProxyPort(7890)"},
      {"fast, not running", "fast", false, 7890, std::nullopt, "setTerminalProxyFastRequired"},
      {"fast, port 0", "fast", true, 0, std::nullopt, "setTerminalProxyFastRequired"},
      {"fast, port 65536", "fast", true, 65536, std::nullopt, "setTerminalProxyFastRequired"},
      {"fast, port 65535", "fast", true, 65535, 65535, "setTerminalProxyPort(65535)"},
      {"tun, running core", "tun", true, 7890, std::nullopt, "setTerminalProxyTunSummary"},
      {"tun", "tun", false, 0, std::nullopt, "setTerminalProxyTunSummary"},
  };
  for (const auto& c : cases) {
    fake_->state.way = c.way;
    fake_->state.fastRunning = c.running;
    fake_->state.fastPort = c.port;
    // Both functions read the connection directly, so no notify() is needed in this loop.
    EXPECT_EQ(terminalProxyPort(*fake_), c.expected) << c.name;
    EXPECT_EQ(terminalProxySubtitle(*fake_), c.subtitle) << c.name;
  }
}

TEST_F(TerminalProxyTest, FollowsTheConnectionWhileOpen) {
  open([](const QString&) { return true; });
  OverlayInspector overlays(&stack_);
  ASSERT_EQ(overlays.count(), 1);
  EXPECT_EQ(overlays.top().title, "setTerminalProxyTitle");
  EXPECT_EQ(overlays.top().actions, QStringList{"ok"});
  // The fake starts in the TUN way, so the dialog opens with the note and without an address.
  EXPECT_TRUE(shown(TerminalProxyDialog::kNoteName));
  EXPECT_EQ(part<TextLabel>(TerminalProxyDialog::kNoteName)->text(), "setTerminalProxyTunBody");
  EXPECT_FALSE(shown(TerminalProxyDialog::kAddressName));

  fastRunning(7890);
  EXPECT_FALSE(shown(TerminalProxyDialog::kNoteName));
  ASSERT_TRUE(shown(TerminalProxyDialog::kAddressName));
  EXPECT_EQ(part<QLabel>(TerminalProxyDialog::kAddressName)->text(), "127.0.0.1:7890");
  auto* command = part<QLabel>(TerminalProxyDialog::kCommandName);
  EXPECT_EQ(command->text(), kCommand);
  EXPECT_EQ(command->textFormat(), Qt::PlainText);
  EXPECT_TRUE(command->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_EQ(part<QAbstractButton>(TerminalProxyDialog::kCopyName)->text(),
            "setTerminalProxyCopyShell");
  EXPECT_FALSE(shown(TerminalProxyDialog::kCopyErrorName));

  // The port moves while the dialog is open, and the same label has to show the new one.
  fake_->state.fastPort = 7891;
  fake_->notify();
  EXPECT_EQ(part<QLabel>(TerminalProxyDialog::kAddressName)->text(), "127.0.0.1:7891");

  // The core stops: the fast-required text at the next notification.
  fake_->state.fastRunning = false;
  fake_->notify();
  EXPECT_TRUE(shown(TerminalProxyDialog::kNoteName));
  EXPECT_EQ(part<TextLabel>(TerminalProxyDialog::kNoteName)->text(),
            "setTerminalProxyFastRequired");
  EXPECT_FALSE(shown(TerminalProxyDialog::kAddressName));
}

TEST_F(TerminalProxyTest, ACopyThatWorksClosesWithTrue) {
  fastRunning(7890);
  QStringList copied;
  // Filled in after open() returns. The callback captures it by reference and runs only on the
  // click, when it is set.
  TerminalProxyDialog* dialog = nullptr;
  const auto record = open([&](const QString& text) {
    copied << text;
    // A second press while copying does nothing.
    EXPECT_TRUE(dialog->copying());
    // This click happens inside the clipboard call. Had it started another copy, `copied` would
    // hold two entries below.
    part<QAbstractButton>(TerminalProxyDialog::kCopyName)->click();
    return true;
  });
  dialog = stack_.top()->findChild<TerminalProxyDialog*>();
  ASSERT_NE(dialog, nullptr);
  part<QAbstractButton>(TerminalProxyDialog::kCopyName)->click();
  settle();
  // Gives the closing route time to leave the stack and the task time to end.
  clock.advance(1s);
  EXPECT_EQ(copied, QStringList{kCommand});
  ASSERT_TRUE(record->finished);
  // The outer optional says that the task returned, the inner one is the dialog's own result.
  EXPECT_EQ(record->value, std::optional<std::optional<bool>>(true));
  EXPECT_TRUE(stack_.routes().isEmpty());
}

TEST_F(TerminalProxyTest, ARefusedCopyShowsTheErrorAndEnablesTheButtonAgain) {
  fastRunning(7890);
  int tries = 0;
  // Captured by reference, so the same clipboard function refuses the first press and accepts the
  // second.
  bool works = false;
  const auto record = open([&](const QString&) {
    ++tries;
    return works;
  });
  auto* dialog = qobject_cast<GlassDialog*>(stack_.top()->content());
  const int before = dialog->height();
  auto* copy = part<QAbstractButton>(TerminalProxyDialog::kCopyName);
  copy->click();
  settle();
  EXPECT_FALSE(record->finished);
  EXPECT_TRUE(shown(TerminalProxyDialog::kCopyErrorName));
  // The dialog grows to show the line rather than hide it in its scroll.
  EXPECT_GT(dialog->height(), before);
  // A maximum of 0 means the whole body fits and there is nothing to scroll.
  EXPECT_EQ(dialog->body()->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(part<TextLabel>(TerminalProxyDialog::kCopyErrorName)->text(),
            "setTerminalProxyCopyFailed");
  EXPECT_TRUE(copy->isEnabled());
  // The next press clears the error; this one works.
  works = true;
  copy->click();
  settle();
  clock.advance(1s);
  EXPECT_EQ(tries, 2);
  EXPECT_TRUE(record->finished);
}

TEST_F(TerminalProxyTest, ACopyUnderAnotherRouteLeavesTheDialogUsable) {
  fastRunning(7890);
  const auto record = open([](const QString&) { return true; });
  // Kept before the second route is pushed, because stack_.top() and part() would then look in
  // that one.
  OverlayRoute* terminal = stack_.top();
  auto* copy = terminal->findChild<QAbstractButton*>(QString::fromLatin1(TerminalProxyDialog::kCopyName));
  auto* dialog = terminal->findChild<TerminalProxyDialog*>();
  stack_.push([](OverlayRoute*) { return GlassDialog::text(QStringLiteral("over it")); });
  // click() reaches the button although another route lies over it. The write succeeds, but the
  // dialog's route isn't on top, so copy() leaves it open and clears both flags.
  copy->click();
  settle();
  EXPECT_FALSE(record->finished);
  EXPECT_FALSE(dialog->copying());
  EXPECT_FALSE(dialog->copyFailed());
  EXPECT_TRUE(copy->isEnabled());
}

}  // namespace
}  // namespace tarnwick::app
