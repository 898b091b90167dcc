#pragma once

// The product's folders: the per-user local application-data folder and the
// machine-wide program-data folder, each with a folder named after the
// product. Every location can be moved through the environment, so tests and
// demo runs never touch a real profile.

#include <string>
#include <string_view>

#include "platform/op_result.h"

namespace tarnwick::platform {

// The name of the product folder in both places.
inline constexpr std::string_view kProductFolderName = "Tarnwick";

// Environment variable that moves the machine-wide program-data folder.
inline constexpr const char* kProgramDataEnv = "TARNWICK_PROGRAMDATA";

// Per-user local application data: $LOCALAPPDATA when set, not empty and
// shorter than 520 UTF-16 units; else $XDG_DATA_HOME when absolute; else
// $HOME/.local/share when $HOME is absolute; else empty (unknown).
std::string LocalAppDataDir();

// LocalAppDataDir() + "/Tarnwick", or empty when that is unknown.
std::string ProductLocalDir();

// Per-user settings (the application-support folder): $XDG_CONFIG_HOME when
// absolute; else $HOME/.config when $HOME is absolute; else empty (unknown).
std::string UserConfigDir();

// Machine-wide program data: $TARNWICK_PROGRAMDATA when set and not empty,
// else "/var/lib".
std::string ProgramDataDir();

// ProgramDataDir() + "/Tarnwick".
std::string ProductProgramDataDir();

// Makes `path` a folder, creating missing parents too; every folder created
// here gets `mode` (0700 for folders that hold credentials). Existing folders
// are left as they are. Fails for an empty path ("mkdir", 3) and when the
// path or a parent exists but is not a folder ("mkdir", 183 or 3).
OpResult EnsureDir(const std::string& path, unsigned mode = 0700);

// True when `path` names an existing folder (symlinks followed).
bool IsDirectory(const std::string& path);

}  // namespace tarnwick::platform
