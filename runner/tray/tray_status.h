#pragma once

// The tray's status: what kind of connection state it shows, how status
// words from the application and from the helper service change it, the
// tooltip that shows it, and the timings of the tray's retries and polls.
// Pure functions; the tray object (tray_icon.h) applies them.

#include <cstddef>
#include <string>
#include <string_view>

#include "runner/tray/tray_labels.h"

namespace tarnwick::runner {

enum class TrayStatusKind : int {
  kUnknown = 0,
  kStopped = 1,
  kStarting = 2,
  kRunning = 3,
  kStopping = 4,
};

// The label that shows a kind; kStUnknown for a value outside 1..4.
TrayLabel TrayStatusLabel(TrayStatusKind kind);

// A word from the application: "starting", "running", "stopping" and
// "stopped" set their kind; any other word keeps `kind`.
TrayStatusKind MapConnStatusWord(TrayStatusKind kind, std::string_view word);
// A word from the helper service: only "running", "stopping" and "stopped"
// count (its "starting" does not); while a start is in flight an unknown or
// stopped kind shows as starting.
TrayStatusKind MapHelperStatusWord(TrayStatusKind kind, std::string_view word,
                                   bool startInFlight);
// After the tray's own fast-mode stop: stopped only when something was.
TrayStatusKind KindAfterFastModeStop(TrayStatusKind kind, bool stopped);

// Limits of the notification area, in UTF-16 units.
inline constexpr std::size_t kTrayTooltipUnits = 127;
inline constexpr std::size_t kTrayBalloonTitleUnits = 63;
inline constexpr std::size_t kTrayBalloonTextUnits = 255;

// The tray's title: the display name, " — " and the status label.
std::u16string TrayTitle(std::u16string_view statusLabel);
// The title, with " · " and `note` after it when there is a note, within
// 127 units: the title is cut when it alone is too long, the note is cut and
// ends in "…" when it does not fit; no surrogate pair is split.
std::u16string BuildTrayTooltip(std::u16string_view statusLabel, std::u16string_view note);

// Delays of the icon-add retries: 1000, 3000, 10000 ms, then 0 (no more).
int AddRetryDelay(int retriesUsed);
// Delays of the status polls after the tray's own disconnect: 2000, 3000,
// then 5000 ms; 0 (no more) after 16 polls.
int StatusPollDelay(int pollsMade);
inline constexpr int kTrayMaxStatusPolls = 16;

// What a Disconnect from the tray menu does. While the application is alive
// it is only told; otherwise the tray stops fast mode and the helper itself,
// and shows its own progress when the way is TUN (a fast-mode stop reports
// its own result).
struct TrayDisconnectSteps {
  bool tellApp = false;
  bool stopFastMode = false;
  bool stopHelper = false;
  bool showProgress = false;
  bool operator==(const TrayDisconnectSteps&) const = default;
};
TrayDisconnectSteps TrayDisconnectPlan(bool appAlive, bool wayFast);

}  // namespace tarnwick::runner
