// The desktop's proxy settings through GIO's GSettings in this process: a
// read is a handful of lookups and a write one change set, where running
// gsettings cost a process per value. No Qt header may come in here:
// GIO's headers use Qt's keyword "signals" as a name. Both run on the
// settings thread, where the store reloads its file; a read while nothing
// changed since the last is answered from its copy on the caller's thread.

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <mutex>
#include <optional>

#include "platform/linux/gsettings_proxy.h"
#include "platform/linux/settings_thread.h"
#include "platform/write_steps.h"

namespace tarnwick::platform {
namespace {

constexpr const char* kGioProxySchema = "org.gnome.system.proxy";

// Owns one GObject reference.
template <typename T>
class Ref {
 public:
  explicit Ref(T* object = nullptr) : object_(object) {}
  ~Ref() {
    if (object_ != nullptr) g_object_unref(object_);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return object_; }

 private:
  T* object_;
};

std::string TakeGioString(gchar* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

// The schema and its four children, or nothing when the schema is not
// installed: GIO aborts the process for a GSettings of an unknown schema.
class ProxySettings {
 public:
  // What writes through the schema and its children do.
  enum class Writes {
    kAtOnce,
    // They wait for apply(), which gives them to the store as one change
    // set: other programs see every key change at once, the mode together
    // with the values it goes by, never a mix of old and new.
    kInOneChangeSet,
  };

  // On `backend`, or on the default one.
  explicit ProxySettings(GSettingsBackend* backend = nullptr, Writes writes = Writes::kAtOnce) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kGioProxySchema, TRUE);
    if (schema == nullptr) return;
    const bool complete = g_settings_schema_has_key(schema, "mode") &&
                          g_settings_schema_has_key(schema, "autoconfig-url") &&
                          g_settings_schema_has_key(schema, "ignore-hosts");
    gchar** children = g_settings_schema_list_children(schema);
    int found = 0;
    for (const DesktopProxyEndpointSchema& e : kDesktopProxyEndpoints) {
      for (gchar** c = children; c != nullptr && *c != nullptr; ++c) {
        if (g_strcmp0(*c, e.child) == 0) ++found;
      }
    }
    g_strfreev(children);
    g_settings_schema_unref(schema);
    if (!complete || found != static_cast<int>(std::size(kDesktopProxyEndpoints))) return;
    root_ = backend != nullptr ? g_settings_new_with_backend(kGioProxySchema, backend)
                               : g_settings_new(kGioProxySchema);
    // A child made from a schema that delays its writes writes into the
    // same delayed change set.
    if (writes == Writes::kInOneChangeSet) g_settings_delay(root_);
    for (std::size_t i = 0; i < std::size(kDesktopProxyEndpoints); ++i) {
      children_[i] = g_settings_get_child(root_, kDesktopProxyEndpoints[i].child);
    }
  }
  ~ProxySettings() {
    for (GSettings* child : children_) {
      if (child != nullptr) g_object_unref(child);
    }
    if (root_ != nullptr) g_object_unref(root_);
  }
  ProxySettings(const ProxySettings&) = delete;
  ProxySettings& operator=(const ProxySettings&) = delete;

  bool usable() const { return root_ != nullptr; }
  GSettings* root() const { return root_; }
  GSettings* child(std::size_t i) const { return children_[i]; }
  // Gives the writes made since the last apply to the store in one change
  // set (Writes::kInOneChangeSet).
  void apply() const {
    if (!g_settings_get_has_unapplied(root_)) return;
    WriteStep("desktop");
    g_settings_apply(root_);
  }

