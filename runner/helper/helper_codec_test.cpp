/*
 * Checks the wire codec from both ends: commands go through BuildHelperRequest and reply lines
 * through ParseHelperReply, and the result codes, exact bytes or decoded fields are compared. The
 * two large tables run one input per row and print the row's name on a mismatch. Where it matters
 * whether an output was written, the string starts with a marker, so a missing or unwanted write
 * shows up. The tests share no state, so they can run in any order.
 */
#include "runner/helper/helper_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::runner {
namespace {

// The command is filled by position (verb, config, arg, proto), so reordering its string fields in
// HelperCommand would shift the values here without a compile error.
struct RequestCase {
  const char* name;
  HelperCommand command;
  int code;
};

TEST(HelperRequest, ValidationTable) {
  // Exactly at the limit of 3145728 bytes; the row that appends one more byte must give code 6.
  const std::string config(kMaxConfigBytes, 'c');
  // Limits are tested on both sides, such as an arg of 4096 and 4097 bytes. The two bad UTF-8
  // samples are an overlong form (C0 AF) and an encoded surrogate (ED A0 80), so a check that only
  // looks at lead and continuation bytes would let them through. The mode is accepted as GLOBAL or
  // direct, while the verb Start is refused for its capital.
  const RequestCase cases[] = {
      {"empty verb", {"", "", "", 2}, 1},
      {"long verb", {std::string(33, 'a'), "", "", 2}, 2},
      {"capital Start", {"Start", "{}", "", 2}, 3},
      {"proto 1", {"status", "", "", 1}, 4},
      {"start blank config", {"start", " \t\r\n\v\f", "", 2}, 5},
      {"start config 3 MiB", {"start", config, "", 2}, 0},
      {"start config 3 MiB + 1", {"start", config + "c", "", 2}, 6},
      {"start config bad utf8", {"start", "{\xC0\xAF}", "", 2}, 7},
      {"stop with a blank config", {"stop", " ", "", 2}, 8},
      {"switchNode without arg", {"switchNode", "", "", 2}, 9},
      {"status with arg", {"status", "", "x", 2}, 13},
      {"arg 4096", {"switchNode", "", std::string(4096, 'n'), 2}, 0},
      {"arg 4097", {"switchNode", "", std::string(4097, 'n'), 2}, 10},
      {"arg bad utf8", {"switchNode", "", "\xED\xA0\x80", 2}, 11},
      {"arg with tab", {"switchNode", "", "a\tb", 2}, 12},
      {"arg with DEL", {"switchNode", "", "a\x7F", 2}, 12},
      {"setMode GLOBAL", {"setMode", "", "GLOBAL", 2}, 0},
      {"setMode direct", {"setMode", "", "direct", 2}, 0},
      {"setMode other", {"setMode", "", "smart", 2}, 14},
      {"exitIP", {"exitIP", "", "", 2}, 0},
  };
  for (const RequestCase& c : cases) {
    std::string error = "stale";
    // A null line asks for validation only, so code 15, the length of the encoded line, cannot
    // come up in this table.
    EXPECT_EQ(BuildHelperRequest(c.command, nullptr, &error), c.code) << c.name;
    if (c.code == 0) {
      EXPECT_EQ(error, "") << c.name;
    } else {
      EXPECT_FALSE(error.empty()) << c.name;
    }
  }
}

TEST(HelperRequest, ErrorTexts) {
  std::string error;
  BuildHelperRequest({"", "", "", 2}, nullptr, &error);
  EXPECT_EQ(error, "没填指令名");
  BuildHelperRequest({"setMode", "", "x", 2}, nullptr, &error);
  EXPECT_EQ(error, "模式只能是 rule / global / direct");
  // A protocol number above kHelperProtocol is refused just like the lower one in the table.
  BuildHelperRequest({"start", "{", "", 3}, nullptr, &error);
  EXPECT_EQ(error, "协议版本号填错了");
}

TEST(HelperRequest, Encoding) {
  std::string line;
  ASSERT_EQ(BuildHelperRequest({"status", "", "", 2}, &line, nullptr), 0);
  EXPECT_EQ(line, "{\"cmd\":\"status\",\"proto\":2}\n");
  // The object takes 26 bytes and the LF one more. Empty config and arg are left out rather than
  // sent as empty strings.
  EXPECT_EQ(line.size(), 27u);

  // The mode is matched without regard to case but sent as given, not lowered.
  ASSERT_EQ(BuildHelperRequest({"setMode", "", "GLOBAL", 2}, &line, nullptr), 0);
  EXPECT_EQ(line, "{\"cmd\":\"setMode\",\"arg\":\"GLOBAL\",\"proto\":2}\n");

  ASSERT_EQ(BuildHelperRequest({"exitIP", "", "", 2}, &line, nullptr), 0);
  EXPECT_EQ(line, "{\"cmd\":\"exitIP\",\"proto\":2}\n");

  ASSERT_EQ(BuildHelperRequest({"start", "a\"b\\c\nd\x01/\xE4\xB8\xAD\x7F", "", 2}, &line, nullptr),
            0);
  EXPECT_EQ(
      line,
      "{\"cmd\":\"start\",\"config\":\"a\\\"b\\\\c\\nd\\u0001/\xE4\xB8\xAD\x7F\",\"proto\":2}\n");
}

TEST(HelperRequest, EscapedLineOverFourMiBIsRefused) {
  // A config within 3 MiB whose escapes take the line past 4 MiB.
  std::string line = "stale";
  std::string error;
  // Each quote becomes two bytes, so 3145728 of them encode to 6291456, past the 4194304 allowed
  // for a line although the config itself is within its limit.
  const HelperCommand command{"start", std::string(kMaxConfigBytes, '"'), "", 2};
  EXPECT_EQ(BuildHelperRequest(command, &line, &error), 15);
  // A refused request empties the line, so a caller cannot send a stale one.
  EXPECT_EQ(line, "");
  EXPECT_EQ(error, "整条报文超过 4 MiB");
  EXPECT_EQ(BuildHelperRequest(command, nullptr, nullptr), 0);  // only a line can be too long
}

TEST(EscapeJsonString, ControlBytesAndPassThrough) {
  std::string out;
  EscapeJsonString(std::string("\b\t\n\f\r\"\\\x1f/\x80", 10), &out);
  EXPECT_EQ(out, "\"\\b\\t\\n\\f\\r\\\"\\\\\\u001f/\x80\"");
  out.clear();
  AppendDecimal(-42, &out);
  EXPECT_EQ(out, "-42");
}

struct ParseCase {
  const char* name;
  std::string line;
  int code;
};

TEST(HelperReplyParse, AcceptAndRejectTable) {
  // The depth is counted from the skipped value itself: 32 brackets inside the reply object pass
  // and 33 give code 6.
  const std::string nested32 = std::string(32, '[') + std::string(32, ']');
  const std::string nested33 = std::string(33, '[') + std::string(33, ']');
  // Code 5 marks a value of the wrong type and code 3 broken syntax, but a misspelt literal gives
  // 3 in a listed field (nul) and 5 in a skipped one (tru). proto must be a plain integer within
  // int32_t: -2147483648 passes, 2147483648 does not. lastExit tolerates an object where data
  // refuses one.
  const ParseCase cases[] = {
      {"empty object", "{}", 0},
      {"blanks only", " \t\v\f\r ", 1},
      {"empty line", "", 1},
      {"array", "[1]", 4},
      {"bare string", "\"ok\"", 4},
      {"null", "null", 4},
      {"trailing byte", "{} x", 7},
      {"trailing comma", "{\"ok\":true,}", 3},
      {"ok as number", "{\"ok\":1}", 5},
      {"ok as string", "{\"ok\":\"true\"}", 5},
      {"ok misspelt null", "{\"ok\":nul}", 3},
      {"proto as string", "{\"proto\":\"2\"}", 5},
      {"proto 2.0", "{\"proto\":2.0}", 5},
      {"proto 2e0", "{\"proto\":2e0}", 5},
      {"proto 2^32", "{\"proto\":4294967296}", 5},
      {"proto 2^31", "{\"proto\":2147483648}", 5},
      {"proto minimum", "{\"proto\":-2147483648}", 0},
      {"proto without digit", "{\"proto\":-}", 5},
      {"data as object", "{\"data\":{}}", 5},
      {"data as number", "{\"data\":5}", 5},
      {"status misspelt null", "{\"status\":nulL}", 3},
      {"lastExit as object", "{\"lastExit\":{\"a\":[1]}}", 0},
      {"unlisted mixed", "{\"x\":[1,-2.5e+3,{\"a\":null},true,false,\"s\",[]],\"y\":{}}", 0},
      {"unlisted 32 nested", "{\"x\":" + nested32 + "}", 0},
      {"unlisted 33 nested", "{\"x\":" + nested33 + "}", 6},
      {"unlisted bad literal", "{\"x\":tru}", 5},
      {"unlisted bad byte", "{\"x\":@}", 3},
      {"escape x", "{\"error\":\"a\\xb\"}", 3},
      {"raw tab in string", "{\"error\":\"a\tb\"}", 3},
      {"unterminated string", "{\"error\":\"ab", 3},
      {"missing colon", "{\"ok\" true}", 3},
      {"missing separator", "{\"ok\":true \"proto\":2}", 3},
      {"unclosed object", "{\"ok\":true", 3},
      {"bad hex", "{\"error\":\"\\u12G4\"}", 3},
      {"high surrogate then bad hex", "{\"error\":\"\\uD83D\\u12G4\"}", 3},
  };
  for (const ParseCase& c : cases) {
    HelperReply reply;
    // Must survive each rejected line, since a failed parse may not leave a half-filled reply.
    reply.error = "untouched";
    std::string error = "stale";
    const int code = ParseHelperReply(c.line, &reply, &error);
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(error, code == 0 ? "" : std::string(ReplyErrorName(code))) << c.name;
    if (code != 0) {
      EXPECT_EQ(reply.error, "untouched") << c.name;
    }
  }
}

TEST(HelperReplyParse, OverEightMiBIsRefusedFirst) {
  // A line of blanks alone would give code 1, so getting 2 proves that the size is checked before
  // the content.
  const std::string line(kMaxReplyLineBytes + 1, ' ');
  EXPECT_EQ(ParseHelperReply(line, nullptr, nullptr), 2);
}

TEST(HelperReplyParse, Fields) {
  HelperReply r;
  // Blanks are allowed around tokens and at both ends, and +002 reads as 2.
  ASSERT_EQ(
      ParseHelperReply(
          "  {\"ok\" : true , \"status\":\"running\",\"data\":\"1,2\",\"error\":\"e\",\"code\":"
          "\"busy\",\"proto\":+002,\"helper\":\"5\",\"lastExit\":\"core_crashed\","
          "\"lastExitMsg\":\"m\\\"q\"}\t\r\n",
          &r, nullptr),
      0);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, "running");
  EXPECT_EQ(r.data, "1,2");
  EXPECT_EQ(r.error, "e");
  EXPECT_EQ(r.code, "busy");
  EXPECT_EQ(r.proto, 2);
  EXPECT_EQ(r.helper, "5");
  EXPECT_EQ(r.lastExit, "core_crashed");
  EXPECT_EQ(r.lastExitMsg, "m\"q");

