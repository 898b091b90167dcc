#pragma once

// The main window's two process-level decisions: what a close does, and
// what the end of the user's session does.

#include <cstdint>

namespace tarnwick::runner {

// 1: close for real (take the quit path); 0: hide to the tray.
int CloseDecision(bool quitRequested, bool hideToTray);

// The session manager asks the application itself to close (as opposed to
// the whole session simply ending).
inline constexpr std::uint32_t kEndSessionCloseApp = 0x1;

// Low byte set: give the user's proxy back now; high byte set: take the
// quit path. 0 when the session does not end.
std::uint16_t EndSessionDecision(bool sessionEnds, std::uint32_t flags, bool quitRequested);

}  // namespace tarnwick::runner
