#pragma once

// Readers for the GNOME interface settings as gsettings prints them.

#include <optional>
#include <string_view>

namespace tarnwick::platform {

// "'prefer-dark'" -> dark, "'prefer-light'" and "'default'" -> light;
// anything else -> none.
std::optional<bool> ParseColorScheme(std::string_view gvariant);

// A theme whose name ends in "-dark" (any case) -> dark; another name ->
// none, since a plain theme name says nothing about the scheme.
std::optional<bool> ParseGtkThemeDark(std::string_view gvariant);

// "true" / "false" with surrounding white space; none otherwise.
std::optional<bool> ParseGVariantBool(std::string_view gvariant);

}  // namespace tarnwick::platform
