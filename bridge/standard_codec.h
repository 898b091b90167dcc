// The wire format of the method channels.
//
// A value is a one-byte kind tag followed by its payload; all numbers are
// little-endian and every length or count is an unsigned 32-bit number:
//
//   0x00 null        0x01 false       0x02 true
//   0x03 int32       4 bytes          0x04 int64   8 bytes
//   0x05 double      8 bytes, IEEE 754 binary64
//   0x06 string      length, UTF-8 bytes
//   0x07 bytes       length, bytes
//   0x08 list        count, items
//   0x09 map         count, key and value of each entry
//
// A method call is the method name encoded as a string value followed by
// the argument value. A reply envelope is one tag byte: 0x00 followed by the
// success value; 0x01 followed by the error code and message (string values)
// and the details value; 0x02 alone for "not implemented".
//
// Decoding never trusts the input: unknown tags, truncated payloads,
// trailing bytes, declared lengths or counts that the remaining bytes cannot
// hold, and nesting deeper than kMaxDepth are errors, reported with the
// offset at which they were found.

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/encodable_value.h"
#include "bridge/method_call.h"
#include "bridge/method_reply.h"

namespace tarnwick::bridge {

// Either a decoded value or the reason decoding failed.
template <typename T>
class Decoded {
 public:
  static Decoded ok(T value) {
    Decoded d;
    d.value_ = std::move(value);
    return d;
  }
  static Decoded fail(std::string error) {
    Decoded d;
    d.error_ = std::move(error);
    return d;
  }

  bool has_value() const { return value_.has_value(); }
  explicit operator bool() const { return has_value(); }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  const T* operator->() const { return &*value_; }
  // Empty when decoding succeeded.
  const std::string& error() const { return error_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

class StandardCodec {
 public:
  // Lists and maps nested deeper than this are refused when decoding.
  static constexpr int kMaxDepth = 64;

  using Bytes = std::vector<std::uint8_t>;
  using Input = std::span<const std::uint8_t>;

  // Throws std::length_error for a text, byte list or container with more
  // than 2^32 - 1 elements, which the format cannot express.
  static Bytes encode(const EncodableValue& value);
  static Decoded<EncodableValue> decode(Input bytes);

  static Bytes encodeMethodCall(const MethodCall& call);
  static Decoded<MethodCall> decodeMethodCall(Input bytes);

  static Bytes encodeSuccessEnvelope(const EncodableValue& value);
  static Bytes encodeErrorEnvelope(std::string_view code, std::string_view message,
                                   const EncodableValue& details);
  static Bytes encodeNotImplementedEnvelope();
  // Gives kSuccess, kError or kNotImplemented (never kNoHandler).
  static Decoded<MethodReply> decodeEnvelope(Input bytes);
};

}  // namespace tarnwick::bridge
