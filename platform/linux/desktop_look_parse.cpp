#include "platform/linux/desktop_look_parse.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/linux/gsettings_proxy.h"

namespace tarnwick::platform {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<bool> ParseColorScheme(std::string_view gvariant) {
  std::string value;
  if (!ParseGVariantString(Trim(gvariant), &value)) return std::nullopt;
  if (value == "prefer-dark") return true;
  if (value == "prefer-light" || value == "default") return false;
  return std::nullopt;
}

std::optional<bool> ParseGtkThemeDark(std::string_view gvariant) {
  std::string value;
  if (!ParseGVariantString(Trim(gvariant), &value)) return std::nullopt;
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (value.size() >= 5 && value.compare(value.size() - 5, 5, "-dark") == 0) return true;
  return std::nullopt;
}

std::optional<bool> ParseGVariantBool(std::string_view gvariant) {
  const std::string_view v = Trim(gvariant);
  if (v == "true") return true;
  if (v == "false") return false;
  return std::nullopt;
}

}  // namespace tarnwick::platform
