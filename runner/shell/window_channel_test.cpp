/*
 * Tests the window channel from the application's end: calls leave through `app_`, cross the
 * engine to the host and end in a recording window, whose list of operations is compared with the
 * expected one. Notices travel the opposite way and are collected by the fixture. Replies and
 * notices pass through the event loop, so the tests wait for them with the helpers CallChannel and
 * TurnEventLoopUntil. The edge-name parser is tested directly, without a channel.
 */
#include "runner/shell/window_channel.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "bridge/channel_names.h"
#include "testing/channel_call.h"

namespace tarnwick::runner {
namespace {

using bridge::EncodableValue;
using bridge::MethodReply;
using tarnwick::testing::Args;
using tarnwick::testing::CallChannel;
using tarnwick::testing::TurnEventLoopUntil;

// Records what the host asks of it, in the words of the operations.
class RecordingWindow : public WindowControls {
 public:
  void minimizeWindow() override { ops.push_back("minimize"); }
  // Tells the listener before returning, so a toggle asked for over the channel and one made
  // directly on the window both produce a notice.
  void toggleMaximize() override {
    ops.push_back("toggleMaximize");
    maximized = !maximized;
    if (listener) listener(maximized);
  }
  bool isMaximizedWindow() const override { return maximized; }
  void postCloseRequest() override { ops.push_back("close"); }
  bool beginWindowDrag() override {
    ops.push_back("drag");
    return true;
  }
  bool beginWindowResize(WindowEdge edge) override {
    // The edge is recorded as the number of its enum value, so the expected texts depend on those
    // values: bottomRight reads "resize 9" and topLeft "resize 6".
    ops.push_back("resize " + std::to_string(static_cast<int>(edge)));
    return true;
  }
  void setCaptionMetrics(double height, double rightInset) override {
    ops.push_back("caption " + std::to_string(height) + " " + std::to_string(rightInset));
  }
  // Reports the current state at once, as the host expects of a window; an empty function, which
  // the host's destructor passes, only clears the listener.
  void setMaximizeListener(std::function<void(bool)> l) override {
    listener = std::move(l);
    if (listener) listener(maximized);
  }

  std::vector<std::string> ops;
  bool maximized = false;
  std::function<void(bool)> listener;
};

// Formats through std::to_string just as the recording window does, so both sides carry the same
// six decimals: 36.5 and 100 give "caption 36.500000 100.000000".
std::string Caption(double height, double rightInset) {
  return "caption " + std::to_string(height) + " " + std::to_string(rightInset);
}

class WindowChannelTest : public ::testing::Test {
 protected:
  // Plays the application's side: a message from the host is kept as its method and argument, such
  // as "maximizedChanged true", and answered with success.
  WindowChannelTest() {
    app_.setMethodCallHandler(
        [this](const bridge::MethodCall& call, std::unique_ptr<bridge::MethodResult> result) {
          notices_.push_back(call.method + " " + call.arguments.debugString());
          result->success();
        });
  }

