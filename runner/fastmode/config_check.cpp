/*
 * Checks a JSON configuration in one forward pass and rebuilds it with a listen address of the
 * runner's own choosing. The scanners share one convention: they take the text and a position,
 * move the position past what they accept, and on failure leave it where the error is to be
 * reported. ValidateCoreConfig drives them over the top-level object and collects views of the
 * members it keeps, plus a tail that it makes itself. Those views point into the caller's text,
 * which must outlive the ConfigCheck until text() or WriteCoreConfig has used it.
 */
#include "runner/fastmode/config_check.h"

#include <algorithm>
#include <span>
#include <unordered_set>

#include "platform/atomic_file.h"
#include "platform/port_probe.h"
#include "platform/text_util.h"

namespace tarnwick::runner {
namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void SkipSpace(std::string_view text, std::size_t* pos) {
  while (*pos < text.size() && IsJsonSpace(text[*pos])) ++*pos;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the four hex digits after "\u" at `at` (the 'u'); -1 when they are
// not all there.
long ReadHex4(std::string_view text, std::size_t at) {
  // The digits occupy at + 1 to at + 4, so at + 4 itself must be a valid index.
  if (at + 4 >= text.size()) return -1;
  long value = 0;
  for (std::size_t i = at + 1; i <= at + 4; ++i) {
    const int digit = platform::HexDigitValue(text[i]);
    if (digit < 0) return -1;
    // For "67AD" the value goes 6, 103, 1658, 26541, which is 0x67AD.
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

std::string_view ConfigStatusName(ConfigStatus status) {
  switch (status) {
    case ConfigStatus::kOk:
      return "ok";
    case ConfigStatus::kEmpty:
      return "config_empty";
    case ConfigStatus::kBadJson:
      return "config_bad_json";
    case ConfigStatus::kNotObject:
      return "config_not_object";
    case ConfigStatus::kTooDeep:
      return "config_too_deep";
    case ConfigStatus::kDupKey:
      return "config_dup_key";
    case ConfigStatus::kBadPort:
      return "config_bad_port";
  }
  return "config_bad_json";
}

// Expects the key with its escapes already decoded; the comparison is exact, letter case included.
bool IsDroppedTopLevelKey(std::string_view decodedKey) {
  static constexpr std::string_view kDropped[] = {"tun",
                                                  "listen",
                                                  "bind_address",
                                                  "allow_lan",
                                                  "authentication",
                                                  "inbounds",
                                                  "external_controller_tls",
                                                  "external_controller_unix"};
  return std::find(std::begin(kDropped), std::end(kDropped), decodedKey) != std::end(kDropped);
}

std::string ListenAddress(int port) {
  // An invalid port gives an empty text, not an address with a bad number in it.
  if (!platform::IsValidPort(port)) return {};
  return "127.0.0.1:" + std::to_string(port);
}

// Expects the opening quote at *pos. On success *pos is just past the closing quote, and `raw`,
// when given, receives the string with its quotes and escapes as written. On failure neither
// output is touched.
bool ScanJsonString(std::string_view text, std::size_t* pos, std::string* raw,
                    std::string* decoded) {
  const std::size_t start = *pos;
  if (*pos >= text.size() || text[*pos] != '"') return false;
  ++*pos;
  // Decoded only when asked for (keys of the top level): the values are
  // checked in place.
  std::string out;
  std::string* const sink = decoded != nullptr ? &out : nullptr;
  while (true) {
    // A run of plain characters at once.
    const std::size_t runStart = *pos;
    while (*pos < text.size()) {
      // Compared as unsigned: where char is signed, UTF-8 bytes from 0x80 up would be negative and
      // pass for control characters.
      const auto byte = static_cast<unsigned char>(text[*pos]);
      if (byte == '"' || byte == '\\' || byte < 0x20) break;
      ++*pos;
    }
    if (sink != nullptr) sink->append(text.substr(runStart, *pos - runStart));
    if (*pos >= text.size()) return false;
    const char c = text[*pos];
    if (c == '"') break;
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (*pos + 1 >= text.size()) return false;
    const char e = text[*pos + 1];
    char plain = 0;
    switch (e) {
      case '"':
      case '/':
      case '\\':
        plain = e;
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        // Decoded for real, so that a key spelled with escapes compares
        // equal to the same key written plainly, as the core will read it.
        // A run of escapes is decoded together so surrogate pairs join up.
        std::u16string units;
        while (*pos + 1 < text.size() && text[*pos] == '\\' && text[*pos + 1] == 'u') {
          const long unit = ReadHex4(text, *pos + 1);
          if (unit < 0) {
            if (!units.empty()) break;  // a bad escape after good ones fails below
            ++*pos;
            return false;
          }
          units.push_back(static_cast<char16_t>(unit));
          *pos += 6;
        }
        if (sink != nullptr) *sink += platform::WideToUtf8(units);
        // Goes back to the outer loop, past the push_back and the step of 2 below, since the
        // position is already behind the escapes.
        continue;
      }
      default:
        ++*pos;
        return false;
    }
    if (sink != nullptr) sink->push_back(plain);
    *pos += 2;
  }
  ++*pos;  // the closing quote
  if (raw != nullptr) raw->assign(text.substr(start, *pos - start));
  if (decoded != nullptr) *decoded = std::move(out);
  return true;
}

// Follows the JSON number grammar and computes no value. On failure *pos is where a digit was
// required but not found, so "1.x" reports the 'x'.
bool ScanJsonNumber(std::string_view text, std::size_t* pos) {
  std::size_t p = *pos;
  if (p < text.size() && text[p] == '-') ++p;
  if (p >= text.size() || !IsDigit(text[p])) {
    *pos = p;
    return false;
  }
  // A leading zero stands alone: for "01" the scan succeeds after the '0', and the caller then
  // rejects the '1' because it expects a comma or a closing bracket.
  if (text[p] == '0') {
    ++p;
  } else {
    while (p < text.size() && IsDigit(text[p])) ++p;
  }
  if (p < text.size() && text[p] == '.') {
    ++p;
    if (p >= text.size() || !IsDigit(text[p])) {
      *pos = p;
      return false;
    }
    while (p < text.size() && IsDigit(text[p])) ++p;
  }
  if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
    ++p;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
    if (p >= text.size() || !IsDigit(text[p])) {
      *pos = p;
      return false;
    }
    while (p < text.size() && IsDigit(text[p])) ++p;
  }
  *pos = p;
  return true;
}

bool ScanJsonLiteral(std::string_view text, std::size_t* pos, std::string_view literal) {
  // substr shortens the count at the end of the text, so a cut-off literal such as "tru" simply
  // compares unequal. *pos must not lie beyond the end, or substr throws.
  if (text.substr(*pos, literal.size()) != literal) return false;
  *pos += literal.size();
  return true;
}

// The depth limit bounds the recursion and so the stack used by hostile or broken nesting. It is
// tested before the value is looked at, so a plain number at the limit fails as well as an array.
// *tooDeep is set but never cleared here; the caller must start it at false.
bool ScanJsonValue(std::string_view text, std::size_t* pos, int depth, bool* tooDeep) {
  if (depth >= kConfigMaxDepth) {
    *tooDeep = true;
    return false;
  }
  SkipSpace(text, pos);
  if (*pos >= text.size()) return false;
  const char c = text[*pos];
  switch (c) {
    case '"':
      return ScanJsonString(text, pos, nullptr, nullptr);
    case 't':
      return ScanJsonLiteral(text, pos, "true");
    case 'f':
      return ScanJsonLiteral(text, pos, "false");
    case 'n':
      return ScanJsonLiteral(text, pos, "null");
    case '{':
    case '[':
      break;
    default:
      // Anything else must be a number; a stray character fails there at its own position.
      return ScanJsonNumber(text, pos);
  }
  const bool object = c == '{';
  const char close = object ? '}' : ']';
  ++*pos;
  SkipSpace(text, pos);
  // The empty container is accepted only here. Inside the loop a value or key must follow each
  // comma, which is what makes "[1,]" fail.
  if (*pos < text.size() && text[*pos] == close) {
    ++*pos;
    return true;
  }
  while (true) {
    SkipSpace(text, pos);
    if (object) {
      // Nested keys are checked for form only: they are not decoded, and duplicates among them are
      // not looked for.
      if (!ScanJsonString(text, pos, nullptr, nullptr)) return false;
      SkipSpace(text, pos);
      if (*pos >= text.size() || text[*pos] != ':') return false;
      ++*pos;
    }
    if (!ScanJsonValue(text, pos, depth + 1, tooDeep)) return false;
    SkipSpace(text, pos);
    if (*pos >= text.size()) return false;
    if (text[*pos] == ',') {
      ++*pos;
      continue;
    }
    if (text[*pos] == close) {
      ++*pos;
      return true;
    }
    return false;
  }
}

// Walks the top level itself, because only there are keys decoded, compared for duplicates and
// possibly dropped; ScanJsonValue merely finds where each value ends.
ConfigCheck ValidateCoreConfig(std::string_view text, int port) {
  ConfigCheck check;
  // Clears what was collected so far, so that a failed check carries no half-built configuration.
  const auto fail = [&check](ConfigStatus status, std::size_t pos) {
    check.status = status;
    check.errorPos = static_cast<std::int32_t>(pos);
    check.droppedKeys.clear();
    check.pieces.clear();
    return check;
  };
  if (!platform::IsValidPort(port)) {
    check.status = ConfigStatus::kBadPort;
    return check;
  }
  std::size_t pos = 0;
  SkipSpace(text, &pos);
  if (pos >= text.size()) return fail(ConfigStatus::kEmpty, text.size());
  if (text[pos] != '{') return fail(ConfigStatus::kNotObject, pos);
  ++pos;
  SkipSpace(text, &pos);

  // Static, because the pieces hold views of these texts after the function has returned.
  static constexpr std::string_view kOpen = "{";
  static constexpr std::string_view kColon = ":";
  static constexpr std::string_view kComma = ",";
  check.pieces.push_back(kOpen);
  std::unordered_set<std::string> seen;
  if (pos < text.size() && text[pos] == '}') {
    ++pos;
  } else {
    while (true) {
      SkipSpace(text, &pos);
      const std::size_t keyStart = pos;
      std::string key;
      if (!ScanJsonString(text, &pos, nullptr, &key)) return fail(ConfigStatus::kBadJson, pos);
      const std::string_view rawKey = text.substr(keyStart, pos - keyStart);
      if (!seen.insert(key).second) return fail(ConfigStatus::kDupKey, pos);
      SkipSpace(text, &pos);
      if (pos >= text.size() || text[pos] != ':') return fail(ConfigStatus::kBadJson, pos);
      ++pos;
      SkipSpace(text, &pos);
      const std::size_t valueStart = pos;
      bool tooDeep = false;
      // Starts at depth 1, the top-level object itself being depth 0.
      if (!ScanJsonValue(text, &pos, 1, &tooDeep)) {
        return fail(tooDeep ? ConfigStatus::kTooDeep : ConfigStatus::kBadJson, pos);
      }
      if (IsDroppedTopLevelKey(key)) {
        check.droppedKeys.push_back(key);
      } else {
        check.pieces.insert(check.pieces.end(),
                            {rawKey, kColon, text.substr(valueStart, pos - valueStart), kComma});
      }
      SkipSpace(text, &pos);
      if (pos >= text.size()) return fail(ConfigStatus::kBadJson, pos);
      if (text[pos] == ',') {
        ++pos;
        continue;
      }
      if (text[pos] == '}') {
        ++pos;
        break;
      }
      return fail(ConfigStatus::kBadJson, pos);
    }
  }
  SkipSpace(text, &pos);
  // Only white space may follow the closing brace.
  if (pos < text.size()) return fail(ConfigStatus::kBadJson, pos);

  // Cannot produce a second "listen", because a top-level key of that name was dropped above.
  check.tail = "\"listen\":\"" + ListenAddress(port) + "\"}";
  check.ok = true;
  check.status = ConfigStatus::kOk;
  return check;
}

std::string ConfigCheck::text() const {
  if (!ok) return {};
  // Sums the sizes first so that joining the pieces needs no repeated regrowth.
  std::size_t size = tail.size();
  for (const std::string_view piece : pieces) size += piece.size();
  std::string out;
  out.reserve(size);
  for (const std::string_view piece : pieces) out += piece;
  return out + tail;
}

namespace {

// Sets *error on success too, to 0, so `error` must not be null.
bool WritePieces(const std::string& path, std::span<const std::string_view> pieces,
                 std::uint32_t* error) {
  // The core reads the file right after, and every start writes it afresh:
  // a power cut (which ends the core too) may take it, and nothing waits
  // for the disk.
  const platform::OpResult written = platform::WriteFileAtomic(
      path, pieces, 0600, false, platform::TempName::kTmpSuffix, platform::FolderSync::kLeave);
  *error = written.ok ? 0 : written.err;
  return written.ok;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::uint32_t* error) {
  // The span covers the parameter itself as a single piece, which lives until the call returns.
  return WritePieces(path, std::span<const std::string_view>(&bytes, 1), error);
}

// Meant for a check whose `ok` is true; the flag is not looked at here. Only the list of views is
// copied, to add the tail, and not the configuration's bytes.
bool WriteCoreConfig(const std::string& path, const ConfigCheck& check, std::uint32_t* error) {
  std::vector<std::string_view> pieces = check.pieces;
  pieces.push_back(check.tail);
  return WritePieces(path, pieces, error);
}

}  // namespace tarnwick::runner