  ASSERT_EQ(ParseHelperReply("{}", &r, nullptr), 0);
  EXPECT_EQ(r, HelperReply{});  // replaced as a whole
}

TEST(HelperReplyParse, DuplicatesAndNull) {
  HelperReply r;
  // A null after a value keeps that value, and a null alone leaves the default, here false for ok.
  ASSERT_EQ(ParseHelperReply("{\"status\":\"running\",\"status\":null,\"ok\":null}", &r, nullptr),
            0);
  EXPECT_EQ(r.status, "running");
  EXPECT_FALSE(r.ok);
  // A later string replaces an earlier one, but a later lastExit of another type is skipped and x
  // stays.
  ASSERT_EQ(ParseHelperReply("{\"status\":\"a\",\"status\":\"b\",\"lastExit\":\"x\","
                             "\"lastExit\":5}",
                             &r, nullptr),
            0);
  EXPECT_EQ(r.status, "b");
  EXPECT_EQ(r.lastExit, "x");
}

TEST(HelperReplyParse, UnicodeEscapes) {
  HelperReply r;
  ASSERT_EQ(ParseHelperReply("{\"error\":\"\\ud83d\\uDE00|\\uD83D|\\uDE00|\\uD83D\\u0041|\\u4e2d"
                             "\\/\\b\\f\\n\\r\\t\"}",
                             &r, nullptr),
            0);
  // The literal is split before A because the hex escape ahead of it would otherwise take the A as
  // another digit.
  EXPECT_EQ(r.error,
            "\xF0\x9F\x98\x80|\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD"
            "A|\xE4\xB8\xAD/\b\f\n\r\t");
  ASSERT_EQ(ParseHelperReply("{\"data\":\"\xFF\xFE raw\"}", &r, nullptr), 0);
  EXPECT_EQ(r.data, "\xFF\xFE raw");  // bytes from 0x80 are copied untested
}

