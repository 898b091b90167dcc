/*
 * Turns setting strings into dark, light or no answer, where none leaves the question open for
 * another source.
 */
#include "platform/linux/desktop_look_parse.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace tarnwick::platform {

std::optional<bool> ColorSchemeIsDark(std::string_view value) {
  if (value == "prefer-dark") return true;
  if (value == "prefer-light" || value == "default") return false;
  return std::nullopt;
}

std::optional<bool> ThemeNameIsDark(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The length test comes first because size() - 5 would wrap for a shorter name such as "dark".
  if (lower.size() >= 5 && lower.compare(lower.size() - 5, 5, "-dark") == 0) return true;
  return std::nullopt;
}

}  // namespace tarnwick::platform
