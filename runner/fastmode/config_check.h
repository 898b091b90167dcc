#pragma once

// The check and rewrite of the core configuration before fast mode starts the
// core: one forward pass that accepts exactly one JSON object, drops the
// top-level members that would open another listener, a tunnel device or a
// remote controller socket, copies every other member byte for byte, and
// appends the loopback listen address of the chosen port.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::runner {

enum class ConfigStatus : int {
  kOk = 0,
  kEmpty = 1,
  kBadJson = 2,
  kNotObject = 3,
  kTooDeep = 4,
  kDupKey = 5,
  kBadPort = 6,
};
// "ok", "config_empty", ...; any other value is "config_bad_json".
std::string_view ConfigStatusName(ConfigStatus status);

struct ConfigCheck {
  bool ok = false;
  ConfigStatus status = ConfigStatus::kEmpty;
  // The rewritten configuration when ok, in order: pieces of the checked
  // text (which must outlive them) and constant punctuation, then `tail`
  // with the listen member. Nothing of the text is copied.
  std::vector<std::string_view> pieces;
  std::string tail;
  std::vector<std::string> droppedKeys;  // decoded names, in input order
  std::int32_t errorPos = -1;            // byte where the check stopped; -1 none

  // The rewritten configuration in one string.
  std::string text() const;
};

// Containers nested this deep below the top-level object are refused.
inline constexpr int kConfigMaxDepth = 65;

// True for the eight top-level keys that are never passed to the core.
bool IsDroppedTopLevelKey(std::string_view decodedKey);

// "127.0.0.1:<port>", empty for a port outside 1 to 65535.
std::string ListenAddress(int port);

ConfigCheck ValidateCoreConfig(std::string_view text, int port);

// The scanner. Each works on `text` from `*pos`, which it advances; on
// failure `*pos` is where the scan stopped.
bool ScanJsonString(std::string_view text, std::size_t* pos, std::string* raw,
                    std::string* decoded);
bool ScanJsonNumber(std::string_view text, std::size_t* pos);
bool ScanJsonLiteral(std::string_view text, std::size_t* pos, std::string_view literal);
bool ScanJsonValue(std::string_view text, std::size_t* pos, int depth, bool* tooDeep);

// Replace-writes the configuration (owner-only, not flushed: the core reads
// it right after, and every start writes it afresh). False with the Windows
// error in `error` when the file cannot be written; the previous file then
// stays as it was and no temporary file is left.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::uint32_t* error);
// The same for a checked configuration's pieces.
bool WriteCoreConfig(const std::string& path, const ConfigCheck& check, std::uint32_t* error);

}  // namespace tarnwick::runner
