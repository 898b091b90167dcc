#pragma once

// What the desktop says about how applications should look: a dark colour
// scheme and whether animations are wanted. Each answer is absent when the
// desktop has no such setting or it cannot be read; callers then use their
// own default.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {

struct DesktopLook {
  std::optional<bool> dark;
  std::optional<bool> animationsOff;
  bool operator==(const DesktopLook&) const = default;
};

// Reads the desktop's current settings. Runs a settings helper briefly;
// call it on start, on activation and on theme-change notices, not per frame.
DesktopLook ReadDesktopLook();

// Whether the desktop wants animations (GNOME's "enable-animations" in
// "org.gnome.desktop.interface"), read in the process through the desktop's
// settings library: cheap enough to ask on every request. Absent when the
// library, the schema or the key is missing.
std::optional<bool> ReadDesktopAnimationsEnabled();

// Font files the application loads itself so that text renders the same on
// every machine (empty when this system provides none); the files that exist.
std::vector<std::string> BundledSerifFontFiles();

}  // namespace tarnwick::platform
