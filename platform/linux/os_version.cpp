/*
 * Builds an OsVersion from two sources: an os-release file for the product name and version, and
 * uname for the kernel release used as the build. ReadOsVersion loads the file, OsReleaseValue
 * finds each key and has Unquote undo its shell quoting, and Fitting then decides whether the
 * value may be kept. The sources are independent, so an unreadable file still leaves the build
 * filled in. Anything missing or unfit ends up as an empty string, not an error.
 */
#include "platform/os_version.h"

#include <sys/utsname.h>

#include "platform/file_tail.h"
#include "platform/text_util.h"

namespace tarnwick::platform {
namespace {

// The os-release file is a few hundred bytes; more than this is not one.
constexpr std::uint64_t kOsReleaseMaxBytes = 65536;
// Longest value kept, in UTF-16 units (a 256-unit buffer with its terminator).
constexpr std::size_t kValueLimit = 255;

// Unquotes one shell-style value: "..." with \" \\ \$ \` escapes, '...' taken
// literally, and bare words with backslash escapes.
std::string Unquote(std::string_view raw) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (quote == '\'') {
      if (c == '\'') {
        quote = 0;
      } else {
        out.push_back(c);
      }
    } else if (c == '\\' && i + 1 < raw.size()) {
      // A backslash that is the last character fails the length test above and is kept as ordinary
      // text.
      const char next = raw[i + 1];
      // Inside double quotes only these four are escapes.
      if (quote == '"' && next != '"' && next != '\\' && next != '$' && next != '`') {
        // Only the backslash is stored here; the next round handles the character after it, so \n
        // within double quotes stays as two characters.
        out.push_back(c);
      } else {
        out.push_back(next);
        ++i;
      }
    } else if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (quote == '"' && c == '"') {
      quote = 0;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string Fitting(std::optional<std::string> value) {
  if (!value) return {};
  for (const char c : *value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return {};
  }
  // An overlong value is dropped whole, not cut: 255 units pass, 256 give an empty string.
  if (Utf8ToWide(*value).size() > kValueLimit) return {};
  return WideToUtf8(Utf8ToWide(*value));
}

}  // namespace

std::optional<std::string> OsReleaseValue(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  for (const std::string& rawLine : SplitText(text, '\n')) {
    const std::string line = TrimAscii(rawLine);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos || std::string_view(line).substr(0, equals) != key) continue;
    // No early return, so a later assignment of the same key replaces an earlier one.
    found = Unquote(std::string_view(line).substr(equals + 1));
  }
  return found;
}

std::string_view SystemFamilyName() { return "Linux"; }

OsVersion ReadOsVersion(std::string_view osReleasePath) {
  FileTail file;
  if (osReleasePath.empty()) {
    file = ReadFileTail(std::string(kOsReleasePath), kOsReleaseMaxBytes);
    // The fallback is tried when the first file cannot be read, not when it merely lacks a key.
    if (!file.ok) file = ReadFileTail(std::string(kOsReleaseFallbackPath), kOsReleaseMaxBytes);
  } else {
    file = ReadFileTail(std::string(osReleasePath), kOsReleaseMaxBytes);
  }
  OsVersion version;
  if (file.ok) {
    version.productName = Fitting(OsReleaseValue(file.text, "NAME"));
    version.displayVersion = Fitting(OsReleaseValue(file.text, "VERSION_ID"));
  }
  utsname names{};
  if (::uname(&names) == 0) version.currentBuild = Fitting(std::string(names.release));
  return version;
}

}  // namespace tarnwick::platform