TEST(HelperErrorTable, Rows) {
  EXPECT_TRUE(ClassifyHelperError("bad_request").appBug);
  EXPECT_TRUE(ClassifyHelperError("too_large").appBug);
  EXPECT_TRUE(ClassifyHelperError("proto_mismatch").versionMismatch);
  EXPECT_TRUE(ClassifyHelperError("busy").retryLater);
  EXPECT_TRUE(ClassifyHelperError("canceled").silent);
  EXPECT_TRUE(ClassifyHelperError("not_running").silent);
  EXPECT_EQ(ClassifyHelperError("not_running").userText, "");

  const HelperErrorInfo internal = ClassifyHelperError("internal");
  // Both are set here: the helper's text is wanted and a fixed user text exists as well.
  EXPECT_TRUE(internal.useHelperText);
  EXPECT_EQ(internal.userText, "小助手内部出错了,请把日志回传给我们");

  const HelperErrorInfo conflict = ClassifyHelperError("tun_address_conflict");
  EXPECT_FALSE(conflict.useHelperText || conflict.retryLater || conflict.silent);
  EXPECT_EQ(conflict.userText, "虚拟网卡的地址被别的 VPN 占着,请先断开其它 VPN 再连");

  // Unlisted codes, including a listed one in capitals, fall back to the helper's own text with no
  // fixed text.
  for (const char* other : {"", "BUSY", "something_new"}) {
    const HelperErrorInfo i = ClassifyHelperError(other);
    EXPECT_TRUE(i.useHelperText) << other;
    EXPECT_EQ(i.userText, "") << other;
  }
  // 9 lies outside the parser's codes 1..7 and gets the fallback name.
  EXPECT_EQ(ReplyErrorName(9), "未知的解码错误");
}

}  // namespace
}  // namespace tarnwick::runner
