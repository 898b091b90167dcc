/*
 * Turns the built-in version text and build number into the name and code the runner reports.
 */
#include "runner/vpn_channel/app_version.h"

#include "platform/text_util.h"
#include "runner/vpn_channel/vpn_channel_names.h"

namespace tarnwick::runner {

AppVersionInfo ReadAppVersion() {
  return ParseVersionText(kBuiltInVersionText, kBuiltInBuildNumber);
}

AppVersionInfo ParseVersionText(std::string_view text, int32_t buildNumber) {
  std::string name = platform::TrimAscii(text);
  // Without a "+", find gives npos and substr keeps the whole text.
  name = name.substr(0, name.find('+'));
  name = name.substr(0, name.find('-'));
  return {name, buildNumber < 0 ? 0 : buildNumber};
}

}  // namespace tarnwick::runner
