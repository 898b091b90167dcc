#pragma once

// Names of the runner shell: switches, the single-instance lock, the
// messages a later start sends to the running instance, and the window.

#include <string_view>

namespace tarnwick::runner {

inline constexpr std::string_view kTraySwitch = "--tray";
// The autostart entry that starts the runner hidden in the tray at log-in.
inline constexpr std::string_view kAutostartEntryName = "tarnwick";
inline constexpr std::string_view kQuitForUpgradeSwitch = "--quit-for-upgrade";

// The single-instance lock and the endpoint beside it.
inline constexpr std::string_view kInstanceName = "tarnwick.singleton";

// Sent by a second start: show the window.
inline constexpr std::string_view kShowWindowMessage = "show";
// Sent by the installer's quit request: take the normal quit path.
inline constexpr std::string_view kQuitForUpgradeMessage = "KavoApp.QuitForUpgrade.v1";

// A later start whose request to show the window nobody takes asks again
// this often, until the running instance has ended or this long has passed.
inline constexpr int kLaterStartPollMs = 100;
inline constexpr int kLaterStartWaitMs = 30000;
// How long the running instance waits for its main thread to show the
// window before it refuses the request (the sender waits 2 s for an answer).
inline constexpr int kLaterStartAnswerLimitMs = 1500;
inline constexpr int kLaterStartAnswerPollMs = 20;

// The main window's title.
inline constexpr std::string_view kMainWindowTitle = "枭舟";

// Where the web view keeps its profile, handed over in the environment.
inline constexpr std::string_view kWebViewDataFolderName = "WebView2";
inline constexpr std::string_view kWebViewDataFolderEnv = "WEBVIEW2_USER_DATA_FOLDER";

// The per-user setting that remembers the close-to-tray hint was shown.
inline constexpr std::string_view kShellSettingsKey = "Software\\Tarnwick";
inline constexpr std::string_view kCloseHintShownValue = "CloseHintShown";

// The application's secrets: one file each, "<name>.bin", in this folder of
// the per-user product folder.
inline constexpr std::string_view kSecretFolderName = "secret";
inline constexpr std::string_view kSecretFileExtension = ".bin";

}  // namespace tarnwick::runner
