/*
 * Converts text between UTF-8 and UTF-16 and offers small helpers for paths, splitting, trimming
 * and decimal numbers. DecodeUtf8 is the one decoder behind Utf8ToWide and IsValidUtf8, so both
 * agree on what is ill-formed: the first writes U+FFFD for it, the second answers false.
 * WideToUtf8 goes the other way, joining surrogate pairs and handing each code point to
 * AppendUtf8. No state is kept between calls.
 */
#include "platform/text_util.h"

#include <cstdint>

namespace tarnwick::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `pos`. Returns the number of bytes consumed and
// sets `ok`; on ill-formed input the count is the length of the maximal
// subpart (at least 1), as the Unicode standard recommends for substitution.
std::size_t DecodeUtf8(std::string_view s, std::size_t pos, char32_t& out, bool& ok) {
  // Where char is signed, bytes from 0x80 up would be negative and miss the range checks below,
  // hence the cast.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  ok = false;
  out = kReplacement;
  if (b0 < 0x80) {
    out = b0;
    ok = true;
    return 1;
  }
  std::size_t need = 0;
  char32_t cp = 0;
  // Bounds of the first continuation byte only; some lead bytes narrow them, and later bytes may
  // be anything from 0x80 to 0xBF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // 0xC0 and 0xC1 could only start overlong forms, so they fall through to the last branch with
  // stray continuation bytes and count as one bad byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 1;
  }
  std::size_t used = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (pos + used >= s.size()) return used;
    const unsigned char b = byte(pos + used);
    const unsigned char min = k == 0 ? lo : 0x80;
    const unsigned char max = k == 0 ? hi : 0xBF;
    // The offending byte is not consumed, as it may start a character of its own: E2 82 41 yields
    // one U+FFFD for the first two bytes, then "A".
    if (b < min || b > max) return used;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
    ++used;
  }
  out = cp;
  ok = true;
  return used;
}

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

bool IsTrimmedSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::u16string Utf8ToWide(std::string_view utf8) {
  std::u16string out;
  // A sequence gives no more UTF-16 units than it has bytes (four bytes give two), so this is
  // enough for the whole result.
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = 0;
    bool ok = false;
    // The flag can be ignored here because the code point is already U+FFFD on ill-formed input.
    // At least one byte is consumed each time, so the loop ends.
    pos += DecodeUtf8(utf8, pos, cp, ok);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper bits 0x3D and lower ten bits 0x200 give the pair D83D
      // DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string WideToUtf8(std::u16string_view wide) {
  std::string out;
  // One unit needs at most three bytes, and a pair needs four for its two units.
  out.reserve(wide.size() * 3);
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t cp = wide[i];
    // The length is checked before the next unit is read, so a high surrogate at the very end
    // counts as unpaired and becomes U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

bool IsValidUtf8(std::string_view utf8) {
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = 0;
    bool ok = false;
    pos += DecodeUtf8(utf8, pos, cp, ok);
    // The flag decides, not the code point, since a properly encoded U+FFFD is valid text.
    if (!ok) return false;
  }
  return true;
}

// An empty part returns the other unchanged; otherwise an empty first part would turn "x" into
// "/x". Separators at the joint collapse into one "/", which also restores a root: "/" and "etc"
// give "/etc".
std::string JoinPath(std::string_view first, std::string_view second) {
  if (first.empty()) return std::string(second);
  if (second.empty()) return std::string(first);
  while (!first.empty() && IsPathSeparator(first.back())) first.remove_suffix(1);
  while (!second.empty() && IsPathSeparator(second.front())) second.remove_prefix(1);
  std::string out;
  out.reserve(first.size() + 1 + second.size());
  out.append(first);
  out.push_back('/');
  out.append(second);
  return out;
}

// Empty pieces are kept, so the result has one piece more than there are separators: "a,,b" gives
// three, and empty text gives one empty piece.
std::vector<std::string> SplitText(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
}

bool IsAsciiText(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > 0x7F) return false;
  }
  return true;
}

std::string TrimAscii(std::string_view text) {
  while (!text.empty() && IsTrimmedSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsTrimmedSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Unlike TrimAscii, this also removes vertical tab and form feed (0x0B and 0x0C).
std::string TrimAsciiWhitespace(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || (c >= '\x09' && c <= '\x0D'); };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAsciiChar(c);
  return out;
}

bool IsReservedDeviceName(std::string_view name) {
  // Only the part before the first dot counts, in any letter case: "COM1.txt" is reserved, while
  // "com10" and "com0" are not.
  const std::string stem = LowerAscii(name.substr(0, name.find('.')));
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// The code point is not checked: callers pass at most U+10FFFF and replace lone surrogates
// beforehand, as WideToUtf8 does.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool ParseDecimalU32(std::string_view text, std::uint32_t* out) {
  // The length limit keeps the sum within 64 bits, but it also refuses longer texts with leading
  // zeros, such as "00000000001".
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Ten digits can still be too large: 4294967295 passes, 4294967296 is refused instead of
  // wrapping, and the output stays untouched.
  if (value > 0xFFFFFFFFull) return false;
  *out = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace tarnwick::platform
