/*
 * Holds the tray's status rules as functions without state: each takes the current kind, word or
 * count and returns the next kind, text, delay or set of steps. The caller keeps the kind and the
 * counters and passes them back in. Both tooltip paths start from TrayTitle, so menu title and
 * tooltip share one wording.
 */
#include "runner/tray/tray_status.h"

#include "platform/text_util.h"
#include "runner/shell/shell_names.h"

namespace tarnwick::runner {
TrayLabel TrayStatusLabel(TrayStatusKind kind) {
  switch (kind) {
    case TrayStatusKind::kStopped: return TrayLabel::kStStopped;
    case TrayStatusKind::kStarting: return TrayLabel::kStStarting;
    case TrayStatusKind::kRunning: return TrayLabel::kStRunning;
    case TrayStatusKind::kStopping: return TrayLabel::kStStopping;
    default: return TrayLabel::kStUnknown;
  }
}

TrayStatusKind MapConnStatusWord(TrayStatusKind kind, std::string_view word) {
  if (word == "starting") return TrayStatusKind::kStarting;
  if (word == "running") return TrayStatusKind::kRunning;
  if (word == "stopping") return TrayStatusKind::kStopping;
  if (word == "stopped") return TrayStatusKind::kStopped;
  return kind;
}

TrayStatusKind MapHelperStatusWord(TrayStatusKind kind, std::string_view word,
                                   bool startInFlight) {
  TrayStatusKind mapped = kind;
  if (word == "running") mapped = TrayStatusKind::kRunning;
  if (word == "stopping") mapped = TrayStatusKind::kStopping;
  if (word == "stopped") mapped = TrayStatusKind::kStopped;
  // Checked after the word is mapped, so a fresh "stopped" during a start also shows as starting,
  // while running and stopping pass through.
  if (startInFlight &&
      (mapped == TrayStatusKind::kUnknown || mapped == TrayStatusKind::kStopped)) {
    mapped = TrayStatusKind::kStarting;
  }
  return mapped;
}

TrayStatusKind KindAfterFastModeStop(TrayStatusKind kind, bool stopped) {
  return stopped ? TrayStatusKind::kStopped : kind;
}

std::u16string TrayTitle(std::u16string_view statusLabel) {
  std::u16string title = platform::Utf8ToWide(kMainWindowTitle);
  title += u" \u2014 ";
  title += statusLabel;
  return title;
}

std::u16string BuildTrayTooltip(std::u16string_view statusLabel, std::u16string_view note) {
  const std::u16string base = TrayTitle(statusLabel);
  if (note.empty()) return CutAtUnits(base, kTrayTooltipUnits);
  std::u16string prefix = base + u" \u00B7 ";
  // Past this test at least one unit is left for the note. A 100-unit title makes a 103-unit
  // prefix and leaves 24, so a 30-unit note is cut to at most 23 units plus the ellipsis.
  if (prefix.size() >= kTrayTooltipUnits) return CutAtUnits(base, kTrayTooltipUnits);
  const std::size_t room = kTrayTooltipUnits - prefix.size();
  if (note.size() <= room) return prefix + std::u16string(note);
  // The note is longer than the room, so this cut leaves one unit for "…".
  return prefix + CutAtUnits(note, room - 1) + u"\u2026";
}

int AddRetryDelay(int retriesUsed) {
  switch (retriesUsed) {
    case 0: return 1000;
    case 1: return 3000;
    case 2: return 10000;
    default: return 0;
  }
}

int StatusPollDelay(int pollsMade) {
  if (pollsMade < 0 || pollsMade >= kTrayMaxStatusPolls) return 0;
  if (pollsMade == 0) return 2000;
  if (pollsMade == 1) return 3000;
  // Polls 2 to 15 wait 5 s each, so all 16 delays add up to 75 s.
  return 5000;
}

TrayDisconnectSteps TrayDisconnectPlan(bool appAlive, bool wayFast) {
  // The values are positional and must follow the field order of TrayDisconnectSteps.
  if (appAlive) return {true, false, false, false};
  return {false, true, true, !wayFast};
}

}  // namespace tarnwick::runner
