#include <dlfcn.h>

#include <mutex>

#include "platform/desktop_look.h"

namespace tarnwick::platform {
namespace {

constexpr const char* kGioLibrary = "libgio-2.0.so.0";
constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";
constexpr const char* kAnimationsKey = "enable-animations";

// GIO is looked up when first needed rather than linked, so the program runs
// where the desktop's settings library is not installed (it then reads no
// setting). Its objects are opaque here; gboolean is an int.
struct Gio {
  void* (*sourceGetDefault)();
  void* (*sourceLookup)(void* source, const char* schemaId, int recursive);
  void (*schemaUnref)(void* schema);
  int (*schemaHasKey)(void* schema, const char* key);
  void* (*schemaGetKey)(void* schema, const char* key);
  void (*keyUnref)(void* key);
  const void* (*keyValueType)(void* key);
  int (*variantTypeEqual)(const void* a, const void* b);
  void* (*settingsNewFull)(void* schema, void* backend, const char* path);
  int (*settingsGetBoolean)(void* settings, const char* key);
};

template <typename F>
bool Resolve(void* library, const char* name, F* out) {
  *out = reinterpret_cast<F>(dlsym(library, name));
  return *out != nullptr;
}

bool LoadGio(Gio* gio) {
  void* library = dlopen(kGioLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  // Kept loaded for the process's life, with the settings object made from it.
  return Resolve(library, "g_settings_schema_source_get_default", &gio->sourceGetDefault) &&
         Resolve(library, "g_settings_schema_source_lookup", &gio->sourceLookup) &&
         Resolve(library, "g_settings_schema_unref", &gio->schemaUnref) &&
         Resolve(library, "g_settings_schema_has_key", &gio->schemaHasKey) &&
         Resolve(library, "g_settings_schema_get_key", &gio->schemaGetKey) &&
         Resolve(library, "g_settings_schema_key_unref", &gio->keyUnref) &&
         Resolve(library, "g_settings_schema_key_get_value_type", &gio->keyValueType) &&
         Resolve(library, "g_variant_type_equal", &gio->variantTypeEqual) &&
         Resolve(library, "g_settings_new_full", &gio->settingsNewFull) &&
         Resolve(library, "g_settings_get_boolean", &gio->settingsGetBoolean);
}

// GIO aborts the process on a schema or key it does not know, so both are
// looked up first; the key must hold a boolean.
void* MakeInterfaceSettings(const Gio& gio) {
  void* source = gio.sourceGetDefault();
  if (source == nullptr) return nullptr;
  void* schema = gio.sourceLookup(source, kInterfaceSchema, 1);
  if (schema == nullptr) return nullptr;
  void* settings = nullptr;
  if (gio.schemaHasKey(schema, kAnimationsKey) != 0) {
    void* key = gio.schemaGetKey(schema, kAnimationsKey);
    // The type string of a boolean GVariant.
    const bool isBoolean = key != nullptr && gio.variantTypeEqual(gio.keyValueType(key), "b") != 0;
    if (key != nullptr) gio.keyUnref(key);
    if (isBoolean) settings = gio.settingsNewFull(schema, nullptr, nullptr);
  }
  gio.schemaUnref(schema);
  return settings;
}

}  // namespace

std::optional<bool> ReadDesktopAnimationsEnabled() {
  // Made once: the settings object follows later changes by itself, and
  // reading through it is a memory lookup.
  static std::mutex mutex;
  static Gio gio{};
  static void* settings = nullptr;
  static bool tried = false;
  std::lock_guard lock(mutex);
  if (!tried) {
    tried = true;
    if (LoadGio(&gio)) settings = MakeInterfaceSettings(gio);
  }
  if (settings == nullptr) return std::nullopt;
  return gio.settingsGetBoolean(settings, kAnimationsKey) != 0;
}

}  // namespace tarnwick::platform
