// The desktop's proxy settings through GIO's GSettings in this process: a
// read is a handful of lookups and a write one change set per schema, where
// running gsettings cost a process per value. No Qt header may come in here:
// GIO's headers use Qt's keyword "signals" as a name. Both run on the
// settings thread, where the store reloads its file.

#include <gio/gio.h>

#include "platform/linux/gsettings_proxy.h"
#include "platform/linux/settings_thread.h"
#include "platform/write_steps.h"

namespace tarnwick::platform {
namespace {

constexpr const char* kGioProxySchema = "org.gnome.system.proxy";

struct EndpointSchema {
  const char* child;
  DesktopProxyEndpoint DesktopProxyState::*member;
};

constexpr EndpointSchema kGioEndpoints[] = {
    {"http", &DesktopProxyState::http},
    {"https", &DesktopProxyState::https},
    {"ftp", &DesktopProxyState::ftp},
    {"socks", &DesktopProxyState::socks},
};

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
  ProxySettings() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kGioProxySchema, TRUE);
    if (schema == nullptr) return;
    const bool complete = g_settings_schema_has_key(schema, "mode") &&
                          g_settings_schema_has_key(schema, "autoconfig-url") &&
                          g_settings_schema_has_key(schema, "ignore-hosts");
    gchar** children = g_settings_schema_list_children(schema);
    int found = 0;
    for (const EndpointSchema& e : kGioEndpoints) {
      for (gchar** c = children; c != nullptr && *c != nullptr; ++c) {
        if (g_strcmp0(*c, e.child) == 0) ++found;
      }
    }
    g_strfreev(children);
    g_settings_schema_unref(schema);
    if (!complete || found != static_cast<int>(std::size(kGioEndpoints))) return;
    root_ = g_settings_new(kGioProxySchema);
    for (std::size_t i = 0; i < std::size(kGioEndpoints); ++i) {
      children_[i] = g_settings_get_child(root_, kGioEndpoints[i].child);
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

 private:
  GSettings* root_ = nullptr;
  GSettings* children_[std::size(kGioEndpoints)] = {};
};

bool ReadOnSettingsThread(DesktopProxyState* state) {
  const ProxySettings settings;
  if (!settings.usable()) return false;
  DesktopProxyState result;
  result.mode = TakeGioString(g_settings_get_string(settings.root(), "mode"));
  result.autoconfigUrl = TakeGioString(g_settings_get_string(settings.root(), "autoconfig-url"));
  gchar** hosts = g_settings_get_strv(settings.root(), "ignore-hosts");
  for (gchar** h = hosts; h != nullptr && *h != nullptr; ++h) result.ignoreHosts.emplace_back(*h);
  g_strfreev(hosts);
  for (std::size_t i = 0; i < std::size(kGioEndpoints); ++i) {
    DesktopProxyEndpoint& endpoint = result.*kGioEndpoints[i].member;
    endpoint.host = TakeGioString(g_settings_get_string(settings.child(i), "host"));
    endpoint.port = g_settings_get_int(settings.child(i), "port");
  }
  *state = std::move(result);
  return true;
}

bool WriteOnSettingsThread(const DesktopProxyState& want, const DesktopProxyState& have) {
  const ProxySettings settings;
  if (!settings.usable()) return false;
  bool ok = true;
  // Each schema's keys go out as one change set; the four endpoints before
  // the main schema, whose mode programs follow, so they switch to
  // finished values.
  for (std::size_t i = 0; i < std::size(kGioEndpoints); ++i) {
    const DesktopProxyEndpoint& w = want.*kGioEndpoints[i].member;
    const DesktopProxyEndpoint& h = have.*kGioEndpoints[i].member;
    if (w == h) continue;
    GSettings* child = settings.child(i);
    g_settings_delay(child);
    if (w.host != h.host) ok = g_settings_set_string(child, "host", w.host.c_str()) && ok;
    if (w.port != h.port) ok = g_settings_set_int(child, "port", w.port) && ok;
    WriteStep("desktop_endpoint");
    g_settings_apply(child);
  }
  GSettings* root = settings.root();
  g_settings_delay(root);
  if (want.ignoreHosts != have.ignoreHosts) {
    std::vector<const gchar*> hosts;
    for (const std::string& host : want.ignoreHosts) hosts.push_back(host.c_str());
    hosts.push_back(nullptr);
    ok = g_settings_set_strv(root, "ignore-hosts", hosts.data()) && ok;
  }
  if (want.autoconfigUrl != have.autoconfigUrl) {
    ok = g_settings_set_string(root, "autoconfig-url", want.autoconfigUrl.c_str()) && ok;
  }
  if (want.mode != have.mode) ok = g_settings_set_string(root, "mode", want.mode.c_str()) && ok;
  WriteStep("desktop_main");
  g_settings_apply(root);
  // The desktop's store writes behind our back; the values must be out
  // before the caller reports the proxy as applied.
  g_settings_sync();
  return ok;
}

}  // namespace

bool GioDesktopProxy::read(DesktopProxyState* state) {
  bool ok = false;
  RunOnSettingsThread([&] { ok = ReadOnSettingsThread(state); });
  return ok;
}

bool GioDesktopProxy::write(const DesktopProxyState& want, const DesktopProxyState& have) {
  bool ok = false;
  RunOnSettingsThread([&] { ok = WriteOnSettingsThread(want, have); });
  return ok;
}

}  // namespace tarnwick::platform
