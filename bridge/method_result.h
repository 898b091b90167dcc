// The answer handle a method-call handler receives.
//
// It is answered exactly once: success(value), error(code, message,
// details) or notImplemented(). A second answer is ignored and logged. A
// handle destroyed without an answer answers "not implemented" and logs it,
// so a caller never waits for an answer that cannot come.
//
// A handle may be kept past the handler's return (an answer after a worker
// finished) and may be answered or dropped on any thread; the answer still
// reaches the caller through its event loop.

#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "bridge/binary_messenger.h"
#include "bridge/encodable_value.h"

namespace tarnwick::bridge {

class MethodResult {
 public:
  // `channel` and `method` name the call in log lines.
  MethodResult(std::string channel, std::string method, BinaryReply reply);
  ~MethodResult();

  MethodResult(const MethodResult&) = delete;
  MethodResult& operator=(const MethodResult&) = delete;

  void success(const EncodableValue& value = EncodableValue());
  void error(std::string_view code, std::string_view message = {},
             const EncodableValue& details = EncodableValue());
  void notImplemented();

  bool answered() const { return answered_.load(); }
  const std::string& channel() const { return channel_; }
  const std::string& method() const { return method_; }

 private:
  // True when this is the first answer; logs `what` otherwise.
  bool claim(const char* what);

  std::string channel_;
  std::string method_;
  BinaryReply reply_;
  std::atomic<bool> answered_{false};
};

}  // namespace tarnwick::bridge
