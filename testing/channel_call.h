#pragma once

// Calling a method channel from a test and waiting for the answer.
//
//   bridge::MethodChannel app(engine.appMessenger(), bridge::kSecretChannel);
//   const bridge::MethodReply reply = CallChannel(app, "get", Args({{"name", "a"}}));
//
// Both ends of the engine live on the test's thread and every message goes
// through the event loop, so the loop is turned until the answer is in.

#include <QCoreApplication>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "bridge/encodable_value.h"
#include "bridge/method_channel.h"
#include "bridge/method_reply.h"

namespace tarnwick::bridge {

inline void PrintTo(const MethodReply& reply, std::ostream* out) {
  static constexpr const char* kKinds[] = {"success", "error", "notImplemented", "noHandler"};
  *out << kKinds[static_cast<int>(reply.kind)] << "(" << reply.value << ", \"" << reply.errorCode
       << "\", \"" << reply.errorMessage << "\")";
}

}  // namespace tarnwick::bridge

namespace tarnwick::testing {

// A map argument with text keys.
inline bridge::EncodableValue Args(
    std::initializer_list<std::pair<const char*, bridge::EncodableValue>> entries) {
  bridge::EncodableMap map;
  for (const auto& [key, value] : entries) map[bridge::EncodableValue(key)] = value;
  return map;
}

// Turns the event loop until `done` holds; false when it still does not
// after many turns with nothing left to do.
template <typename Pred>
bool TurnEventLoopUntil(Pred done) {
  for (int turn = 0; turn < 10000 && !done(); ++turn) QCoreApplication::processEvents();
  return done();
}

// The answer to one call; noHandler when none came.
inline bridge::MethodReply CallChannel(bridge::MethodChannel& channel, const std::string& method,
                                       const bridge::EncodableValue& arguments = {}) {
  // Shared, so an answer that comes after the wait has nowhere harmful to go.
  auto reply = std::make_shared<std::optional<bridge::MethodReply>>();
  channel.invokeMethod(method, arguments, [reply](const bridge::MethodReply& r) { *reply = r; });
  TurnEventLoopUntil([&reply] { return reply->has_value(); });
  return reply->value_or(bridge::MethodReply::noHandler());
}

}  // namespace tarnwick::testing
