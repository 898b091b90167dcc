// Codec of the helper service's wire protocol: one JSON request line out, one
// JSON reply line back per connection.
//
// The reply reader accepts a fixed subset of JSON in one forward pass and
// keeps only the fields the runner reads; its accept/reject results and
// error codes are part of the contract with the helper (leading zeros and a
// plus sign in "proto", a later null that keeps an earlier value, a nesting
// limit on skipped values), which is why it is written by hand rather than
// built on a general JSON library. Nothing here does I/O or keeps state.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::runner {

// The protocol number this runner speaks.
inline constexpr int32_t kHelperProtocol = 2;

// Size limits of the exchange.
inline constexpr size_t kMaxConfigBytes = 3145728;  // 3 MiB
inline constexpr size_t kMaxArgBytes = 4096;
inline constexpr size_t kMaxVerbBytes = 32;
inline constexpr size_t kMaxRequestLineBytes = 4194304;  // 4 MiB, LF included
inline constexpr size_t kMaxReplyLineBytes = 8388608;    // 8 MiB

struct HelperCommand {
  std::string verb;
  std::string config;  // only for "start"
  std::string arg;     // only for "switchNode" and "setMode"
  int32_t proto = kHelperProtocol;
};

struct HelperReply {
  bool ok = false;
  std::string status;
  std::string data;
  std::string error;
  std::string code;
  int32_t proto = 0;
  std::string helper;
  std::string lastExit;
  std::string lastExitMsg;

  bool operator==(const HelperReply&) const = default;
};

struct HelperErrorInfo {
  bool retryLater = false;
  bool silent = false;
  bool useHelperText = false;
  bool versionMismatch = false;
  bool appBug = false;
  std::string_view userText;
};

// True when `verb` is one of the wire verbs (case-sensitive).
bool IsHelperVerb(std::string_view verb);

// Validates `command` and, when `line` is given, encodes it as one request
// line including its final LF. Returns 0 when valid, else a code 1..15 whose
// text goes to `error` (emptied on success). Either output may be null.
int BuildHelperRequest(const HelperCommand& command, std::string* line, std::string* error);

// Decodes one reply line (without its line end). Returns 0 on success, when
// `reply` is overwritten as a whole; otherwise a code 1..7, `reply` is left
// untouched and `error` receives ReplyErrorName(code). Outputs may be null.
int ParseHelperReply(std::string_view line, HelperReply* reply, std::string* error);

std::string_view ReplyErrorName(int code);

// The fixed flags and user text of one helper error code.
HelperErrorInfo ClassifyHelperError(std::string_view code);

// Shared text helpers.
void EscapeJsonString(std::string_view text, std::string* out);
void AppendDecimal(int32_t value, std::string* out);

}  // namespace tarnwick::runner