 private:
  GSettings* root_ = nullptr;
  GSettings* children_[std::size(kDesktopProxyEndpoints)] = {};
};

bool ReadState(const ProxySettings& settings, DesktopProxyState* state) {
  if (!settings.usable()) return false;
  DesktopProxyState result;
  result.mode = TakeGioString(g_settings_get_string(settings.root(), "mode"));
  result.autoconfigUrl = TakeGioString(g_settings_get_string(settings.root(), "autoconfig-url"));
  gchar** hosts = g_settings_get_strv(settings.root(), "ignore-hosts");
  for (gchar** h = hosts; h != nullptr && *h != nullptr; ++h) result.ignoreHosts.emplace_back(*h);
  g_strfreev(hosts);
  for (std::size_t i = 0; i < std::size(kDesktopProxyEndpoints); ++i) {
    DesktopProxyEndpoint& endpoint = result.*kDesktopProxyEndpoints[i].member;
    endpoint.host = TakeGioString(g_settings_get_string(settings.child(i), "host"));
    endpoint.port = g_settings_get_int(settings.child(i), "port");
  }
  *state = std::move(result);
  return true;
}

// The kept settings for readers on any thread: set with them and dropped
// with them, so a read while nothing changed needs no turn of the settings
// thread (the guard reads every second while connected, and waking that
// thread for it costs more than the read).
std::mutex& PublishedLock() {
  static std::mutex lock;
  return lock;
}
std::optional<DesktopProxyState>& Published() {
  static std::optional<DesktopProxyState> state;
  return state;
}
void Publish(std::optional<DesktopProxyState> state) {
  const std::lock_guard<std::mutex> hold(PublishedLock());
  Published() = std::move(state);
}

// The settings as last read, kept until the store says a key of the schema
// changed: the guard reads them every second while connected, where each
// read of a key parses the store's text anew. The store tells of every
// change, ours and other programs' (a file store once it has reloaded the
// file, as its reads would only show it then), on this thread's loop.
class KeptState {
 public:
  KeptState() {
    if (!settings_.usable()) return;
    watch(settings_.root());
    for (std::size_t i = 0; i < std::size(kDesktopProxyEndpoints); ++i) watch(settings_.child(i));
  }
  const ProxySettings& settings() const { return settings_; }
  bool read(DesktopProxyState* state) {
    if (!kept_) {
      DesktopProxyState now;
      if (!ReadState(settings_, &now)) return false;
      kept_ = std::move(now);
      Publish(kept_);
    }
    *state = *kept_;
    return true;
  }
  // Also after a write of ours, whether or not the store has told of it yet.
  void forget() {
    kept_.reset();
    Publish(std::nullopt);
  }

 private:
  void watch(GSettings* settings) {
    g_signal_connect(settings, "changed", G_CALLBACK(&KeptState::changed), this);
  }
  static void changed(GSettings*, const gchar*, gpointer self) {
    static_cast<KeptState*>(self)->forget();
  }

  ProxySettings settings_;
  std::optional<DesktopProxyState> kept_;
};

// Made on the settings thread at the first read and kept for the process.
KeptState& Kept() {
  static KeptState* kept = new KeptState;
  return *kept;
}

bool ReadOnSettingsThread(DesktopProxyState* state) { return Kept().read(state); }

// Every key of one schema as the user's settings hold it, under `prefix`.
void ReadSchemaKeys(GSettings* settings, const std::string& prefix, DesktopProxyKeys* keys) {
  GSettingsSchema* schema = nullptr;
  g_object_get(settings, "settings-schema", &schema, nullptr);
  if (schema == nullptr) return;
  gchar** names = g_settings_schema_list_keys(schema);
  for (gchar** n = names; n != nullptr && *n != nullptr; ++n) {
    GVariant* value = g_settings_get_user_value(settings, *n);
    std::optional<std::string> text;
    if (value != nullptr) {
      text = TakeGioString(g_variant_print(value, FALSE));
      g_variant_unref(value);
    }
    (*keys)[prefix + *n] = std::move(text);
  }
  g_strfreev(names);
  g_settings_schema_unref(schema);
}

DesktopProxyKeys ReadKeysOnSettingsThread(const ProxySettings& settings) {
  DesktopProxyKeys keys;
  for (std::size_t i = 0; i < std::size(kDesktopProxyEndpoints); ++i) {
    ReadSchemaKeys(settings.child(i), std::string(kDesktopProxyEndpoints[i].child) + "/", &keys);
  }
  ReadSchemaKeys(settings.root(), "", &keys);
  return keys;
}

// Makes the keys of `want` under `prefix` as it says; `have` is what they
// hold now.
bool WriteSchemaKeys(GSettings* settings, const std::string& prefix, const DesktopProxyKeys& want,
                     const DesktopProxyKeys& have) {
  GSettingsSchema* schema = nullptr;
  g_object_get(settings, "settings-schema", &schema, nullptr);
  if (schema == nullptr) return false;
  bool ok = true;
  for (const auto& [name, value] : want) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string key = name.substr(prefix.size());
    if (key.find('/') != std::string::npos || !g_settings_schema_has_key(schema, key.c_str())) {
      continue;
    }
    const auto now = have.find(name);
    if (now != have.end() && now->second == value) continue;
    if (!value) {
      g_settings_reset(settings, key.c_str());
      continue;
    }
    GSettingsSchemaKey* schemaKey = g_settings_schema_get_key(schema, key.c_str());
    GVariant* parsed = g_variant_parse(g_settings_schema_key_get_value_type(schemaKey),
                                       value->c_str(), nullptr, nullptr, nullptr);
    g_settings_schema_key_unref(schemaKey);
    if (parsed == nullptr) {
      ok = false;
      continue;
    }
    // Takes the floating reference.
    ok = g_settings_set_value(settings, key.c_str(), parsed) && ok;
  }
  g_settings_schema_unref(schema);
  return ok;
}

