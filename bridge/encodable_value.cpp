/*
 * Reads, orders and prints the variant-based value. The readers test which alternative is active
 * and fall back to zero or to a shared empty object. compare() underlies both equality and map
 * lookup, so find() matches keys by kind and content through it. Lists and maps are handled by
 * recursion: compare() goes through compareRanges() and back into itself, while appendDebug()
 * calls itself on each element, one level deeper for each level of nesting.
 */
#include "bridge/encodable_value.h"

#include <compare>
#include <cstdio>
#include <ostream>
#include <type_traits>

namespace tarnwick::bridge {

namespace {

// One immutable empty object per type, living until the program ends, so that a reader can return
// a reference even when the value holds another kind.
template <typename T>
const T& emptyOf() {
  static const T empty{};
  return empty;
}

int sign(std::strong_ordering order) {
  if (order < 0) return -1;
  if (order > 0) return 1;
  return 0;
}

// Lexicographic: the first unequal pair decides, and if one range runs out first it is the
// smaller. [1, 2] against [1, 2, 0] gives -1, while [2] against [1, 9] is settled as positive by
// the first items.
template <typename Range, typename Compare>
int compareRanges(const Range& a, const Range& b, Compare compareItems) {
  auto ia = a.begin();
  auto ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    if (int c = compareItems(*ia, *ib); c != 0) return c;
  }
  if (ia != a.end()) return 1;
  if (ib != b.end()) return -1;
  return 0;
}

void appendQuoted(std::string& out, const std::string& text) {
  out += '"';
  // Read as unsigned: where char is signed, bytes of multi-byte UTF-8 text would be negative, pass
  // the `< 0x20` test and be escaped instead of copied through.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          // A tab, for example, has no case of its own and comes out as \x09.
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void appendDebug(std::string& out, const EncodableValue& value) {
  switch (value.kind()) {
    case EncodableValue::Kind::kNull:
      out += "null";
      break;
    case EncodableValue::Kind::kBool:
      out += value.asBool() ? "true" : "false";
      break;
    case EncodableValue::Kind::kInt32:
      out += std::to_string(value.asInt32());
      break;
    case EncodableValue::Kind::kInt64:
      out += std::to_string(value.asInt64()) + "L";
      break;
    case EncodableValue::Kind::kDouble: {
      char buf[40];
      // 17 significant digits tell any two different finite doubles apart, at the price of 0.1
      // printing as 0.10000000000000001. The letters searched for below recognise exponents, nan
      // and inf, so 1e+20 and inf get no ".0" appended.
      std::snprintf(buf, sizeof buf, "%.17g", value.asDouble());
      std::string text(buf);
      // Keep doubles recognisable next to integers: 2 prints as "2.0".
      if (text.find_first_of(".eEna") == std::string::npos) text += ".0";
      out += text;
      break;
    }
    case EncodableValue::Kind::kString:
      appendQuoted(out, value.asString());
      break;
    case EncodableValue::Kind::kBytes: {
      out += '<';
      bool first = true;
      for (std::uint8_t b : value.asBytes()) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02x", b);
        if (!first) out += ' ';
        out += buf;
        first = false;
      }
      out += '>';
      break;
    }
    case EncodableValue::Kind::kList: {
      out += '[';
      bool first = true;
      for (const auto& item : value.asList()) {
        if (!first) out += ", ";
        appendDebug(out, item);
        first = false;
      }
      out += ']';
      break;
    }
    case EncodableValue::Kind::kMap: {
      out += '{';
      bool first = true;
      // Entries come in key order, not insertion order: an int32 key prints before a text key
      // because its kind comes first.
      for (const auto& [k, v] : value.asMap()) {
        if (!first) out += ", ";
        appendDebug(out, k);
        out += ": ";
        appendDebug(out, v);
        first = false;
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

// Moves never throw: every kind moves without allocating, so containers of
// values move them when they grow.
static_assert(std::is_nothrow_move_constructible_v<EncodableVariant> &&
              std::is_nothrow_move_assignable_v<EncodableVariant>);

EncodableValue::EncodableValue(const EncodableValue& other) = default;
EncodableValue::EncodableValue(EncodableValue&& other) noexcept = default;
EncodableValue& EncodableValue::operator=(const EncodableValue& other) = default;
EncodableValue& EncodableValue::operator=(EncodableValue&& other) noexcept = default;
EncodableValue::~EncodableValue() = default;

bool EncodableValue::asBool() const {
  const auto* v = std::get_if<bool>(this);
  return v ? *v : false;
}

std::int32_t EncodableValue::asInt32() const {
  const auto* v = std::get_if<std::int32_t>(this);
  return v ? *v : 0;
}

std::int64_t EncodableValue::asInt64() const {
  if (const auto* v = std::get_if<std::int64_t>(this)) return *v;
  // Widening loses nothing. asInt32() has no matching step for int64, so a 64-bit value reads as 0
  // there rather than being cut short.
  if (const auto* v = std::get_if<std::int32_t>(this)) return *v;
  return 0;
}

double EncodableValue::asDouble() const {
  const auto* v = std::get_if<double>(this);
  return v ? *v : 0.0;
}

const std::string& EncodableValue::asString() const {
  const auto* v = std::get_if<std::string>(this);
  return v ? *v : emptyOf<std::string>();
}

const EncodableBytes& EncodableValue::asBytes() const {
  const auto* v = std::get_if<EncodableBytes>(this);
  return v ? *v : emptyOf<EncodableBytes>();
}

const EncodableList& EncodableValue::asList() const {
  const auto* v = std::get_if<EncodableList>(this);
  return v ? *v : emptyOf<EncodableList>();
}

const EncodableMap& EncodableValue::asMap() const {
  const auto* v = std::get_if<EncodableMap>(this);
  return v ? *v : emptyOf<EncodableMap>();
}

const EncodableValue* EncodableValue::find(std::string_view key) const {
  // The key is copied into a temporary value for the lookup; the pointer returned refers to the
  // map's entry, not to that temporary.
  return find(EncodableValue(key));
}

const EncodableValue* EncodableValue::find(const EncodableValue& key) const {
  const auto* map = std::get_if<EncodableMap>(this);
  if (!map) return nullptr;
  auto it = map->find(key);
  // Points into this value's own map, so it is good only while that entry exists and this value is
  // not assigned another one.
  return it == map->end() ? nullptr : &it->second;
}

std::string EncodableValue::debugString() const {
  std::string out;
  appendDebug(out, *this);
  return out;
}

int EncodableValue::compare(const EncodableValue& a, const EncodableValue& b) {
  // Kind decides before content, so int32 9 sorts before int64 1. Past this line both sides have
  // the same kind, which is why the lenient readers below return real contents and never a
  // fallback.
  if (a.index() != b.index()) return a.index() < b.index() ? -1 : 1;
  switch (a.kind()) {
    case Kind::kNull:
      return 0;
    case Kind::kBool:
      return sign(a.asBool() <=> b.asBool());
    case Kind::kInt32:
      return sign(a.asInt32() <=> b.asInt32());
    case Kind::kInt64:
      return sign(a.asInt64() <=> b.asInt64());
    case Kind::kDouble:
      // Plain <=> on doubles is only a partial order: NaN would be unordered even against itself,
      // and a map needs a consistent order to find such a key again.
      return sign(std::strong_order(a.asDouble(), b.asDouble()));
    case Kind::kString:
      return sign(a.asString() <=> b.asString());
    case Kind::kBytes:
      return sign(a.asBytes() <=> b.asBytes());
    case Kind::kList:
      return compareRanges(a.asList(), b.asList(), compare);
    case Kind::kMap:
      // Within an entry the key outranks the value: {"a": 2} sorts before {"b": 1}, and the values
      // are compared only when the keys are equal.
      return compareRanges(a.asMap(), b.asMap(), [](const auto& x, const auto& y) {
        if (int c = compare(x.first, y.first); c != 0) return c;
        return compare(x.second, y.second);
      });
  }
  return 0;
}

std::ostream& operator<<(std::ostream& out, const EncodableValue& value) {
  return out << value.debugString();
}

}  // namespace tarnwick::bridge
