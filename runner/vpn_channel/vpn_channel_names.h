// Names of the "bridge/vpn" side of the runner: the plug-in registrar that
// carries its channels, the rule-set folder and the built-in version.

#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick::runner {

// The engine registrar whose messenger carries the runner's channels.
inline constexpr std::string_view kVpnChannelRegistrarName = "TarnwickVpnChannel";

// The rule-set folder inside the per-user product folder.
inline constexpr std::string_view kRuleSetFolderName = "rulesets";

// The runner's version as built in: the version text and its build number.
inline constexpr std::string_view kBuiltInVersionText = "1.0.4+6";
inline constexpr int32_t kBuiltInBuildNumber = 6;

}  // namespace tarnwick::runner
