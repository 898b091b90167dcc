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
// and ":" with the data. Keys and texts are written with the escapes of
// EscapeStoreText, names with those of EscapeStoreName. Empty lines and lines starting with "#" or
// ";" are ignored, so an administrator can keep the machine-wide file by hand.
//
// Writers take an open-file-description lock on the file's ".lock" companion
// and replace the file atomically, so processes never lose each other's
// changes and readers see whole files only. The crash-time restore edits the
// same format without the heap (platform/staged_store_edit.h).

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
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
// A value name: as EscapeStoreText, and a leading "#", ";" or "[" as "%23",
// "%3B" or "%5B", so the line reads as a value, not a comment or a section.
std::string EscapeStoreName(std::string_view name);
// Reverses exactly the escapes above (hex digits in either case); false for
// any other "%" sequence.
bool UnescapeStoreText(std::string_view text, std::string* out);

// Heap-free pieces of the reader, shared with the crash-time editor so that
// both read a file alike.
//
// Decodes the byte of escaped `text` at `*pos` (< text.size()) into `*c` and
// moves `*pos` past it; false for a "%" sequence that is not an escape.
bool NextStoreTextByte(std::string_view text, std::size_t* pos, char* c) noexcept;
// Whether every "%" sequence of `text` is an escape.
bool IsStoreText(std::string_view text) noexcept;
// Whether escaped `text` is `plain`, ASCII letters compared without regard
// to case; false for a bad escape.
bool StoreTextMatches(std::string_view text, std::string_view plain) noexcept;

enum class StoreLineKind {
  kOther,    // the header, or a line no reader accepts after it
  kIgnored,  // empty, or a comment
  kSection,  // "[key]"
  kValue,    // "name=type:data"
};
struct StoreLine {
  StoreLineKind kind = StoreLineKind::kOther;
  std::string_view text;     // the line as given
  std::string_view content;  // without one trailing CR
  std::string_view name;     // a section's key or a value's name, escaped
  std::string_view data;     // a value's "type:data"
};
// Whether EscapeStoreText writes `c` as "%XX", and that escape, into
// out[0..3): for writers that may not allocate.
bool IsEscapedStoreChar(char c) noexcept;
void StoreCharEscape(char c, char out[3]) noexcept;
// One line of a store file, given without its LF.
StoreLine ReadStoreLine(std::string_view text) noexcept;
// Whether `line` is a value line the reader accepts.
bool IsStoreValueLine(const StoreLine& line) noexcept;

struct StoreKeyData {
  std::string key;
  std::vector<std::pair<std::string, StoreValue>> values;
};

// Parses a whole store file; false when it is not one.
bool ParseStoreText(std::string_view text, std::vector<StoreKeyData>* keys);
// As ParseStoreText, and false for a file that ends inside a line (or
// holds nothing): what KeyValueStoreFile::fileState() calls readable, and
// what its writers write over.
bool IsWholeStoreText(std::string_view text, std::vector<StoreKeyData>* keys);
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
  // The prepared replacement is the store's path with ".prepared" added.
  void prepare(const std::vector<StoreEdit>& edits) override;
  void dropPrepared() override;
  StoreFileState fileState(std::uint32_t* error) const override;
  OpResult setAside(const std::vector<StoreEdit>& edits, bool keepContents,
                    std::string* aside) override;

 private:
  struct Prepared {
    std::string path;  // the store it was made for
    std::string text;  // what it holds
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  };
  std::optional<Prepared> takePrepared();

  // Readers take whatever parses: the machine-wide file is kept by hand,
  // and an editor may leave its last line without LF. The writers write
  // over a file only where fileState() calls it readable: one that ends
  // inside a line was cut short, as no writer leaves one.
  enum class LoadFor { kRead, kWrite };
  // 0 and the parsed keys (none for a missing file), or the error.
  // `text`, when given, receives the file's bytes as read.
  std::uint32_t load(const std::string& path, std::vector<StoreKeyData>* keys,
                     std::string* text = nullptr, LoadFor use = LoadFor::kRead) const;
  // 0 and the file's bytes, 2 for no file, or the error of the open or read.
  static std::uint32_t readFile(const std::string& path, std::string* text);

  PathSource path_;
  bool readOnly_;
  std::mutex preparedMutex_;
  std::optional<Prepared> prepared_;
};

// "<product local folder>/user-store.txt"; empty when that folder is unknown.
std::string UserStorePath();
// "<product program-data folder>/machine-store.txt".
std::string MachineStorePath();

// The lock file beside a store file.
std::string StoreLockPath(const std::string& storePath);

}  // namespace tarnwick::platform
