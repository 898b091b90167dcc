#pragma once

// What the desktop says about how applications should look: a dark colour
// scheme and whether animations are wanted. Each answer is absent when the
// desktop has no such setting or it cannot be read; callers then use their
// own default.

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::platform {

struct DesktopLook {
  std::optional<bool> dark;
  std::optional<bool> animationsOff;
  bool operator==(const DesktopLook&) const = default;
};

// Reads the desktop's current settings (GNOME's "color-scheme", "gtk-theme"
// and "enable-animations" in "org.gnome.desktop.interface") in this process
// through the desktop's settings library: a few memory lookups that start no
// program, cheap enough for every activation and every request, from any
// thread. The one reader of these settings for the runner and the
// application alike.
DesktopLook ReadDesktopLook();

// Font files the application loads itself so that text renders the same on
// every machine (empty when this system provides none); the files that exist.
std::vector<std::string> BundledSerifFontFiles();

}  // namespace tarnwick::platform
