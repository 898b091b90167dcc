// The answer a caller receives for one method call.
//
// kSuccess carries the value, kError the code, message and details the
// handler gave, kNotImplemented means the other side has a handler for the
// channel but not for this method, and kNoHandler that nothing on the other
// side listens on the channel at all. Callers that only care whether the
// call worked test isSuccess().

#pragma once

#include <string>
#include <utility>

#include "bridge/encodable_value.h"

namespace tarnwick::bridge {

struct MethodReply {
  enum class Kind { kSuccess, kError, kNotImplemented, kNoHandler };

  Kind kind = Kind::kNotImplemented;
  EncodableValue value;         // kSuccess
  std::string errorCode;        // kError
  std::string errorMessage;     // kError
  EncodableValue errorDetails;  // kError

  static MethodReply success(EncodableValue value = {}) {
    MethodReply r;
    r.kind = Kind::kSuccess;
    r.value = std::move(value);
    return r;
  }
  static MethodReply error(std::string code, std::string message = {},
                           EncodableValue details = {}) {
    MethodReply r;
    r.kind = Kind::kError;
    r.errorCode = std::move(code);
    r.errorMessage = std::move(message);
    r.errorDetails = std::move(details);
    return r;
  }
  static MethodReply notImplemented() { return MethodReply{}; }
  static MethodReply noHandler() {
    MethodReply r;
    r.kind = Kind::kNoHandler;
    return r;
  }

  bool isSuccess() const { return kind == Kind::kSuccess; }
  bool isError() const { return kind == Kind::kError; }
  bool isNotImplemented() const { return kind == Kind::kNotImplemented; }
  bool isNoHandler() const { return kind == Kind::kNoHandler; }

  friend bool operator==(const MethodReply&, const MethodReply&) = default;
};

}  // namespace tarnwick::bridge
