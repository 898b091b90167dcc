#pragma once

// What the GNOME interface settings' values say about a dark scheme.

#include <optional>
#include <string_view>

namespace tarnwick::platform {

// "prefer-dark" -> dark, "prefer-light" and "default" -> light; anything
// else -> none.
std::optional<bool> ColorSchemeIsDark(std::string_view value);

// A theme whose name ends in "-dark" (any case) -> dark; another name ->
// none, since a plain theme name says nothing about the scheme.
std::optional<bool> ThemeNameIsDark(std::string_view name);

}  // namespace tarnwick::platform
