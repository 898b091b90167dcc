// The names of the four method channels between the runner and the
// application. Both sides take them from here so that they cannot drift.

#pragma once

namespace tarnwick::bridge {

inline constexpr const char* kVpnChannel = "bridge/vpn";
inline constexpr const char* kTrayChannel = "bridge/tray";
inline constexpr const char* kWindowChannel = "bridge/window";
inline constexpr const char* kSecretChannel = "bridge/secret";

// "bridge/window", runner to application: show the close-to-tray hint in the
// window; the answer is true when it was shown.
inline constexpr const char* kShowCloseHintMethod = "showCloseHint";

}  // namespace tarnwick::bridge
