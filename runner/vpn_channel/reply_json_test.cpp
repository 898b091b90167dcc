/*
 * Pins the exact bytes of the JSON replies and the way ShapeLocalReply() turns a local job's
 * result into the channel's answer. The first three tests compare whole strings, so key order,
 * blanks and hex case all count. The last one finds methods by name in the method table and checks
 * the outcome's fields, including what is answered when a job fails or gives no usable text.
 */
#include "runner/vpn_channel/reply_json.h"

#include <gtest/gtest.h>

#include "runner/vpn_channel/local_method.h"

namespace tarnwick::runner {
namespace {

TEST(ReplyJsonTest, QuotingEscapesOnlyQuoteBackslashAndControls) {
  EXPECT_EQ(QuoteJsonText(""), "\"\"");
  EXPECT_EQ(QuoteJsonText("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(QuoteJsonText("\n\t\x1F"), R"("\u000a\u0009\u001f")");
  // The length is passed because a plain C string would end at the zero byte.
  EXPECT_EQ(QuoteJsonText(std::string("\0", 1)), R"("\u0000")");
  // 0x7F and the lone byte 0xFF stay as they are, since only bytes below 0x20 count as controls.
  EXPECT_EQ(QuoteJsonText("\x7F/中\xFF"), "\"\x7F/中\xFF\"");
}

TEST(ReplyJsonTest, FastModeTextsCarryOnlyTheKeysThatApply) {
  EXPECT_EQ(FastModeResultJson({true, "ok", "step=commit", 36800}),
            R"({"ok":true,"code":"ok","detail":"step=commit","port":36800})");
  EXPECT_EQ(FastModeResultJson({false, "no_free_port", "", 0}),
            R"({"ok":false,"code":"no_free_port","detail":""})");
  // A port of -5 leaves the key out just as 0 does.
  EXPECT_EQ(FastModeResultJson({false, "x", "a\"b", -5}),
            R"({"ok":false,"code":"x","detail":"a\"b"})");

  // While running, the exit kind stays out even though "crashed" is an accepted word.
  EXPECT_EQ(FastModeStatusJson({true, 36800, true, "crashed"}),
            R"({"running":true,"port":36800,"proxyIsOurs":true})");
  EXPECT_EQ(FastModeStatusJson({false, -1, false, "killed"}),
            R"({"running":false,"port":0,"proxyIsOurs":false,"exitKind":"killed"})");
  EXPECT_EQ(FastModeStatusJson({false, 0, false, "asked"}),
            R"({"running":false,"port":0,"proxyIsOurs":false,"exitKind":"asked"})");
  // The comparison is case-sensitive, so the capital letter is enough to leave the key out.
  EXPECT_EQ(FastModeStatusJson({false, 0, false, "Crashed"}),
            R"({"running":false,"port":0,"proxyIsOurs":false})");
}

TEST(ReplyJsonTest, ConflictLinesBecomeAnArray) {
  EXPECT_EQ(ConflictsJson({}), "[]");
  EXPECT_EQ(ConflictsJson({"process:clash", "verdict:\"x\""}),
            R"(["process:clash","verdict:\"x\""])");
}

TEST(ReplyJsonTest, LocalResultsAreShapedIntoTheirValues) {
  // The looked-up spec is dereferenced directly, so each name passed in has to be in the method
  // table.
  const auto shape = [](const char* method, bool ok, std::string text = {}) {
    LocalResult r;
    r.ok = ok;
    r.text = std::move(text);
    return ShapeLocalReply(*FindMethodSpec(method), r);
  };
  LocalResult version;
  version.ok = true;
  version.name = "1.0.4";
  version.code = 6;
  CallOutcome o = ShapeLocalReply(*FindMethodSpec("appVersion"), version);
  EXPECT_EQ(o.kind, OutcomeKind::kVersion);
  EXPECT_EQ(o.name, "1.0.4");
  EXPECT_EQ(o.code, 6);
  EXPECT_TRUE(shape("stopMonitors", true).flag);
  // A failed job answers with an empty text, whatever text it left behind.
  EXPECT_EQ(shape("rulesetDir", false, "/ignored").text, "");
  EXPECT_EQ(shape("rulesetDir", true, "/d").text, "/d");
  EXPECT_FALSE(shape("writeRuleSet", false).flag);
  EXPECT_EQ(shape("writeRuleSet", true).kind, OutcomeKind::kBool);
  EXPECT_EQ(shape("fastModeStatus", true, " {\"running\":false} ").text, "{\"running\":false}");
  // Text without outer braces becomes an empty object, whereas the blanks round a real object are
  // merely trimmed.
  EXPECT_EQ(shape("fastModeEnable", true, "not json").text, "{}");
  EXPECT_EQ(shape("urltestConfig", true, "").text, "{}");
  EXPECT_EQ(shape("detectNetworkConflicts", true, "").text, "[]");
  EXPECT_EQ(shape("lastExit", true, "").text, "{}");
  EXPECT_EQ(shape("neLog", true, "report").text, "report");

  // This method belongs to the pipe route, so shaping it as a local result gives null and a log
  // line that names the mix-up.
  o = shape("stats", true, "1,2");
  EXPECT_EQ(o.kind, OutcomeKind::kNull);
  EXPECT_EQ(o.logLine, "★stats 走错了成形通道(它要走管道,它这一格写的是 kStats),这是 bug");
}

}  // namespace
}  // namespace tarnwick::runner
