#pragma once

// The runner's side of "bridge/window" for tests of the application module:
// records the calls, answers "reduceMotion" and "toggleMaximize" as told,
// and sends "maximizedChanged" to the application.
//
//   bridge::Engine engine;
//   FakeWindowHost host(engine, FakeWindowHost::Mode::answers);
//   WindowChrome chrome(engine.appMessenger());
//   host.reduceMotionReply = true;
//   host.sendMaximizedChanged(true);

#include <memory>
#include <string>
#include <vector>

#include "bridge/channel_names.h"
#include "bridge/engine.h"
#include "bridge/method_channel.h"

namespace tarnwick::app {

class FakeWindowHost {
 public:
  // answers: the runner's methods; errors: every call fails with an error;
  // noHandler: nothing listens on the channel.
  enum class Mode { answers, errors, noHandler };

  FakeWindowHost(bridge::Engine& engine, Mode mode)
      : channel_(engine.hostMessenger(), bridge::kWindowChannel) {
    if (mode == Mode::noHandler) return;
    channel_.setMethodCallHandler(
        [this, mode](const bridge::MethodCall& call, std::unique_ptr<bridge::MethodResult> result) {
          calls.push_back(call);
          if (mode == Mode::errors) return result->error("window_failed", "No window");
          answer(call, std::move(result));
        });
  }

  void sendMaximizedChanged(bridge::EncodableValue argument) {
    channel_.invokeMethod("maximizedChanged", argument);
  }

  std::vector<std::string> methods() const {
    std::vector<std::string> names;
    for (const auto& call : calls) names.push_back(call.method);
    return names;
  }

  std::vector<bridge::MethodCall> calls;
  bridge::EncodableValue reduceMotionReply = false;
  bool maximizedState = false;

 private:
  void answer(const bridge::MethodCall& call, std::unique_ptr<bridge::MethodResult> result) {
    const std::string& m = call.method;
    if (m == "reduceMotion") return result->success(reduceMotionReply);
    if (m == "toggleMaximize") {
      maximizedState = !maximizedState;
      return result->success(maximizedState);
    }
    if (m == "isMaximized") return result->success(maximizedState);
    if (m == "minimize" || m == "close" || m == "startDrag" || m == "startResize" ||
        m == "setCaption") {
      return result->success();
    }
    result->notImplemented();
  }

  bridge::MethodChannel channel_;
};

}  // namespace tarnwick::app
