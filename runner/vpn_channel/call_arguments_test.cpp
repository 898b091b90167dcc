/*
 * Pins down the limits and fallbacks of argument reading, and the exact replies and log lines of
 * refused calls. Most tests call one function with values on both sides of a boundary. The refusal
 * test takes its rows from FindMethodSpec, so it also depends on those methods being in the table
 * with the right shape.
 */
#include "runner/vpn_channel/call_arguments.h"

#include <gtest/gtest.h>

namespace tarnwick::runner {
namespace {

using bridge::EncodableList;
using bridge::EncodableMap;
using bridge::EncodableValue;

// Lets a test write its arguments as a braced list with plain string keys.
EncodableValue Map(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
  EncodableMap map;
  for (const auto& [key, value] : entries) map[EncodableValue(key)] = value;
  return map;
}

TEST(CallArgumentsTest, ArgumentTextIsCheckedForLengthEncodingAndControls) {
  struct Case {
    std::string text;
    int expected;
  };
  // The 4095 letters plus one three-byte character make 4096 characters but 4098 bytes, hence code
  // 1. The surrogate case encodes U+D800 and the one after it U+110000, the first value past the
  // Unicode range. The text with a NUL needs its explicit length, or the string would end after
  // "a".
  const Case cases[] = {
      {"", 0},
      {std::string(4096, 'a'), 0},
      {std::string(4097, 'a'), 1},
      {std::string(4095, 'a') + "\xE4\xB8\xAD", 1},  // length counts bytes
      {"节点 1", 0},
      {"\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5", 0},  // two 4-byte characters
      {"a\xFF", 2},
      {"\x80", 2},              // continuation byte at a start
      {"\xE4\xB8", 2},          // cut short
      {"\xC0\xAF", 2},          // overlong slash
      {"\xED\xA0\x80", 2},      // surrogate
      {"\xF4\x90\x80\x80", 2},  // above U+10FFFF
      {"a\tb", 3},
      {"a\x7F", 3},
      {std::string("a\0b", 3), 3},
      {"\xFF\t", 2},  // encoding is judged before controls
  };
  for (const Case& c : cases) EXPECT_EQ(CheckArgumentText(c.text), c.expected) << c.text;
}

TEST(CallArgumentsTest, ConfigSizeLimitIsThreeMebibytes) {
  EXPECT_EQ(CheckConfigSize(0), 1);
  EXPECT_EQ(CheckConfigSize(1), 0);
  // 3 * 1024 * 1024 is 3145728, and that size itself is still accepted.
  EXPECT_EQ(CheckConfigSize(3145728), 0);
  EXPECT_EQ(CheckConfigSize(3145729), 2);
}

TEST(CallArgumentsTest, ModeArgumentIsTrimmedAndLowered) {
  EXPECT_EQ(NormalizeModeArgument("  GLOBAL \r\n"), "global");
  EXPECT_EQ(NormalizeModeArgument("Rule"), "rule");
  // Becomes empty only after trimming, so the default has to be chosen after the trim.
  EXPECT_EQ(NormalizeModeArgument(" \t "), "rule");
  EXPECT_EQ(NormalizeModeArgument(""), "rule");
  EXPECT_EQ(NormalizeModeArgument("\vGlobal"), "\vglobal");  // only space, tab, CR, LF trim
  EXPECT_EQ(NormalizeModeArgument("ÄB"), "Äb");              // ASCII letters only
}

TEST(CallArgumentsTest, ArgumentsAreReadOnlyFromAMapAndOnlyWithTheirKind) {
  const EncodableValue args =
      Map({{"config", "{}"},
           {"on", 1},
           {"flag", true},
           {"n", 5},
           {"bytes", EncodableList{65, 256, -1, "x", std::int64_t{0x1FF}}}});
  EXPECT_EQ(ReadStringArgument(args, "config"), "{}");
  EXPECT_EQ(ReadStringArgument(args, "n"), "");
  EXPECT_EQ(ReadStringArgument(args, "missing"), "");
  // A bare text equal to the key is still not a map, so nothing is found.
  EXPECT_EQ(ReadStringArgument(EncodableValue("config"), "config"), "");
  EXPECT_FALSE(ReadBoolArgument(args, "on"));  // an integer 1 is not true
  EXPECT_TRUE(ReadBoolArgument(args, "flag"));
  // Five elements give four bytes: 65 is 0x41, 256 wraps to 0x00, -1 and 0x1FF both end in 0xFF,
  // and "x" is skipped.
  EXPECT_EQ(ReadBytesArgument(args, "bytes"), (bridge::EncodableBytes{0x41, 0x00, 0xFF, 0xFF}));

  const bridge::EncodableBytes raw = {0, 1, 254};
  EXPECT_EQ(ReadBytesArgument(Map({{"bytes", raw}}), "bytes"), raw);
  // A text is neither bytes nor a list, so it is not converted to its characters.
  EXPECT_TRUE(ReadBytesArgument(Map({{"bytes", "AB"}}), "bytes").empty());
  EXPECT_TRUE(ReadBytesArgument(EncodableList{65}, "bytes").empty());
}

TEST(CallArgumentsTest, RefusalsAnswerEachRowInItsOwnWay) {
  const MethodSpec& start = *FindMethodSpec("start");
  CallOutcome o = RejectBadArgument(start, ArgumentProblem::kConfigEmpty);
  EXPECT_EQ(o.kind, OutcomeKind::kError);
  EXPECT_EQ(o.errorCode, "bad_request");
  EXPECT_EQ(o.text, "配置是空的(这是 App 自己的 bug)");
  EXPECT_EQ(o.logLine, "start:配置是空的(这是 App 自己的 bug)");
  o = RejectBadArgument(start, ArgumentProblem::kConfigTooLarge);
  EXPECT_EQ(o.text, "配置太大了,超过 3 MiB(这是 App 自己的 bug)");

  const MethodSpec& enable = *FindMethodSpec("fastModeEnable");
  EXPECT_EQ(RejectBadArgument(enable, ArgumentProblem::kConfigEmpty).text,
            R"({"ok":false,"code":"config_empty"})");
  o = RejectBadArgument(enable, ArgumentProblem::kConfigTooLarge);
  // The refusal is a text outcome here, unlike the error that "start" gives for the same problem.
  EXPECT_EQ(o.kind, OutcomeKind::kText);
  EXPECT_EQ(o.text, R"({"ok":false,"code":"config_too_large"})");
  EXPECT_EQ(o.logLine, "fastModeEnable:配置太大了,超过 3 MiB(这是 App 自己的 bug)");

  EXPECT_EQ(RejectBadArgument(*FindMethodSpec("urltestConfig"), ArgumentProblem::kConfigEmpty).text,
            "{}");

  o = RejectBadArgument(*FindMethodSpec("switchNode"), ArgumentProblem::kBadArgument);
  EXPECT_EQ(o.text, "err:bad_arg");
  EXPECT_EQ(o.logLine, "★参数不合规,没往小助手发:switchNode");
  // A row of another shape gets an empty text, so only the log line tells of the refusal.
  o = RejectBadArgument(*FindMethodSpec("setMode"), ArgumentProblem::kBadArgument);
  EXPECT_EQ(o.kind, OutcomeKind::kText);
  EXPECT_EQ(o.text, "");
  EXPECT_EQ(o.logLine, "★参数不合规,没往小助手发:setMode");
}

}  // namespace
}  // namespace tarnwick::runner
