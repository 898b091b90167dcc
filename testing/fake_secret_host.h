#pragma once

// The runner's side of "bridge/secret" for tests of the application module:
// secrets in a map, with scripted failures and held answers.
//
//   bridge::Engine engine;
//   FakeSecretHost host(engine, FakeSecretHost::Mode::answers);
//   SecretStore store(engine.appMessenger());
//   host.failStore = true;            // "set" answers false
//   host.holdStores = true;           // "set" waits in `held` until the test
//   host.held[0]->success(true);      // answers it (storing the value itself)

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge/channel_names.h"
#include "bridge/engine.h"
#include "bridge/method_channel.h"

namespace tarnwick::app {

class FakeSecretHost {
 public:
  enum class Mode { answers, noHandler, neverAnswers };

  FakeSecretHost(bridge::Engine& engine, Mode mode)
      : channel_(engine.hostMessenger(), bridge::kSecretChannel) {
    if (mode == Mode::noHandler) return;
    channel_.setMethodCallHandler(
        [this, mode](const bridge::MethodCall& call, std::unique_ptr<bridge::MethodResult> result) {
          calls.push_back(call);
          if (mode == Mode::neverAnswers) {
            held.push_back(std::move(result));
            return;
          }
          answer(call, std::move(result));
        });
  }

  // The calls of one method, in order.
  int count(const std::string& method) const {
    int n = 0;
    for (const auto& call : calls) n += call.method == method ? 1 : 0;
    return n;
  }

  std::vector<bridge::MethodCall> calls;
  std::vector<std::unique_ptr<bridge::MethodResult>> held;
  std::map<std::string, std::string> secrets;
  bool failStore = false;
  bool holdStores = false;
  bool failDelete = false;

 private:
  void answer(const bridge::MethodCall& call, std::unique_ptr<bridge::MethodResult> result) {
    const std::string name = call.argument("name") ? call.argument("name")->asString() : "";
    if (call.method == "set") {
      const bridge::EncodableValue* value = call.argument("value");
      if (!value || failStore) return result->success(false);
      if (holdStores) {
        held.push_back(std::move(result));
        return;
      }
      secrets[name] = value->asString();
      return result->success(true);
    }
    if (call.method == "get") {
      const auto it = secrets.find(name);
      return it == secrets.end() ? result->success() : result->success(it->second);
    }
    if (call.method == "delete") {
      if (failDelete) return result->error("secret_delete_failed", "Cannot delete secret");
      secrets.erase(name);
      return result->success();
    }
    result->notImplemented();
  }

  bridge::MethodChannel channel_;
};

}  // namespace tarnwick::app
