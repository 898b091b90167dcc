#pragma once

// Text helpers shared by the runner's native code, which keeps its text as
// UTF-8 std::string and speaks UTF-16 only where a length or a format is
// defined in UTF-16 units.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::platform {

// UTF-8 -> UTF-16. Malformed input is never an error: each maximal ill-formed
// subsequence becomes one U+FFFD. Empty input gives empty output.
std::u16string Utf8ToWide(std::string_view utf8);

// UTF-16 -> UTF-8. An unpaired surrogate becomes U+FFFD. Empty input gives
// empty output.
std::string WideToUtf8(std::u16string_view wide);

// True when `utf8` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF). For callers that must refuse, not repair, bad text.
bool IsValidUtf8(std::string_view utf8);

// Joins two path texts with exactly one '/': trailing '/' and '\\' of `first`
// and leading ones of `second` are dropped first. When either side is empty
// the other is returned unchanged.
std::string JoinPath(std::string_view first, std::string_view second);

// Splits at every `separator`; empty pieces are kept, so the result always has
// at least one piece (SplitText("", ',') == {""}).
std::vector<std::string> SplitText(std::string_view text, char separator);

// True when no byte is above 0x7F.
bool IsAsciiText(std::string_view text);

// Removes space, tab, line feed and carriage return from both ends.
std::string TrimAscii(std::string_view text);

// Removes the C locale's white space (space and the control bytes 0x09 to
// 0x0D) from both ends.
std::string TrimAsciiWhitespace(std::string_view text);

// Only the letters A to Z are lowered; every other byte, UTF-8 included,
// stays as it is. Async-signal-safe.
constexpr char LowerAsciiChar(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A copy with the letters A to Z lowered.
std::string LowerAscii(std::string_view text);

// Equality and prefix tests without regard to the case of ASCII letters.
// Async-signal-safe: they allocate nothing.
constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAsciiChar(a[i]) != LowerAsciiChar(b[i])) return false;
  }
  return true;
}
constexpr bool StartsWithIgnoringAsciiCase(std::string_view text,
                                           std::string_view prefix) noexcept {
  return text.size() >= prefix.size() &&
         EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// The value of one hexadecimal digit (either letter case); -1 for any other
// byte. Async-signal-safe.
constexpr int HexDigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when the part of `name` before its first '.' is a name Windows keeps
// for a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9) in any letter case: such
// a name cannot be a file on every system the client runs on.
bool IsReservedDeviceName(std::string_view name);

// Reads 1 to 10 ASCII digits as an unsigned 32-bit number; false for
// anything else, including a value above 4294967295.
bool ParseDecimalU32(std::string_view text, std::uint32_t* out);

// Appends the UTF-8 form of one code point (no check for surrogates).
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace tarnwick::platform
