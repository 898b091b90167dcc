#pragma once

// The runner's end of "bridge/tray" for tests of the application module:
// "alive", "labels" and "model" are recorded and answered with null (as
// the runner does) unless scripted otherwise, and the tray's commands can
// be sent to the application.
//
//   bridge::Engine engine;
//   FakeTrayHost tray(engine);
//   TrayBridge bridge(engine.appMessenger());
//   tray.script("model", ScriptedAnswer::error("broken"));
//   tray.send("trayPickNode", std::int32_t{2});
//   clock.settle();

#include <string>

#include "app/testing/scripted_channel_host.h"
#include "bridge/channel_names.h"

namespace tarnwick::app {

class FakeTrayHost : public ScriptedChannelHost {
 public:
  explicit FakeTrayHost(bridge::Engine& engine)
      : ScriptedChannelHost(engine, bridge::kTrayChannel) {}

  // Sends a tray command; the runner does not wait for the answer.
  void send(const std::string& method, const bridge::EncodableValue& argument = {}) {
    channel().invokeMethod(method, argument);
  }

  // The argument of the latest call of `method`, or null.
  bridge::EncodableValue lastArgument(const std::string& method) const {
    const bridge::MethodCall* call = last(method);
    return call ? call->arguments : bridge::EncodableValue();
  }

 protected:
  ScriptedAnswer defaultAnswer(const std::string& method) const override {
    if (method == "alive" || method == "labels" || method == "model") return ScriptedAnswer::null();
    return ScriptedAnswer::notImplemented();
  }
};

}  // namespace tarnwick::app
