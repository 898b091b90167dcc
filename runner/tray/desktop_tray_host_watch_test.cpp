// The desktop's tray host watch on a virtual X server, with a tray manager
// played by a connection of the test's own, as a panel's would be.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QTest>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "runner/tray/tray_host_watch.h"

namespace tarnwick::runner {
namespace {

// Longer than any wait for a message between two local X clients.
constexpr int kAnnounceLimitMs = 2000;
// Long enough for a look every few seconds to show.
constexpr int kRestMs = 6000;

constexpr char kTraySelection[] = "_NET_SYSTEM_TRAY_S0";

// Takes selections and tells the root window, as a tray manager or a
// compositor does when it starts.
class FakeManager {
 public:
  FakeManager() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_) == 0) {
      screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    }
  }
  ~FakeManager() {
    leave();
    xcb_disconnect(connection_);
  }
  FakeManager(const FakeManager&) = delete;
  FakeManager& operator=(const FakeManager&) = delete;

  bool connected() const { return screen_ != nullptr; }

  // Makes a window and gives it `selection`, without a word to anyone.
  xcb_window_t own(const char* selection) {
    const xcb_window_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(connection_, window, atom(selection), XCB_CURRENT_TIME);
    windows_.push_back(window);
    sync();
    return window;
  }

  // Owns `selection` and announces it with the "MANAGER" message.
  void start(const char* selection) {
    const xcb_window_t window = own(selection);
    tellRoot(atom("MANAGER"), {XCB_CURRENT_TIME, atom(selection), window});
  }

  // A message of no meaning to the watch, which comes after everything
  // sent before it.
  void mark() { tellRoot(atom("TARNWICK_TEST_MARK"), {}); }

  // Its windows go, and their selections with them.
  void leave() {
    if (!connected()) return;
    for (const xcb_window_t window : windows_) xcb_destroy_window(connection_, window);
    windows_.clear();
    sync();
  }

  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::string(name).size()), name),
        nullptr);
    const xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
  }

 private:
  void tellRoot(xcb_atom_t type, std::vector<std::uint32_t> data) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = screen_->root;
    event.type = type;
    for (std::size_t i = 0; i < data.size() && i < 5; ++i) event.data.data32[i] = data[i];
    xcb_send_event(connection_, 0, screen_->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    sync();
  }

  // Returns once the server has carried out every request sent.
  void sync() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  xcb_connection_t* connection_;
  xcb_screen_t* screen_ = nullptr;
  std::vector<xcb_window_t> windows_;
};

// Sees the test's mark go by on Qt's connection.
class MarkSeen final : public QAbstractNativeEventFilter {
 public:
  explicit MarkSeen(xcb_atom_t mark) : mark_(mark) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~MarkSeen() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_client_message_event_t*>(message);
    if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && event->type == mark_) seen = true;
    return false;
  }
  bool seen = false;

 private:
  xcb_atom_t mark_;
};

// Counts the timers that fire on the main thread.
class TimerCount final : public QObject {
 public:
  TimerCount() { QCoreApplication::instance()->installEventFilter(this); }
  ~TimerCount() override { QCoreApplication::instance()->removeEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Timer) ++fired;
    return false;
  }
  int fired = 0;
};

class DesktopTrayHostWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
      GTEST_SKIP() << "needs an X server (QT_QPA_PLATFORM=xcb)";
    }
    ASSERT_TRUE(manager_.connected());
  }

  void startWatch() {
    watch_->watch([this] { ++appeared_; });
  }

  // Lets the program handle everything the manager has sent so far, and
  // what that started.
  void settle() {
    MarkSeen marks(manager_.atom("TARNWICK_TEST_MARK"));
    manager_.mark();
    ASSERT_TRUE(QTest::qWaitFor([&] { return marks.seen; }, kAnnounceLimitMs));
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
  }

  FakeManager manager_;
  std::unique_ptr<TrayHostWatch> watch_ = MakeDesktopTrayHostWatch();
  int appeared_ = 0;
};

TEST_F(DesktopTrayHostWatchTest, WithoutATrayNothingIsAnnouncedAndNothingRuns) {
  TimerCount timers;
  startWatch();
  QTest::qWait(kRestMs);
  EXPECT_EQ(timers.fired, 0);
  EXPECT_EQ(appeared_, 0);
  EXPECT_FALSE(watch_->areaPresent());
}

TEST_F(DesktopTrayHostWatchTest, ATrayManagerIsAnnouncedWhenItStartsAndEachTimeItComesBack) {
  startWatch();
  settle();
  EXPECT_EQ(appeared_, 0);

  // A compositor announces its own selection the same way: not a tray.
  manager_.start("_NET_WM_CM_S0");
  settle();
  EXPECT_EQ(appeared_, 0);
  EXPECT_FALSE(watch_->areaPresent());

  manager_.start(kTraySelection);
  EXPECT_TRUE(QTest::qWaitFor([&] { return appeared_ == 1; }, kAnnounceLimitMs));
  EXPECT_TRUE(watch_->areaPresent());

  // The panel restarts.
  manager_.leave();
  EXPECT_FALSE(watch_->areaPresent());
  manager_.start(kTraySelection);
  EXPECT_TRUE(QTest::qWaitFor([&] { return appeared_ == 2; }, kAnnounceLimitMs));

  // A watch that is gone hears no more.
  watch_.reset();
  manager_.leave();
  manager_.start(kTraySelection);
  settle();
  EXPECT_EQ(appeared_, 2);
}

TEST_F(DesktopTrayHostWatchTest, ATrayThatCameBeforeTheWatchIsAnnouncedOnce) {
  // Its announcement went by before anyone listened.
  manager_.own(kTraySelection);
  startWatch();
  settle();
  EXPECT_EQ(appeared_, 1);
  EXPECT_TRUE(watch_->areaPresent());
}

}  // namespace
}  // namespace tarnwick::runner
