// The desktop's look through GIO's GSettings in this process. Running
// gsettings cost a process per key on every window activation; reading
// through one settings object is a memory lookup, and the object follows
// later changes by itself. It is made and read on the settings thread. No Qt
// header may come in here: GIO's headers use Qt's keyword "signals" as a
// name.

#include <gio/gio.h>
#include <unistd.h>

#include "platform/desktop_look.h"
#include "platform/linux/desktop_look_parse.h"
#include "platform/linux/settings_thread.h"

namespace tarnwick::platform {
namespace {

constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";
constexpr const char* kColorScheme = "color-scheme";
constexpr const char* kGtkTheme = "gtk-theme";
constexpr const char* kAnimations = "enable-animations";

// Whether `schema` has `key` holding values of `type` ("s", "b"); an enum
// key holds strings.
bool HasKeyOfType(GSettingsSchema* schema, const char* key, const char* type) {
  if (!g_settings_schema_has_key(schema, key)) return false;
  GSettingsSchemaKey* entry = g_settings_schema_get_key(schema, key);
  const bool matches =
      g_variant_type_equal(g_settings_schema_key_get_value_type(entry), G_VARIANT_TYPE(type));
  g_settings_schema_key_unref(entry);
  return matches;
}

std::string TakeString(gchar* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

// The interface settings, made once for the process's life. GIO aborts the
// process on a schema or key it does not know, so the schema and each key
// with its type are looked up first; what is missing reads as absent.
class InterfaceSettings {
 public:
  InterfaceSettings() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kInterfaceSchema, TRUE);
    if (schema == nullptr) return;
    hasScheme_ = HasKeyOfType(schema, kColorScheme, "s");
    hasTheme_ = HasKeyOfType(schema, kGtkTheme, "s");
    hasAnimations_ = HasKeyOfType(schema, kAnimations, "b");
    settings_ = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_schema_unref(schema);
  }

  DesktopLook read() {
    DesktopLook look;
    if (settings_ == nullptr) return look;
    if (hasScheme_) look.dark = ColorSchemeIsDark(TakeString(g_settings_get_string(settings_, kColorScheme)));
    // Desktops before the colour-scheme key only name a theme.
    if (!look.dark && hasTheme_) {
      look.dark = ThemeNameIsDark(TakeString(g_settings_get_string(settings_, kGtkTheme)));
    }
    if (hasAnimations_) look.animationsOff = !g_settings_get_boolean(settings_, kAnimations);
    return look;
  }

 private:
  GSettings* settings_ = nullptr;  // kept for the process's life
  bool hasScheme_ = false;
  bool hasTheme_ = false;
  bool hasAnimations_ = false;
};

}  // namespace

DesktopLook ReadDesktopLook() {
  DesktopLook look;
  RunOnSettingsThread([&] {
    static InterfaceSettings settings;
    look = settings.read();
  });
  return look;
}

std::vector<std::string> BundledSerifFontFiles() {
  // Debian's fonts-noto-cjk and fonts-noto-cjk-extra (installed by
  // scripts/bootstrap), every weight the application draws: too large to
  // ship inside the module, so they are read from the packages' place.
  static const char* const kCandidates[] = {
      "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc",
      "/usr/share/fonts/opentype/noto/NotoSerifCJK-Medium.ttc",
      "/usr/share/fonts/opentype/noto/NotoSerifCJK-SemiBold.ttc",
      "/usr/share/fonts/opentype/noto/NotoSerifCJK-Bold.ttc",
      "/usr/share/fonts/opentype/noto/NotoSerifCJK-Black.ttc",
  };
  std::vector<std::string> files;
  for (const char* path : kCandidates) {
    if (access(path, R_OK) == 0) files.emplace_back(path);
  }
  return files;
}

}  // namespace tarnwick::platform