  bool reduceMotion_ = false;
  bridge::Engine engine_;
  bridge::MethodChannel app_{engine_.appMessenger(), bridge::kWindowChannel};
  std::vector<std::string> notices_;
  // Declared before `host_` and therefore destroyed after it: the host's destructor still calls
  // setMaximizeListener on this window.
  RecordingWindow window_;
  // The lambda reads `reduceMotion_` when it is called, so a test can change the answer after the
  // host has been built.
  WindowChannelHost host_{[this] { return reduceMotion_; }};
};

// The rows run in order against one window and share its maximised state: the first toggle answers
// true, the isMaximized after it sees true, and the second toggle brings it back to false. Caption
// rows that expect 40 and 140 show the defaults standing in for a text, a boolean, a list in place
// of a map, or a number that is not finite.
TEST_F(WindowChannelTest, EveryMethodActsOnTheWindowAndAnswers) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  ASSERT_TRUE(host_.registerChannel(&engine_.hostMessenger(), &window_));
  const MethodReply none = MethodReply::success();
  const MethodReply notImplemented = MethodReply::notImplemented();
  const struct {
    const char* method;
    EncodableValue args;
    MethodReply reply;
    std::vector<std::string> ops;
  } cases[] = {
      {"minimize", {}, none, {"minimize"}},
      {"toggleMaximize", {}, MethodReply::success(true), {"toggleMaximize"}},
      {"isMaximized", {}, MethodReply::success(true), {}},
      {"toggleMaximize", {}, MethodReply::success(false), {"toggleMaximize"}},
      {"isMaximized", {}, MethodReply::success(false), {}},
      {"close", {}, none, {"close"}},
      {"startDrag", {}, none, {"drag"}},
      {"startResize", Args({{"edge", "bottomRight"}}), none, {"resize 9"}},
      {"startResize", Args({{"edge", "topLeft"}}), none, {"resize 6"}},
      {"startResize", Args({{"edge", "BottomRight"}}), none, {}},
      {"startResize", Args({{"edge", 9}}), none, {}},
      {"startResize", {}, none, {}},
      {"reduceMotion", {}, MethodReply::success(false), {}},
      {"setCaption", Args({{"height", 40}, {"rightInset", 138}}), none, {Caption(40, 138)}},
      {"setCaption", Args({{"height", 36.5}, {"rightInset", std::int64_t{100}}}), none,
       {Caption(36.5, 100)}},
      {"setCaption", Args({{"height", "40"}, {"rightInset", true}}), none, {Caption(40, 140)}},
      {"setCaption", Args({{"rightInset", 0.0}}), none, {Caption(40, 0)}},
      {"setCaption", EncodableValue(bridge::EncodableList{40, 138}), none, {Caption(40, 140)}},
      // A number that is no number (NaN, an infinity) counts as absent.
      {"setCaption", Args({{"height", kNaN}, {"rightInset", kInf}}), none, {Caption(40, 140)}},
      {"setCaption", Args({{"height", -kInf}, {"rightInset", 0.0}}), none, {Caption(40, 0)}},
      {"Minimize", {}, notImplemented, {}},
      {"maximize", {}, notImplemented, {}},
  };
  for (const auto& c : cases) {
    // Cleared for each row, so an empty expected list proves that the call left the window alone,
    // as for isMaximized or a misspelt edge.
    window_.ops.clear();
    EXPECT_EQ(CallChannel(app_, c.method, c.args), c.reply) << c.method << " " << c.args;
    EXPECT_EQ(window_.ops, c.ops) << c.method << " " << c.args;
  }
  // Changed after registration and after an earlier false answer: the host must ask the setting
  // again on each call and not remember it.
  reduceMotion_ = true;
  EXPECT_EQ(CallChannel(app_, "reduceMotion"), MethodReply::success(true));
}

TEST_F(WindowChannelTest, TheApplicationHearsEveryMaximisedChange) {
  ASSERT_TRUE(host_.registerChannel(&engine_.hostMessenger(), &window_));
  // The state at set-up, then each change, whoever made it.
  ASSERT_TRUE(TurnEventLoopUntil([&] { return notices_.size() == 1; }));
  EXPECT_EQ(CallChannel(app_, "toggleMaximize"), MethodReply::success(true));
  // Made on the window itself, without a channel call; the application must hear of it all the
  // same.
  window_.toggleMaximize();
  // Three notices in total: false from registration, true from the toggle over the channel, false
  // from the direct one.
  ASSERT_TRUE(TurnEventLoopUntil([&] { return notices_.size() == 3; }));
  EXPECT_EQ(notices_, (std::vector<std::string>{"maximizedChanged false", "maximizedChanged true",
                                                "maximizedChanged false"}));
}

TEST_F(WindowChannelTest, RegistersOnceAndOnlyWithAWindowAndAMessenger) {
  EXPECT_FALSE(host_.registerChannel(nullptr, &window_));
  EXPECT_FALSE(host_.registerChannel(&engine_.hostMessenger(), nullptr));
  // The refused registrations must not have left a handler behind, so the call finds nobody to
  // answer it.
  EXPECT_EQ(CallChannel(app_, "minimize"), MethodReply::noHandler());
  EXPECT_TRUE(host_.registerChannel(&engine_.hostMessenger(), &window_));
  RecordingWindow other;
  // A second window is refused although both arguments are valid; the calls below must still reach
  // the first one.
  EXPECT_FALSE(host_.registerChannel(&engine_.hostMessenger(), &other));
  EXPECT_EQ(CallChannel(app_, "minimize"), MethodReply::success());
  EXPECT_EQ(window_.ops, std::vector<std::string>{"minimize"});
  EXPECT_TRUE(other.ops.empty());
}

TEST_F(WindowChannelTest, WithoutAWindowEveryMethodSucceedsWithNoValue) {
  // The host answering without ever having a window.
  bridge::MethodChannel channel(engine_.hostMessenger(), bridge::kWindowChannel);
  // `host_` is never registered here, so its window stays null; this channel passes the calls to
  // handleCall by hand.
  channel.setMethodCallHandler(
      [this](const bridge::MethodCall& call, std::unique_ptr<bridge::MethodResult> result) {
        host_.handleCall(call, std::move(result));
      });
  // The list includes "unknown" because the host tests for a window before it looks at the name:
  // without one, even that call succeeds and is not reported as unimplemented.
  for (const char* method : {"minimize", "toggleMaximize", "close", "isMaximized", "startDrag",
                             "startResize", "reduceMotion", "setCaption", "unknown"}) {
    EXPECT_EQ(CallChannel(app_, method), MethodReply::success()) << method;
  }
}

// Wrong case, a leading space and an unrelated word must all give no edge. So must the empty name,
// since that is what handleCall passes on when the argument is missing or is not a text.
TEST(WindowChannelArgs, EdgeNamesAreExact) {
  const struct {
    const char* name;
    std::optional<WindowEdge> edge;
  } cases[] = {
      {"left", WindowEdge::kLeft},
      {"right", WindowEdge::kRight},
      {"top", WindowEdge::kTop},
      {"bottom", WindowEdge::kBottom},
      {"topLeft", WindowEdge::kTopLeft},
      {"topRight", WindowEdge::kTopRight},
      {"bottomLeft", WindowEdge::kBottomLeft},
      {"bottomRight", WindowEdge::kBottomRight},
      {"Left", std::nullopt},
      {"topleft", std::nullopt},
      {" top", std::nullopt},
      {"caption", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseEdgeName(c.name), c.edge) << c.name;
}

}  // namespace
}  // namespace tarnwick::runner
