// The value type that crosses a method channel.
//
// An EncodableValue is one of: null, bool, int32, int64, double, UTF-8 text,
// bytes, a list of values or a map from values to values. int32, int64 and
// double are distinct kinds and stay so across the codec: a receiver that
// wants "a 32-bit integer" can tell it from a 64-bit one.
//
// EncodableValue derives from its std::variant, so the standard tools work on
// it directly: std::get_if<std::string>(&value), std::holds_alternative,
// std::visit. The isX()/asX() members are the short forms; asX() is lenient
// and yields an empty or zero value for any other kind, so reading outside
// data never throws.
//
// Maps are ordered (std::map): encoding is deterministic and two maps with
// the same entries compare equal. Insertion order of map entries is not
// kept. compare() orders values totally, first by kind (in the order of the
// variant), then by content; doubles by the IEEE total order, so NaN equals
// itself and -0.0 differs from 0.0. == follows the same order, and map keys
// of different kinds never match (int32 5, int64 5 and 5.0 are three keys).

#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwick::bridge {

class EncodableValue;

// The order of map keys: EncodableValue::compare. (EncodableValue has no
// operator<: on a class derived from std::variant the standard library's
// own variant comparisons would recurse into themselves.)
struct EncodableValueLess {
  bool operator()(const EncodableValue& a, const EncodableValue& b) const;
};

using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue, EncodableValueLess>;
using EncodableBytes = std::vector<std::uint8_t>;

using EncodableVariant = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double,
                                      std::string, EncodableBytes, EncodableList, EncodableMap>;

class EncodableValue : public EncodableVariant {
 public:
  // The kinds, in variant order (index() of the variant).
  enum class Kind { kNull, kBool, kInt32, kInt64, kDouble, kString, kBytes, kList, kMap };

  using EncodableVariant::EncodableVariant;
  EncodableValue() = default;
  // Copying, moving and destroying are defined out of line, so the variant's
  // visit over its kinds is compiled once, in encodable_value.cpp, not
  // inlined at every use. Inlined, GCC 12's optimiser follows a temporary
  // that holds one kind (a double, say) into the branch that would destroy
  // another and reports that kind's storage as maybe used uninitialised, a
  // false positive that any new code building values could trip.
  EncodableValue(const EncodableValue& other);
  EncodableValue(EncodableValue&& other) noexcept;
  EncodableValue& operator=(const EncodableValue& other);
  EncodableValue& operator=(EncodableValue&& other) noexcept;
  ~EncodableValue();
  // Text literals are strings, never the bool a pointer would convert to.
  EncodableValue(const char* text) : EncodableVariant(std::string(text)) {}
  EncodableValue(std::string_view text) : EncodableVariant(std::string(text)) {}

  Kind kind() const { return static_cast<Kind>(index()); }

  bool isNull() const { return kind() == Kind::kNull; }
  bool isBool() const { return kind() == Kind::kBool; }
  bool isInt32() const { return kind() == Kind::kInt32; }
  bool isInt64() const { return kind() == Kind::kInt64; }
  // int32 or int64.
  bool isInteger() const { return isInt32() || isInt64(); }
  bool isDouble() const { return kind() == Kind::kDouble; }
  bool isString() const { return kind() == Kind::kString; }
  bool isBytes() const { return kind() == Kind::kBytes; }
  bool isList() const { return kind() == Kind::kList; }
  bool isMap() const { return kind() == Kind::kMap; }

  // Lenient readers: the value when it has that kind, else false, 0, 0.0 or
  // an empty text or container.
  bool asBool() const;
  std::int32_t asInt32() const;
  // An int32 is widened; any other kind gives 0.
  std::int64_t asInt64() const;
  double asDouble() const;
  const std::string& asString() const;
  const EncodableBytes& asBytes() const;
  const EncodableList& asList() const;
  const EncodableMap& asMap() const;

  // The entry of a map under a text key; nullptr when this is not a map or
  // the key is missing.
  const EncodableValue* find(std::string_view key) const;
  const EncodableValue* find(const char* key) const { return find(std::string_view(key)); }
  const EncodableValue* find(const EncodableValue& key) const;

  // Readable one-line form for logs and test output ("{"a": [1, 2L, 3.5]}").
  // int64 values carry an "L" suffix and bytes show as <0a ff ...>.
  std::string debugString() const;

  friend bool operator==(const EncodableValue& a, const EncodableValue& b) {
    return compare(a, b) == 0;
  }
  friend bool operator!=(const EncodableValue& a, const EncodableValue& b) {
    return compare(a, b) != 0;
  }

  // Negative, zero or positive, in the total order described above.
  static int compare(const EncodableValue& a, const EncodableValue& b);
};

inline bool EncodableValueLess::operator()(const EncodableValue& a, const EncodableValue& b) const {
  return EncodableValue::compare(a, b) < 0;
}

std::ostream& operator<<(std::ostream& out, const EncodableValue& value);

}  // namespace tarnwick::bridge
