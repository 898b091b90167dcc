/*
 * Tables and single checks that pin down the text helpers at their edges: repair of malformed
 * UTF-8 and unpaired surrogates, separators at a path joint, empty pieces, and the bytes next to
 * the ASCII letter ranges. Each test calls the helpers directly and shares no state with the
 * others, so they can run in any order. Table rows are streamed into the failure message, so a
 * failing row can be told from its neighbours.
 */
#include "platform/text_util.h"

#include <gtest/gtest.h>

namespace tarnwick::platform {
namespace {

// The texts are std::string and std::u16string, not pointers, so that the embedded NUL row keeps
// its full length of 3.
struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string wide;
};

TEST(TextUtilTest, Utf8ToWideDecodesAndRepairs) {
  const Utf8Case cases[] = {
      {"empty", "", u""},
      {"ascii", "abc", u"abc"},
      {"cjk", "\xE6\x9E\xAD\xE8\x88\x9F", u"\u67AD\u821F"},
      {"non-bmp", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"lone continuation", "a\x80z", u"a\uFFFDz"},
      {"invalid lead bytes", "\xC0\xFF", u"\uFFFD\uFFFD"},
      {"truncated 3-byte", "\xE6\x9E", u"\uFFFD"},
      {"truncated then ascii",
       "\xF0\x9F\x98"
       "x",
       u"\uFFFDx"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong 3-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"embedded nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.name;
    // Validity is derived from the expected text: a U+FFFD there means the input had to be
    // repaired. A row whose input holds a genuine, well-formed U+FFFD would therefore fail here
    // and needs a test of its own.
    EXPECT_EQ(IsValidUtf8(c.utf8), c.wide.find(u'\uFFFD') == std::u16string::npos) << c.name;
  }
}

TEST(TextUtilTest, WideToUtf8EncodesAndRepairsSurrogates) {
  EXPECT_EQ(WideToUtf8(u""), "");
  EXPECT_EQ(WideToUtf8(u"abc"), "abc");
  EXPECT_EQ(WideToUtf8(u"\u00E9\u67AD"), "\xC3\xA9\xE6\x9E\xAD");
  EXPECT_EQ(WideToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  const std::u16string loneHigh = {u'a', char16_t(0xD83D), u'b'};
  const std::u16string loneLow = {char16_t(0xDE00)};
  const std::u16string reversed = {char16_t(0xDE00), char16_t(0xD83D)};
  // The literal is split because a hex escape takes every hex digit that follows, and 'b' is one:
  // "\xBDb" would be read as a single escape.
  EXPECT_EQ(WideToUtf8(loneHigh),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(WideToUtf8(loneLow), "\xEF\xBF\xBD");
  EXPECT_EQ(WideToUtf8(reversed), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // Round trip through both directions keeps well-formed text.
  const std::string mixed = "x\xE6\x9E\xAD\xF0\x9F\x98\x80y";
  EXPECT_EQ(WideToUtf8(Utf8ToWide(mixed)), mixed);
}

TEST(TextUtilTest, JoinPath) {
  struct Case {
    const char* first;
    const char* second;
    const char* joined;
  };
  // In the row "/" + "b" the first side is trimmed to nothing, yet the joining '/' is still added,
  // which keeps the path absolute.
  const Case cases[] = {
      {"a", "b", "a/b"},        {"a/", "b", "a/b"},
      {"a//\\", "\\/b", "a/b"}, {"/home/u", "/x/y/", "/home/u/x/y/"},
      {"a\\", "b", "a/b"},      {"", "/b/", "/b/"},
      {"a//", "", "a//"},       {"", "", ""},
      {"/", "b", "/b"},         {"a", "/", "a/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinPath(c.first, c.second), c.joined) << c.first << " + " << c.second;
  }
}

TEST(TextUtilTest, SplitTextKeepsEmptyPieces) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitText("", ','), V{""});
  EXPECT_EQ(SplitText("a", ','), V{"a"});
  // The extra parentheses keep the macro from taking the comma inside the braces as an argument
  // separator.
  EXPECT_EQ(SplitText("a,b", ','), (V{"a", "b"}));
  EXPECT_EQ(SplitText(",a,,b,", ','), (V{"", "a", "", "b", ""}));
  EXPECT_EQ(SplitText(",", ','), (V{"", ""}));
}

TEST(TextUtilTest, TrimAsciiAndIsAsciiText) {
  EXPECT_EQ(TrimAscii(""), "");
  EXPECT_EQ(TrimAscii(" \t\r\n"), "");
  EXPECT_EQ(TrimAscii("\r\n a b \t"), "a b");
  // Vertical tab and form feed are not trimmed here.
  EXPECT_EQ(TrimAscii("\va\f"), "\va\f");
  // C2 A0 is the no-break space in UTF-8; it is not ASCII, so neither trim function touches it.
  EXPECT_EQ(TrimAscii("\xC2\xA0x"), "\xC2\xA0x");

  EXPECT_TRUE(IsAsciiText(""));
  EXPECT_TRUE(IsAsciiText(std::string("a\0\x7F", 3)));
  EXPECT_FALSE(IsAsciiText("a\x80"));
  EXPECT_FALSE(IsAsciiText("\xE6\x9E\xAD"));

  EXPECT_EQ(TrimAsciiWhitespace("\v\f a \t\r\n"), "a");
  EXPECT_EQ(TrimAsciiWhitespace("\xC2\xA0x"), "\xC2\xA0x");
}

TEST(TextUtilTest, AsciiCaseLeavesOtherBytesAlone) {
  // The characters @ [ ` { sit directly before and after A-Z and a-z, so an off-by-one range would
  // change one of them.
  EXPECT_EQ(LowerAscii("AZaz09[@`{\xC3\x84"), "azaz09[@`{\xC3\x84");
  EXPECT_TRUE(EqualsIgnoringAsciiCase("ProxyServer", "PROXYserver"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("\xC3\x84", "\xC3\xA4"));  // not ASCII: compared as is
  EXPECT_FALSE(EqualsIgnoringAsciiCase("ab", "abc"));
  EXPECT_TRUE(StartsWithIgnoringAsciiCase("Clash_Log", "CLASH_"));
  EXPECT_FALSE(StartsWithIgnoringAsciiCase("CLA", "CLASH_"));
  EXPECT_EQ(HexDigitValue('f'), 15);
  EXPECT_EQ(HexDigitValue('A'), 10);
  EXPECT_EQ(HexDigitValue('g'), -1);
}

TEST(TextUtilTest, ReservedDeviceNames) {
  for (const char* name : {"con", "PRN.txt", "Aux", "nul.json", "COM1", "lpt9.x"}) {
    EXPECT_TRUE(IsReservedDeviceName(name)) << name;
  }
  // A port name needs exactly one digit from 1 to 9, and in "x.con" the part before the first dot
  // is just "x".
  for (const char* name : {"console", "com0", "com10", "lpt", "", "x.con"}) {
    EXPECT_FALSE(IsReservedDeviceName(name)) << name;
  }
}

}  // namespace
}  // namespace tarnwick::platform
