#pragma once

// Reading members of the JSON objects the runner sends as text: leniently,
// as the channel clients read them, never throwing.

#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/base/json_text.h"

namespace tarnwick::app::json_fields {

// The member as text: a string as it is, an absent or null member as the
// empty text, any other value as its JSON form.
inline QString text(const nlohmann::ordered_json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return QString();
  if (it->is_string()) return json_text::qstr(it->get_ref<const std::string&>());
  return json_text::qstr(it->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// True only for the boolean true.
inline bool isTrue(const nlohmann::ordered_json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// A number member as a whole number (a fraction is cut off, values beyond
// the range of int are held at its ends); 0 for anything else.
inline int wholeNumber(const nlohmann::ordered_json& object, const char* key) {
  constexpr int kMin = std::numeric_limits<int>::min();
  constexpr int kMax = std::numeric_limits<int>::max();
  const auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<int>(value);
  }
  if (it->is_number_integer()) {
    return static_cast<int>(std::clamp<std::int64_t>(it->get<std::int64_t>(), kMin, kMax));
  }
  if (it->is_number_float()) {
    const double value = it->get<double>();
    if (std::isnan(value)) return 0;
    return static_cast<int>(std::trunc(std::clamp<double>(value, kMin, kMax)));
  }
  return 0;
}

}  // namespace tarnwick::app::json_fields
