// One method call as it crosses a method channel: the method name and its
// argument value (null when the call has none; usually a map).

#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "bridge/encodable_value.h"

namespace tarnwick::bridge {

struct MethodCall {
  std::string method;
  EncodableValue arguments;

  MethodCall() = default;
  MethodCall(std::string methodName, EncodableValue args = {})
      : method(std::move(methodName)), arguments(std::move(args)) {}

  // The argument under a text key when the arguments are a map; nullptr
  // otherwise.
  const EncodableValue* argument(std::string_view key) const { return arguments.find(key); }

  friend bool operator==(const MethodCall&, const MethodCall&) = default;
};

}  // namespace tarnwick::bridge