// Makes every key of `want` as it says, in one change set (`settings`
// writes so); `have` is what the keys hold now.
bool WriteAllSchemaKeys(const ProxySettings& settings, const DesktopProxyKeys& want,
                        const DesktopProxyKeys& have) {
  bool ok = true;
  for (std::size_t i = 0; i < std::size(kDesktopProxyEndpoints); ++i) {
    ok = WriteSchemaKeys(settings.child(i), std::string(kDesktopProxyEndpoints[i].child) + "/", want,
                         have) &&
         ok;
  }
  ok = WriteSchemaKeys(settings.root(), "", want, have) && ok;
  settings.apply();
  return ok;
}

// Sets `key` to `value` (a floating reference, taken), or resets it where
// `value` is the key's default: a key the user never set is not left
// pinned to its default value, which a later default would not replace.
bool SetOrReset(GSettings* settings, const char* key, GVariant* value) {
  g_variant_ref_sink(value);
  GVariant* fallback = g_settings_get_default_value(settings, key);
  bool ok = true;
  if (fallback != nullptr && g_variant_equal(fallback, value)) {
    g_settings_reset(settings, key);
  } else {
    ok = g_settings_set_value(settings, key, value);
  }
  if (fallback != nullptr) g_variant_unref(fallback);
  g_variant_unref(value);
  return ok;
}

// GIO's keyfile store takes a write that it then cannot save (a read-only
// settings file, a full disk) into this process's copy all the same, and
// tells its caller nothing: this process would read values there that no
// other program sees. So the file is read anew, through a store of its own,
// once a write is out; where it differs from this process's copy, the write
// did not reach the desktop, and the copy takes the file's values back, so
// that no later read of ours goes by a write that never was. Other stores
// read back what they hold once synced.
bool StoreHoldsTheWrite(const ProxySettings& settings) {
  // The default store, which `settings` writes to (a GSettings told to
  // delay its writes names a store of its own in front of it).
  GSettingsBackend* backend = g_settings_backend_get_default();
  if (backend == nullptr) return true;
  const bool keyfile = g_strcmp0(G_OBJECT_TYPE_NAME(backend), "GKeyfileSettingsBackend") == 0;
  gchar* file = nullptr;
  gchar* rootPath = nullptr;
  gchar* rootGroup = nullptr;
  if (keyfile) {
    g_object_get(backend, "filename", &file, "root-path", &rootPath, "root-group", &rootGroup,
                 nullptr);
  }
  g_object_unref(backend);
  if (file == nullptr || rootPath == nullptr) {
    g_free(file);
    g_free(rootPath);
    g_free(rootGroup);
    return true;
  }
  const Ref<GSettingsBackend> fromFile(g_keyfile_settings_backend_new(file, rootPath, rootGroup));
  g_free(file);
  g_free(rootPath);
  g_free(rootGroup);
  const ProxySettings onDisk(fromFile.get());
  if (!onDisk.usable()) return true;
  const DesktopProxyKeys saved = ReadKeysOnSettingsThread(onDisk);
  const DesktopProxyKeys held = ReadKeysOnSettingsThread(settings);
  if (saved == held) return true;
  WriteAllSchemaKeys(settings, saved, held);
  return false;
}

