#pragma once

// The per-user and machine-wide key/value stores: where the runner keeps its
// registry-shaped values (the per-user hive and, read only, the machine-wide
// one, as HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE are on Windows). Keys are backslash paths such as
// "Software\Microsoft\Windows\CurrentVersion\Internet Settings"; keys and
// value names compare without regard to the case of ASCII letters.
//
// Errors are Windows error numbers (platform/win_error.h): 2 for a key or
// value that does not exist, 13 for a store file that cannot be parsed, 223
// for a store that would grow past its size limit.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/op_result.h"

namespace tarnwick::platform {

// The value types, numbered as the registry numbers them.
enum class StoreValueType : std::uint32_t {
  kString = 1,          // REG_SZ
  kExpandString = 2,    // REG_EXPAND_SZ (kept unexpanded)
  kBinary = 3,          // REG_BINARY
  kDword = 4,           // REG_DWORD
  kDwordBigEndian = 5,  // REG_DWORD_BIG_ENDIAN
};

struct StoreValue {
  StoreValueType type = StoreValueType::kString;
  std::uint32_t number = 0;  // the two DWORD types, as the number they hold
  std::string text;          // the two string types as UTF-8; binary as raw bytes

  static StoreValue Dword(std::uint32_t value) { return {StoreValueType::kDword, value, {}}; }
  static StoreValue String(std::string value) {
    return {StoreValueType::kString, 0, std::move(value)};
  }
  bool operator==(const StoreValue&) const = default;
};

// One change: write `value` under `key`/`name` (the key is created when
// missing), or delete the value when `value` is empty (a missing value counts
// as deleted).
struct StoreEdit {
  std::string key;
  std::string name;
  std::optional<StoreValue> value;
};

// How the file behind a store reads as a whole.
enum class StoreFileState {
  kReadable,    // a store, or no file behind it at all
  kMissing,     // no file (yet)
  kEmpty,       // a file of no bytes
  kUnreadable,  // a file that cannot be opened or read, too large, no store,
                // or one that ends inside a line (cut short)
};

class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;

  // 0 when the key exists, 2 when it does not, another error when the store
  // cannot be read.
  virtual std::uint32_t openKey(std::string_view key) const = 0;

  // 0 and the value; 2 when the key or the value does not exist; another
  // error when the store cannot be read.
  virtual std::uint32_t readValue(std::string_view key, std::string_view name,
                                  StoreValue* value) const = 0;

  // Applies every edit in one replacement of the store, so other readers and
  // processes see all of them or none. Failing steps (OpResult::op): "open"
  // (the store cannot be read, locked or is read only) and "write" (the
  // replacement failed).
  virtual OpResult apply(const std::vector<StoreEdit>& edits) = 0;

  // Readies an apply() of `edits` ahead of time, changing nothing: the store
  // as they would leave it is written and flushed to a file of its own, and
  // an apply() that comes to write exactly that text moves the file into
  // place instead of writing and flushing one then. The next apply(), or
  // dropPrepared(), lets the file go. Stores that cannot do this ignore it.
  virtual void prepare(const std::vector<StoreEdit>& edits) { (void)edits; }
  virtual void dropPrepared() {}

  // How the file behind the store reads; `error` receives why an
  // unreadable one is (13: no store). Stores without a file read as readable.
  virtual StoreFileState fileState(std::uint32_t* error) const {
    *error = 0;
    return StoreFileState::kReadable;
  }

  // Keeps the file behind the store as it is under a name of its own that
  // says so, "<file>.broken-<local time as yyyyMMdd-HHmmss>" ("-2", "-3" ...
  // added where that is taken: never over another file), and gives that
  // name in `aside` (empty where there was no file); then writes `edits`
  // over the store's contents with `keepContents` (where they can be read),
  // else into an empty store, in one replacement. Failing steps: "aside"
  // (the file could not be kept: nothing is written), "open", "write".
  // Stores without a file apply the edits.
  virtual OpResult setAside(const std::vector<StoreEdit>& edits, bool keepContents,
                            std::string* aside) {
    (void)keepContents;
    aside->clear();
    return apply(edits);
  }
};

// The per-user store (the HKEY_CURRENT_USER stand-in).
KeyValueStore& UserStore();

// The machine-wide store (the HKEY_LOCAL_MACHINE stand-in): read only, its
// file kept by the administrator in the product's program-data folder.
KeyValueStore& MachineStore();

// Replaces the store that UserStore() or MachineStore() returns, for tests;
// nullptr puts the default back. Returns the store installed before.
KeyValueStore* SetUserStoreForTesting(KeyValueStore* store);
KeyValueStore* SetMachineStoreForTesting(KeyValueStore* store);

}  // namespace tarnwick::platform
