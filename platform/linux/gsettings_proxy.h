#pragma once

// The desktop's own proxy settings (GNOME's "org.gnome.system.proxy"), read
// and written in-process through GIO, or by running gsettings by its
// absolute path, never through a shell. Where gsettings or the schema is missing the desktop has no proxy
// settings of its kind and nothing is done.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {

struct DesktopProxyEndpoint {
  std::string host;
  int port = 0;
  bool operator==(const DesktopProxyEndpoint&) const = default;
};

// The keys of the schema that the mirror keeps.
struct DesktopProxyState {
  std::string mode = "none";  // "none", "manual" or "auto"
  std::string autoconfigUrl;
  std::vector<std::string> ignoreHosts;
  // Unset, each endpoint is as the schema's defaults have it, so that
  // values with no host of their own go back to the desktop unchanged.
  DesktopProxyEndpoint http{"", 8080}, https, ftp, socks;
  bool operator==(const DesktopProxyState&) const = default;
};

// The four endpoints, each by the name of its child schema.
struct DesktopProxyEndpointSchema {
  const char* child;
  DesktopProxyEndpoint DesktopProxyState::*member;
};
inline constexpr DesktopProxyEndpointSchema kDesktopProxyEndpoints[] = {
    {"http", &DesktopProxyState::http},
    {"https", &DesktopProxyState::https},
    {"ftp", &DesktopProxyState::ftp},
    {"socks", &DesktopProxyState::socks},
};

// Every key of the schema and of its children as the user's settings hold
// it: the value the user set (GVariant text), or none where the key is at
// its default. Keys of the main schema go by their name, those of a child
// by "child/key".
using DesktopProxyKeys = std::map<std::string, std::optional<std::string>>;

class DesktopProxyBackend {
 public:
  virtual ~DesktopProxyBackend() = default;
  // False when this desktop has no such settings (or they cannot be read).
  virtual bool read(DesktopProxyState* state) = 0;
  // Writes the keys of `want` that differ from `have`, mode last (or all
  // in one change set, where the backend can).
  virtual bool write(const DesktopProxyState& want, const DesktopProxyState& have) = 0;
  // The settings once more, key by key, read at one moment with `state`;
  // false where this backend cannot tell a default from a value set.
  virtual bool readKeys(DesktopProxyState* state, DesktopProxyKeys* keys) {
    (void)state;
    (void)keys;
    return false;
  }
  // Makes every key of `keys` as it says (set to its value, or reset to
  // its default) in one change set; keys not named are left alone. False
  // where this backend cannot.
  virtual bool writeKeys(const DesktopProxyKeys& keys) {
    (void)keys;
    return false;
  }
};

class GsettingsProxy : public DesktopProxyBackend {
 public:
  explicit GsettingsProxy(std::string program = "/usr/bin/gsettings");
  bool read(DesktopProxyState* state) override;
  bool write(const DesktopProxyState& want, const DesktopProxyState& have) override;

 private:
  bool set(std::string_view schema, std::string_view key, const std::string& value);
  std::string program_;
};

// The same settings through GIO in this process, each write in one change
// set; write() resets a key it would set to its default. Where the schema
// is not installed the desktop has no proxy settings of its kind.
class GioDesktopProxy : public DesktopProxyBackend {
 public:
  bool read(DesktopProxyState* state) override;
  bool write(const DesktopProxyState& want, const DesktopProxyState& have) override;
  bool readKeys(DesktopProxyState* state, DesktopProxyKeys* keys) override;
  bool writeKeys(const DesktopProxyKeys& keys) override;
};

// GVariant text of a string ('...', with escapes) and of a string array.
std::string GVariantString(std::string_view text);
std::string GVariantStringArray(const std::vector<std::string>& items);
// Parses the GVariant text of a string; false when it is not one.
bool ParseGVariantString(std::string_view text, std::string* out);
bool ParseGVariantStringArray(std::string_view text, std::vector<std::string>* out);

}  // namespace tarnwick::platform
