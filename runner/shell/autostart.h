#pragma once

// Starting with the user's session, hidden in the tray: one autostart entry
// "tarnwick" whose command is the running program's full path and "--tray".
// The application's settings read and change it through "bridge/vpn"
// ("autoStartGet", "autoStartSet"); the entry counts as on when the desktop
// will start it (read as the desktop reads it: see
// platform/autostart_entries.h) and it starts this program, whatever its
// arguments. On writes the user's entry afresh; off ends any entry of that
// name the desktop starts: it removes the user's file, or hides a
// system-wide one. Runs on the file lane of "bridge/vpn"; keeps no state
// between calls.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/vpn_channel/vpn_service_ports.h"

namespace tarnwick::runner {

// The running program's path; a program replaced on disk while it runs is
// still named by its path (the kernel's " (deleted)" mark is dropped). Empty
// when unknown.
std::string AutostartExePath();
std::string AutostartExePathFrom(std::string_view executablePath);

// {path, "--tray"}; empty for an empty path.
std::vector<std::string> AutostartCommand(const std::string& path);

// The entry names this program: its program path equals `path` with "/" and
// "\" taken as one and ASCII letters compared without case. False when the
// entry was not found or `path` is empty.
bool SameProgramPath(bool found, const std::vector<std::string>& command, std::string_view path);

enum class AutostartChange { kNothing, kWrite, kDelete };
// `found` is an entry the desktop will start. Off switches any such entry
// off; on writes unless the entry is exactly the command for `path` (and
// does nothing without a path).
AutostartChange PlanAutostartChange(bool found, const std::vector<std::string>& command,
                                    const std::string& path, bool on);

// The autostart port of "bridge/vpn" over the user's autostart entries.
class AutostartService final : public AutostartPort {
 public:
  explicit AutostartService(std::function<std::string()> exePath = &AutostartExePath);
  bool isAutostartEnabled() override;
  bool setAutostart(bool on) override;

 private:
  std::function<std::string()> exePath_;
};

}  // namespace tarnwick::runner
