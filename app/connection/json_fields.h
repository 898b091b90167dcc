#pragma once

// Reading members of the JSON objects the runner sends as text: leniently,
// as the channel clients read them, never throwing.

#include <QString>
#include <QtGlobal>
#include <nlohmann/json.hpp>

#include "app/base/json_text.h"
#include "app/base/lenient_json.h"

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

// A number member as a whole number (a fraction is cut off); 0 for anything
// else, a number beyond the range of int included.
inline int wholeNumber(const nlohmann::ordered_json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? 0 : wholeInt(*it).value_or(0);
}

}  // namespace tarnwick::app::json_fields
