// The runner's built-in version, as "appVersion" answers it.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::runner {

struct AppVersionInfo {
  std::string name;  // "1.0.4"
  int32_t code = 0;  // build number, never negative

  bool operator==(const AppVersionInfo&) const = default;
};

// The built-in version: name 1.0.4, code 6.
AppVersionInfo ReadAppVersion();

// The version name is the trimmed text before any "+" and then before any
// "-"; the code is `buildNumber`, or 0 when negative.
AppVersionInfo ParseVersionText(std::string_view text, int32_t buildNumber);

}  // namespace tarnwick::runner
