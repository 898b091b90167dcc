#pragma once

// The runner's side of "bridge/window": the window operations the
// application's self-drawn frame asks for (minimise, maximise, close, system
// move and resize, caption metrics, the desktop's animation setting), and
// the "maximizedChanged" notice the runner sends whenever the window's
// maximised state changes.
//
// The process has one host, registered once from the main window's creation
// and kept for the process's life; tests make WindowChannelHost objects of
// their own.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/binary_messenger.h"
#include "bridge/encodable_value.h"
#include "bridge/engine.h"
#include "bridge/method_call.h"
#include "bridge/method_channel.h"
#include "bridge/method_result.h"
#include "runner/shell/window_controls.h"
#include "runner/shell/window_geometry.h"

namespace tarnwick::runner {

// "left" ... "bottomRight", exact and case-sensitive; none for anything
// else.
std::optional<WindowEdge> ParseEdgeName(std::string_view name);

// The number under `key` when `arguments` is a map holding a finite double,
// a 32-bit or a 64-bit integer there; `fallback` otherwise.
double ReadNumberArg(const bridge::EncodableValue& arguments, std::string_view key,
                     double fallback);

// The text under `key` when `arguments` is a map holding a text there; empty
// otherwise.
std::string ReadStringArg(const bridge::EncodableValue& arguments, std::string_view key);

// True when the desktop has animations switched off; false when they are on
// or the desktop has no such setting.
bool DesktopReducesMotion();

class WindowChannelHost {
 public:
  // Answers "reduceMotion"; DesktopReducesMotion unless a test says otherwise.
  using MotionSetting = std::function<bool()>;

  explicit WindowChannelHost(MotionSetting reduceMotion = &DesktopReducesMotion);
  ~WindowChannelHost();
  WindowChannelHost(const WindowChannelHost&) = delete;
  WindowChannelHost& operator=(const WindowChannelHost&) = delete;

  // Creates the channel on `messenger` over `window` (not owned; it must
  // outlive this host), answers its calls with handleCall and becomes the
  // window's maximise listener, which sends the current state at once.
  // Nothing without a messenger or a window, or when registered before;
  // true when this call registered.
  bool registerChannel(bridge::BinaryMessenger* messenger, WindowControls* window);

  // Answers one call, exactly once. Without a window every call succeeds
  // with no value.
  void handleCall(const bridge::MethodCall& call, std::unique_ptr<bridge::MethodResult> result);

  // Tells the application the window's maximised state; no reply is awaited.
  void notifyMaximizedChanged(bool maximized);
  // Asks the application to show the close-to-tray hint in the window;
  // `done` gets true only when it answers that it did (false at once
  // without a channel).
  void showCloseHint(std::function<void(bool shown)> done);

 private:
  MotionSetting reduceMotion_;
  WindowControls* window_ = nullptr;
  std::unique_ptr<bridge::MethodChannel> channel_;
};

// The process's host; never destroyed.
WindowChannelHost& ProcessWindowChannel();

// Registers the process's host on the messenger of the engine's registrar
// "TarnwickVpnChannel"; see WindowChannelHost::registerChannel.
bool RegisterWindowChannel(bridge::Engine& engine, WindowControls* window);

}  // namespace tarnwick::runner
