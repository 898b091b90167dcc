#pragma once

// The name, version and build of the operating system, for reports that say
// which system a problem happened on.

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform {

struct OsVersion {
  std::string productName;     // e.g. "Debian GNU/Linux"
  std::string displayVersion;  // e.g. "12"
  std::string currentBuild;    // the running kernel's release, e.g. "6.1.0-18-amd64"
};

// Where the distribution describes itself; the second is the fallback that
// the os-release format names when the first is missing.
inline constexpr std::string_view kOsReleasePath = "/etc/os-release";
inline constexpr std::string_view kOsReleaseFallbackPath = "/usr/lib/os-release";

// The kind of system this build runs on, as a report names it ("Linux").
std::string_view SystemFamilyName();

// NAME and VERSION_ID of the os-release file at `osReleasePath` (empty: the
// usual two places), and the kernel release. Each value that is missing, has
// control characters or is longer than 255 UTF-16 units is empty.
OsVersion ReadOsVersion(std::string_view osReleasePath = {});

// The value of `key` in os-release text: the last assignment wins, quotes are
// removed and backslash escapes resolved as a shell would. nullopt when the
// key is not assigned.
std::optional<std::string> OsReleaseValue(std::string_view text, std::string_view key);

}  // namespace tarnwick::platform
