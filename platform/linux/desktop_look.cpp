#include "platform/desktop_look.h"

#include <unistd.h>

#include "platform/linux/desktop_look_parse.h"
#include "platform/linux/run_program.h"

namespace tarnwick::platform {
namespace {

constexpr const char* kGsettings = "/usr/bin/gsettings";
constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";
constexpr int kGsettingsLimitMs = 2000;

// The value text of one key, or none when gsettings or the key is missing.
std::optional<std::string> ReadKey(const char* key) {
  if (access(kGsettings, X_OK) != 0) return std::nullopt;
  ProgramOptions options;
  options.limitMs = kGsettingsLimitMs;
  options.maxOutputBytes = 4096;
  std::string out;
  if (RunProgramCapture(kGsettings, {"get", kInterfaceSchema, key}, &out, options) != 0) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

DesktopLook ReadDesktopLook() {
  DesktopLook look;
  if (const auto scheme = ReadKey("color-scheme")) look.dark = ParseColorScheme(*scheme);
  if (!look.dark) {
    // Desktops before the colour-scheme key only name a theme.
    if (const auto theme = ReadKey("gtk-theme")) look.dark = ParseGtkThemeDark(*theme);
  }
  if (const auto animations = ReadKey("enable-animations")) {
    if (const auto on = ParseGVariantBool(*animations)) look.animationsOff = !*on;
  }
  return look;
}

std::vector<std::string> BundledSerifFontFiles() {
  // Debian's fonts-noto-cjk (installed by scripts/bootstrap): too large to
  // ship inside the module, so it is read from the package's place.
  static const char* const kCandidates[] = {
      "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc",
      "/usr/share/fonts/opentype/noto/NotoSerifCJK-Bold.ttc",
  };
  std::vector<std::string> files;
  for (const char* path : kCandidates) {
    if (access(path, R_OK) == 0) files.emplace_back(path);
  }
  return files;
}

}  // namespace tarnwick::platform
