#pragma once

// The key/value stores as text files.
//
//   tarnwick-store 1
//   [Software\Microsoft\Windows\CurrentVersion\Internet Settings]
//   ProxyEnable=dword:1
//   ProxyServer=sz:127.0.0.1:36800
//
// The first line is the header; a section line names a key; a value line is
// the name, "=", the type ("sz", "expand_sz", "dword", "dword_be", "binary")
// and ":" with the data. Keys, names and texts are written with the escapes
// of EscapeStoreText. Empty lines and lines starting with "#" or ";" are
// ignored, so an administrator can keep the machine-wide file by hand.
//
// Writers take an open-file-description lock on the file's ".lock" companion
// and replace the file atomically, so processes never lose each other's
// changes and readers see whole files only. The crash-time restore edits the
// same format without the heap (platform/staged_store_edit.h).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_value_store.h"

namespace tarnwick::platform {

inline constexpr std::string_view kStoreHeader = "tarnwick-store 1";
// Largest store file read or written, in bytes.
inline constexpr std::size_t kStoreMaxBytes = 262144;

// "%" -> "%25", LF -> "%0A", CR -> "%0D", NUL -> "%00", "=" -> "%3D"; every
// other byte unchanged.
std::string EscapeStoreText(std::string_view text);
// Reverses exactly the escapes above (hex digits in either case); false for
// any other "%" sequence.
bool UnescapeStoreText(std::string_view text, std::string* out);

struct StoreKeyData {
  std::string key;
  std::vector<std::pair<std::string, StoreValue>> values;
};

// Parses a whole store file; false when it is not one.
bool ParseStoreText(std::string_view text, std::vector<StoreKeyData>* keys);
std::string FormatStoreText(const std::vector<StoreKeyData>& keys);
// One value line, "\n" included.
std::string FormatStoreValueLine(std::string_view name, const StoreValue& value);

class KeyValueStoreFile : public KeyValueStore {
 public:
  // `path` is asked for the file's location at every operation, so a store
  // follows the environment (tests move HOME between cases).
  using PathSource = std::string (*)();
  KeyValueStoreFile(PathSource path, bool readOnly);

  std::uint32_t openKey(std::string_view key) const override;
  std::uint32_t readValue(std::string_view key, std::string_view name,
                          StoreValue* value) const override;
  OpResult apply(const std::vector<StoreEdit>& edits) override;

 private:
  // 0 and the parsed keys (none for a missing file), or the error.
  std::uint32_t load(const std::string& path, std::vector<StoreKeyData>* keys) const;

  PathSource path_;
  bool readOnly_;
};

// "<product local folder>/user-store.txt"; empty when that folder is unknown.
std::string UserStorePath();
// "<product program-data folder>/machine-store.txt".
std::string MachineStorePath();

// The lock file beside a store file.
std::string StoreLockPath(const std::string& storePath);

}  // namespace tarnwick::platform
