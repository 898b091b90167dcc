#pragma once

// Text helpers shared by the runner's native code, which keeps its text as
// UTF-8 std::string and speaks UTF-16 only where a length or a format is
// defined in UTF-16 units.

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

// Reads 1 to 10 ASCII digits as an unsigned 32-bit number; false for
// anything else, including a value above 4294967295.
bool ParseDecimalU32(std::string_view text, std::uint32_t* out);

// Appends the UTF-8 form of one code point (no check for surrogates).
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace tarnwick::platform
