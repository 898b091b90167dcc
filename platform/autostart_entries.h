#pragma once

// Programs the desktop starts at the user's next log-in: the stand-in for the
// per-user Run and RunOnce values. Each entry has a name and a command (the
// program's full path and its arguments) and lives as an XDG autostart file
// "<name>.desktop" in the user's configuration folder. A one-shot entry is
// one that the started program removes again.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/op_result.h"

namespace tarnwick::platform {

// The entry's file, or empty when the configuration folder is unknown or the
// name cannot be a file name.
std::string AutostartEntryPath(std::string_view name);

// The Exec value for `command`: every argument in double quotes with quote,
// backquote, dollar and backslash escaped, "%" doubled, then the escapes of
// a desktop-file string. Empty when the command is empty, its program path is
// not absolute, or an argument holds a control character.
std::string AutostartExecLine(const std::vector<std::string>& command);
// The command of an Exec value; false when it cannot be read.
bool ParseAutostartExecLine(std::string_view exec, std::vector<std::string>* command);

// Writes the entry (replacing one of the same name). Failing steps: "path"
// (no folder or bad name), "command" (cannot be written as an Exec value),
// "mkdir", and the steps of WriteFileAtomic.
OpResult WriteAutostartEntry(std::string_view name, const std::vector<std::string>& command);

// The entry's command; nullopt when there is no such entry or it cannot be read.
std::optional<std::vector<std::string>> ReadAutostartEntry(std::string_view name);

// Removes the entry; true when it is gone (also when there was none).
bool RemoveAutostartEntry(std::string_view name);

}  // namespace tarnwick::platform
