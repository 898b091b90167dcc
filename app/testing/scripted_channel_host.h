#pragma once

// The runner's end of one method channel for tests of the application
// module: every call is recorded, and each method answers with a scripted
// value, null, an error or not-implemented, at once or after a delay on the
// scheduler (a VirtualScheduler in tests).
//
//   bridge::Engine engine;
//   ScriptedChannelHost host(engine, "bridge/vpn");
//   host.script("status", ScriptedAnswer::value("connected"));
//   host.scriptOnce("stop", ScriptedAnswer::error("busy", "wait").after(3s));
//   host.script("lastError", ScriptedAnswer::notImplemented());
//   ... host.count("status"), host.last("stop")->arguments
//
// Answers are chosen in this order: the method's one-time answers (first
// scripted, first used), then its lasting answer, then defaultAnswer().

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/async/current_scheduler.h"
#include "app/async/scheduler.h"
#include "bridge/encodable_value.h"
#include "bridge/engine.h"
#include "bridge/method_call.h"
#include "bridge/method_channel.h"
#include "bridge/method_result.h"

namespace tarnwick::app {

struct ScriptedAnswer {
  enum class Kind { value, null, error, notImplemented, never };

  Kind kind = Kind::notImplemented;
  bridge::EncodableValue result;  // Kind::value
  std::string code;               // Kind::error
  std::string message;            // Kind::error
  std::chrono::milliseconds delay{0};

  static ScriptedAnswer value(bridge::EncodableValue v) {
    ScriptedAnswer a;
    a.kind = Kind::value;
    a.result = std::move(v);
    return a;
  }
  static ScriptedAnswer null() {
    ScriptedAnswer a;
    a.kind = Kind::null;
    return a;
  }
  static ScriptedAnswer error(std::string code, std::string message = {}) {
    ScriptedAnswer a;
    a.kind = Kind::error;
    a.code = std::move(code);
    a.message = std::move(message);
    return a;
  }
  static ScriptedAnswer notImplemented() { return ScriptedAnswer{}; }
  // Held unanswered until the host goes (then it reads as not implemented).
  static ScriptedAnswer never() {
    ScriptedAnswer a;
    a.kind = Kind::never;
    return a;
  }

  // The same answer, given `d` after the call arrives.
  ScriptedAnswer after(std::chrono::milliseconds d) const {
    ScriptedAnswer a = *this;
    a.delay = d;
    return a;
  }
};

class ScriptedChannelHost {
 public:
  ScriptedChannelHost(bridge::Engine& engine, const char* channelName)
      : channel_(engine.hostMessenger(), channelName) {
    channel_.setMethodCallHandler(
        [this](const bridge::MethodCall& call, std::unique_ptr<bridge::MethodResult> result) {
          calls.push_back(call);
          answer(pick(call.method), std::move(result));
        });
  }
  virtual ~ScriptedChannelHost() = default;
  ScriptedChannelHost(const ScriptedChannelHost&) = delete;
  ScriptedChannelHost& operator=(const ScriptedChannelHost&) = delete;

  // The answer of every later call of `method`.
  void script(const std::string& method, ScriptedAnswer answer) {
    lasting_[method] = std::move(answer);
  }
  // The answer of the next call of `method` only; several queue up.
  void scriptOnce(const std::string& method, ScriptedAnswer answer) {
    once_[method].push_back(std::move(answer));
  }

  int count(const std::string& method) const {
    int n = 0;
    for (const auto& call : calls) n += call.method == method ? 1 : 0;
    return n;
  }
  // The latest call of `method`, or nullptr.
  const bridge::MethodCall* last(const std::string& method) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->method == method) return &*it;
    }
    return nullptr;
  }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& call : calls) out.push_back(call.method);
    return out;
  }

  bridge::MethodChannel& channel() { return channel_; }

  // Every call, in arrival order.
  std::vector<bridge::MethodCall> calls;

 protected:
  // The answer of a method nothing was scripted for.
  virtual ScriptedAnswer defaultAnswer(const std::string& method) const {
    (void)method;
    return ScriptedAnswer::notImplemented();
  }

 private:
  ScriptedAnswer pick(const std::string& method) {
    if (auto it = once_.find(method); it != once_.end() && !it->second.empty()) {
      ScriptedAnswer a = std::move(it->second.front());
      it->second.pop_front();
      return a;
    }
    if (auto it = lasting_.find(method); it != lasting_.end()) return it->second;
    return defaultAnswer(method);
  }

  void answer(const ScriptedAnswer& a, std::unique_ptr<bridge::MethodResult> result) {
    if (a.kind == ScriptedAnswer::Kind::never) {
      held_.push_back(std::move(result));
      return;
    }
    if (a.delay.count() <= 0) return give(a, *result);
    std::shared_ptr<bridge::MethodResult> shared(std::move(result));
    timers_.push_back(scheduler().singleShot(a.delay, [a, shared] { give(a, *shared); }));
  }

  static void give(const ScriptedAnswer& a, bridge::MethodResult& result) {
    switch (a.kind) {
      case ScriptedAnswer::Kind::value:
        return result.success(a.result);
      case ScriptedAnswer::Kind::null:
        return result.success();
      case ScriptedAnswer::Kind::error:
        return result.error(a.code, a.message);
      case ScriptedAnswer::Kind::notImplemented:
      case ScriptedAnswer::Kind::never:
        return result.notImplemented();
    }
  }

  bridge::MethodChannel channel_;
  std::map<std::string, std::deque<ScriptedAnswer>> once_;
  std::map<std::string, ScriptedAnswer> lasting_;
  std::vector<std::unique_ptr<bridge::MethodResult>> held_;
  std::vector<TimerHandle> timers_;
};

}  // namespace tarnwick::app
