#pragma once

// The runner's end of "bridge/vpn" for tests of the application module.
//
// Unscripted methods answer as an idle runner does: nothing connected,
// fast mode off, every request accepted; the methods this platform's
// runner does not have ("lastError", "readCrashLog", the latency-test
// settings, ...) answer not-implemented. Script any method to change it:
//
//   bridge::Engine engine;
//   FakeVpnHost runner(engine);
//   VpnBridge vpn(engine.appMessenger());
//   runner.script("fastModeEnable",
//   ScriptedAnswer::value(R"({"ok":false,"code":"no_free_port"})")); runner.scriptOnce("status",
//   ScriptedAnswer::value("connecting").after(2s));

#include <set>
#include <string>

#include "app/testing/scripted_channel_host.h"
#include "bridge/channel_names.h"

namespace tarnwick::app {

class FakeVpnHost : public ScriptedChannelHost {
 public:
  static constexpr const char* kRuleSetDir = "/fake/tarnwick/rulesets";

  explicit FakeVpnHost(bridge::Engine& engine) : ScriptedChannelHost(engine, bridge::kVpnChannel) {}

  // What the runner answers when idle, per method.
  static ScriptedAnswer idleAnswer(const std::string& method) {
    using A = ScriptedAnswer;
    static const std::set<std::string> missing = {
        "lastError",      "urltestConfigReasons", "urltestOneCancel", "setUrlTestTargets",
        "setUrlTestMode", "setClockOffsetMs",     "readCrashLog"};
    if (missing.count(method) != 0) return A::notImplemented();
    if (method == "start" || method == "stop" || method == "stopMonitors" ||
        method == "writeRuleSet" || method == "autoStartSet") {
      return A::value(true);
    }
    if (method == "autoStartGet") return A::value(false);
    if (method == "status") return A::value("disconnected");
    if (method == "switchNode" || method == "setMode") return A::value("ok");
    if (method == "stats") return A::value("0,0");
    if (method == "lastExit") return A::value("{}");
    if (method == "fastModeEnable") {
      return A::value(R"({"ok":true,"code":"ok","detail":"","port":17890})");
    }
    if (method == "fastModeDisable") return A::value(R"({"ok":true,"code":"not_on","detail":""})");
    if (method == "fastModeStatus") {
      return A::value(R"({"running":false,"port":0,"proxyIsOurs":false})");
    }
    if (method == "detectNetworkConflicts") return A::value("[]");
    if (method == "rulesetDir") return A::value(kRuleSetDir);
    if (method == "neLog") return A::value("");
    if (method == "appVersion") {
      bridge::EncodableMap version;
      version[bridge::EncodableValue("name")] = bridge::EncodableValue("1.0.4+6");
      version[bridge::EncodableValue("code")] = bridge::EncodableValue(std::int32_t{6});
      return A::value(version);
    }
    return A::notImplemented();
  }

 protected:
  ScriptedAnswer defaultAnswer(const std::string& method) const override {
    return idleAnswer(method);
  }
};

}  // namespace tarnwick::app
