/*
 * Pure functions of their arguments that keep no state: callers get a code and act on it
 * themselves.
 */
#include "runner/shell/window_decisions.h"

namespace tarnwick::runner {

int CloseDecision(bool quitRequested, bool hideToTray) {
  if (quitRequested) return 1;
  return hideToTray ? 0 : 1;
}

std::uint16_t EndSessionDecision(bool sessionEnds, std::uint32_t flags, bool quitRequested) {
  if (!sessionEnds) return 0;
  // Only this bit of the flags counts.
  if ((flags & kEndSessionCloseApp) != 0 && !quitRequested) return 0x101;
  return 0x001;
}

}  // namespace tarnwick::runner
