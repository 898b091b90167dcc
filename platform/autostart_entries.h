#pragma once

// Programs the desktop starts at the user's next log-in: the stand-in for the
// per-user Run and RunOnce values. Each entry has a name and a command (the
// program's full path and its arguments) and lives as an XDG autostart file
// "<name>.desktop" in the user's configuration folder, where it overrides a
// system-wide entry of the same name. A one-shot entry is one that the
// started program removes again.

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
// not absolute or holds "%", or an argument holds a control character or is
// not UTF-8: the desktop could not start such a command from an entry (it
// looks the program up before "%%" becomes "%", and reads an Exec value that
// is not UTF-8 as none).
std::string AutostartExecLine(const std::vector<std::string>& command);
// The command of an Exec value; false when it cannot be read, or when its
// program path holds "%" (the desktop starts no such entry).
bool ParseAutostartExecLine(std::string_view exec, std::vector<std::string>* command);

// Writes the entry (replacing one of the same name). Failing steps: "path"
// (no folder or bad name), "command" (cannot be written as an Exec value),
// "mkdir", and the steps of WriteFileAtomic.
OpResult WriteAutostartEntry(std::string_view name, const std::vector<std::string>& command);

// The entry's command; nullopt when there is no such entry or it cannot be read.
std::optional<std::vector<std::string>> ReadAutostartEntry(std::string_view name);

// Removes the entry; true when it is gone (also when there was none).
bool RemoveAutostartEntry(std::string_view name);

// An entry as the desktop reads it at log-in, with GLib's key-file rules:
// white space before a line and blanks after a group's "]" are skipped, the
// last of a key given twice holds, and a boolean is "true", "false", "1" or
// "0" with trailing white space and nothing else.
struct AutostartEntryState {
  // Empty when the entry has no Exec line, it cannot be read, or the file
  // is over 64 KiB.
  std::vector<std::string> command;
  // Whether the desktop starts the entry. False when it does not load the
  // file (a line that is no key, group or comment, a first group other than
  // "[Desktop Entry]", a Type other than "Application"), when there is no
  // Exec (or one that is not UTF-8), when "Hidden" is true, or when
  // "X-GNOME-Autostart-enabled" is there and not true. A file over 64 KiB
  // counts as started.
  bool enabled = true;
  // The user's own file; false for a system-wide one.
  bool own = true;
};

// The entry the desktop goes by: the first file of that name it loads, of
// the user's own file and then "autostart/<name>.desktop" in the folders
// of XDG_CONFIG_DIRS ("/etc/xdg" when unset); one it refuses to load stands
// for nothing. When none loads, the first that exists (not enabled);
// nullopt when there is none.
std::optional<AutostartEntryState> ReadEffectiveAutostartEntry(std::string_view name);

// Switches the entry off for this user: removes the user's file, or, where
// a system-wide entry of that name would then be started, writes the user's
// file with "Hidden=true" over it. True when the desktop will not start it.
bool DisableAutostartEntry(std::string_view name);

}  // namespace tarnwick::platform
