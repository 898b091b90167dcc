/*
 * Answers the window calls that arrive over the channel and sends notices back the other way.
 * registerChannel ties a messenger to a window; after that a call goes through handleCall, which
 * picks the action by method name and completes the result, while the window's maximise listener
 * leads out through notifyMaximizedChanged. An existing `channel_` doubles as the mark of being
 * registered, so the outgoing messages test it first. Arguments that are missing or of the wrong
 * type become fallbacks and not errors.
 */
#include "runner/shell/window_channel.h"

#include <array>
#include <cmath>
#include <utility>

#include "bridge/channel_names.h"
#include "platform/desktop_look.h"
#include "runner/vpn_channel/vpn_channel_names.h"

namespace tarnwick::runner {
namespace {

struct EdgeName {
  std::string_view name;
  WindowEdge edge;
};

// The size must equal the number of rows: a spare row would hold an empty name, which is what
// ReadStringArg yields for a missing edge, so such a startResize would match it.
constexpr std::array<EdgeName, 8> kEdgeNames{{
    {"left", WindowEdge::kLeft},
    {"right", WindowEdge::kRight},
    {"top", WindowEdge::kTop},
    {"bottom", WindowEdge::kBottom},
    {"topLeft", WindowEdge::kTopLeft},
    {"topRight", WindowEdge::kTopRight},
    {"bottomLeft", WindowEdge::kBottomLeft},
    {"bottomRight", WindowEdge::kBottomRight},
}};

}  // namespace

std::optional<WindowEdge> ParseEdgeName(std::string_view name) {
  for (const EdgeName& entry : kEdgeNames) {
    if (entry.name == name) return entry.edge;
  }
  return std::nullopt;
}

double ReadNumberArg(const bridge::EncodableValue& arguments, std::string_view key,
                     double fallback) {
  const bridge::EncodableValue* value = arguments.find(key);
  if (value == nullptr) return fallback;
  // NaN and the infinities are no measure: they count as absent.
  if (value->isDouble()) return std::isfinite(value->asDouble()) ? value->asDouble() : fallback;
  // Whole numbers may arrive as integers, so a height of 40 is read as 40.0 and not dropped for
  // the fallback.
  if (value->isInteger()) return static_cast<double>(value->asInt64());
  return fallback;
}

std::string ReadStringArg(const bridge::EncodableValue& arguments, std::string_view key) {
  const bridge::EncodableValue* value = arguments.find(key);
  return value != nullptr && value->isString() ? value->asString() : std::string();
}

bool DesktopReducesMotion() {
  return platform::ReadDesktopLook().animationsOff.value_or(false);
}

WindowChannelHost::WindowChannelHost(MotionSetting reduceMotion)
    : reduceMotion_(std::move(reduceMotion)) {}

WindowChannelHost::~WindowChannelHost() {
  // The window may outlive this host: it must not call into it later.
  if (window_ != nullptr) window_->setMaximizeListener({});
}

bool WindowChannelHost::registerChannel(bridge::BinaryMessenger* messenger,
                                        WindowControls* window) {
  // Checked before anything is stored, so a refused second call leaves the first window and its
  // listener in place.
  if (messenger == nullptr || window == nullptr || channel_) return false;
  window_ = window;
  channel_ = std::make_unique<bridge::MethodChannel>(*messenger, bridge::kWindowChannel);
  channel_->setMethodCallHandler(
      [this](const bridge::MethodCall& call, std::unique_ptr<bridge::MethodResult> result) {
        handleCall(call, std::move(result));
      });
  // Comes after `channel_` is set: the window reports its current state during this call, and
  // notifyMaximizedChanged would drop that first notice without a channel.
  window_->setMaximizeListener([this](bool maximized) { notifyMaximizedChanged(maximized); });
  return true;
}

void WindowChannelHost::handleCall(const bridge::MethodCall& call,
                                   std::unique_ptr<bridge::MethodResult> result) {
  if (window_ == nullptr) return result->success();
  const std::string& method = call.method;
  if (method == "minimize") {
    window_->minimizeWindow();
    return result->success();
  }
  if (method == "toggleMaximize") {
    window_->toggleMaximize();
    // Read after the toggle, so the reply carries the resulting state.
    return result->success(window_->isMaximizedWindow());
  }
  if (method == "close") {
    // Answered before the window takes its close decision (hide to the tray
    // or quit), which may end the process.
    result->success();
    return window_->postCloseRequest();
  }
  if (method == "isMaximized") return result->success(window_->isMaximizedWindow());
  if (method == "startDrag") {
    // Answered before the move begins; whether it did begin is discarded, so the reply does not
    // tell.
    result->success();
    return static_cast<void>(window_->beginWindowDrag());
  }
  if (method == "startResize") {
    // An unknown or missing edge still gets a plain success, but no resize starts.
    const std::optional<WindowEdge> edge = ParseEdgeName(ReadStringArg(call.arguments, "edge"));
    result->success();
    if (edge) window_->beginWindowResize(*edge);
    return;
  }
  if (method == "reduceMotion") return result->success(reduceMotion_ && reduceMotion_());
  if (method == "setCaption") {
    // The two measures fall back separately: with only a rightInset of 0, the height takes its
    // default and the inset stays 0.
    window_->setCaptionMetrics(
        ReadNumberArg(call.arguments, "height", kDefaultCaptionHeight),
        ReadNumberArg(call.arguments, "rightInset", kDefaultCaptionRightInset));
    return result->success();
  }
  result->notImplemented();
}

void WindowChannelHost::notifyMaximizedChanged(bool maximized) {
  if (channel_) channel_->invokeMethod("maximizedChanged", maximized);
}

void WindowChannelHost::showCloseHint(std::function<void(bool shown)> done) {
  if (!channel_) {
    done(false);
    return;
  }
  channel_->invokeMethod(bridge::kShowCloseHintMethod, {},
                         [done = std::move(done)](const bridge::MethodReply& reply) {
                           // A success that carries anything but a boolean counts as not shown;
                           // the type is tested before the value is read.
                           done(reply.isSuccess() && reply.value.isBool() && reply.value.asBool());
                         });
}

WindowChannelHost& ProcessWindowChannel() {
  // Held by pointer and not deleted, so the destructor, which calls into the window, does not run
  // at process exit when that window may be gone.
  static WindowChannelHost* host = new WindowChannelHost();
  return *host;
}

bool RegisterWindowChannel(bridge::Engine& engine, WindowControls* window) {
  return ProcessWindowChannel().registerChannel(
      &engine.registrar(std::string(kVpnChannelRegistrarName)).messenger(), window);
}

}  // namespace tarnwick::runner