bool WriteKeysOnSettingsThread(const DesktopProxyKeys& want) {
  const ProxySettings settings(nullptr, ProxySettings::Writes::kInOneChangeSet);
  if (!settings.usable()) return false;
  const bool ok = WriteAllSchemaKeys(settings, want, ReadKeysOnSettingsThread(settings));
  g_settings_sync();
  return StoreHoldsTheWrite(settings) && ok;
}

bool WriteOnSettingsThread(const DesktopProxyState& want, const DesktopProxyState& have) {
  const ProxySettings settings(nullptr, ProxySettings::Writes::kInOneChangeSet);
  if (!settings.usable()) return false;
  bool ok = true;
  // The four endpoints and the main schema go out as one change set, so
  // programs that follow the mode switch to finished values.
  for (std::size_t i = 0; i < std::size(kDesktopProxyEndpoints); ++i) {
    const DesktopProxyEndpoint& w = want.*kDesktopProxyEndpoints[i].member;
    const DesktopProxyEndpoint& h = have.*kDesktopProxyEndpoints[i].member;
    GSettings* child = settings.child(i);
    if (w.host != h.host) ok = SetOrReset(child, "host", g_variant_new_string(w.host.c_str())) && ok;
    if (w.port != h.port) ok = SetOrReset(child, "port", g_variant_new_int32(w.port)) && ok;
  }
  GSettings* root = settings.root();
  if (want.ignoreHosts.empty() && !have.ignoreHosts.empty()) {
    // No bypass list to give is the desktop's own default list, never an
    // empty one that sends even loopback through the proxy.
    g_settings_reset(root, "ignore-hosts");
  } else if (want.ignoreHosts != have.ignoreHosts) {
    std::vector<const gchar*> hosts;
    for (const std::string& host : want.ignoreHosts) hosts.push_back(host.c_str());
    ok = SetOrReset(root, "ignore-hosts",
                    g_variant_new_strv(hosts.data(), static_cast<gssize>(hosts.size()))) &&
         ok;
  }
  if (want.autoconfigUrl != have.autoconfigUrl) {
    ok = SetOrReset(root, "autoconfig-url", g_variant_new_string(want.autoconfigUrl.c_str())) && ok;
  }
  if (want.mode != have.mode) {
    ok = SetOrReset(root, "mode", g_variant_new_string(want.mode.c_str())) && ok;
  }
  settings.apply();
  // The desktop's store writes behind our back; the values must be out
  // before the caller reports the proxy as applied.
  g_settings_sync();
  return StoreHoldsTheWrite(settings) && ok;
}

}  // namespace

bool GioDesktopProxy::readKeys(DesktopProxyState* state, DesktopProxyKeys* keys) {
  bool ok = false;
  RunOnSettingsThread([&] {
    // Both at one moment, from the store itself.
    const ProxySettings& settings = Kept().settings();
    if (!ReadState(settings, state)) return;
    *keys = ReadKeysOnSettingsThread(settings);
    ok = true;
  });
  return ok;
}

bool GioDesktopProxy::writeKeys(const DesktopProxyKeys& keys) {
  bool ok = false;
  RunOnSettingsThread([&] {
    ok = WriteKeysOnSettingsThread(keys);
    Kept().forget();
  });
  return ok;
}

bool GioDesktopProxy::read(DesktopProxyState* state) {
  {
    const std::lock_guard<std::mutex> hold(PublishedLock());
    if (Published()) {
      *state = *Published();
      return true;
    }
  }
  bool ok = false;
  RunOnSettingsThread([&] { ok = ReadOnSettingsThread(state); });
  return ok;
}

bool GioDesktopProxy::write(const DesktopProxyState& want, const DesktopProxyState& have) {
  bool ok = false;
  RunOnSettingsThread([&] {
    ok = WriteOnSettingsThread(want, have);
    Kept().forget();
  });
  return ok;
}

}  // namespace tarnwick::platform
