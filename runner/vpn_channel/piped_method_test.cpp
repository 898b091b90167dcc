/*
 * Pins the exact texts and flags that pipe replies turn into. Shape looks up the real table row
 * and passes a hand-made reply to ShapePipedReply, while some tests call a mapping function
 * directly. No channel or transport takes part, so RunPipedMethod and its caches are not exercised
 * here. Texts that belong to ClassifyHelperError are mostly fetched from it, but those written in
 * the mapping functions are repeated word for word and have to be changed in both places.
 */
#include "runner/vpn_channel/piped_method.h"

#include <gtest/gtest.h>

namespace tarnwick::runner {
namespace {

// Fields not passed stay empty, which is itself a tested input: Reply(false) is a refusal without
// code or reason.
HelperReply Reply(bool ok, std::string data = {}, std::string code = {}, std::string error = {}) {
  HelperReply r;
  r.ok = ok;
  r.data = std::move(data);
  r.code = std::move(code);
  r.error = std::move(error);
  return r;
}

// The default helper version "5" is above the minimum of 3, so a row that does not name a version
// is not turned away because of it.
HelperReply Status(bool ok, std::string status, std::string helper = "5", std::string lastExit = {},
                   std::string lastExitMsg = {}) {
  HelperReply r = Reply(ok);
  r.status = std::move(status);
  r.helper = std::move(helper);
  r.lastExit = std::move(lastExit);
  r.lastExitMsg = std::move(lastExitMsg);
  return r;
}

// The lookup result is dereferenced unchecked, so `method` must be the exact name of a table row.
CallOutcome Shape(const char* method, int32_t reach, const HelperReply& reply,
                  const std::string& verdictCode = {}, const std::string& verdictMessage = {}) {
  return ShapePipedReply(*FindMethodSpec(method), reach, reply, verdictCode, verdictMessage);
}

// One "status" reply yields two results, the word and the last-exit text, and each row checks both
// because they follow different conditions.
TEST(PipedMethodTest, StatusWordAndLastExitFollowTheHelper) {
  struct Case {
    int32_t reach;
    HelperReply reply;
    std::optional<std::string> word;
    std::string lastExit;
  };
  // The rows at reach 1 and 2 carry a "running" reply to show that reach wins over the content.
  // Among the "stopped" rows, "3" is the lowest version accepted, while "2", "12a", "1234567" and
  // the empty text each fail a different part of the version test. The last row has ok false,
  // which withholds the crash but not the word.
  const Case cases[] = {
      {3, {}, "disconnected", "{}"},
      {1, Status(true, "running"), std::nullopt, "{}"},
      {2, Status(true, "running"), std::nullopt, "{}"},
      {0, Status(false, "running"), "connected", "{}"},  // ok is not consulted for the word
      {0, Status(true, "starting"), "connecting", "{}"},
      {0, Status(true, "stopping"), "disconnecting", "{}"},
      {0, Status(true, "paused"), std::nullopt, "{}"},
      {0, Status(true, ""), std::nullopt, "{}"},
      {0, Status(true, "stopped", "5", "core_crashed", "exit \"2\"\n"), "disconnected",
       R"({"crashed":true,"code":"core_crashed","detail":"exit \"2\"\u000a"})"},
      {0, Status(true, "stopped", "3"), "disconnected", R"({"crashed":false})"},
      {0, Status(true, "stopped", "2", "core_crashed"), "disconnected", "{}"},
      {0, Status(true, "stopped", "12a", "core_crashed"), "disconnected", "{}"},
      {0, Status(true, "stopped", "1234567", "core_crashed"), "disconnected", "{}"},
      {0, Status(true, "stopped", ""), "disconnected", "{}"},
      {0, Status(false, "stopped", "5", "core_crashed"), "disconnected", "{}"},
  };
  for (const Case& c : cases) {
    // Names the failing row by status, version and reach, since the loop shares its expectations.
    SCOPED_TRACE(c.reply.status + "/" + c.reply.helper + "/" + std::to_string(c.reach));
    const CallOutcome o = Shape("status", c.reach, c.reply);
    if (c.word) {
      EXPECT_EQ(o.kind, OutcomeKind::kText);
      EXPECT_EQ(o.text, *c.word);
    } else {
      EXPECT_EQ(o.kind, OutcomeKind::kNull);
    }
    // Expected even where the text is "{}", because that value has to replace an older one in the
    // cache.
    EXPECT_TRUE(o.hasLastExit);
    EXPECT_EQ(o.lastExitJson, c.lastExit);
  }
}

// "not_running" and "canceled" count as stopped although the helper refused, while "busy" does
// not.
TEST(PipedMethodTest, StopCountsNothingLeftRunningAsDone) {
  EXPECT_TRUE(Shape("stop", 0, Reply(true)).flag);
  EXPECT_TRUE(Shape("stop", 0, Reply(false, "", "not_running")).flag);
  EXPECT_TRUE(Shape("stop", 0, Reply(false, "", "canceled")).flag);
  EXPECT_FALSE(Shape("stop", 0, Reply(false, "", "busy")).flag);
  EXPECT_TRUE(Shape("stop", 3, {}).flag);
  // The reply says ok on purpose: at reach 1 and 2 it must be ignored.
  EXPECT_FALSE(Shape("stop", 1, Reply(true)).flag);
  EXPECT_FALSE(Shape("stop", 2, Reply(true)).flag);
  EXPECT_EQ(Shape("stop", 0, Reply(true)).kind, OutcomeKind::kBool);
}

TEST(PipedMethodTest, TrafficAndLatencyTextsAreValidatedNotTrusted) {
  // Blanks around each number are trimmed and the pair is joined again without them.
  EXPECT_EQ(StatsReplyText(0, Reply(true, " 12 , 34 ")), "12,34");
  EXPECT_EQ(StatsReplyText(0, Reply(false, "5,6")), "5,6");
  // The inputs fail at different steps: "12" and the empty text have no comma, "," and "1," leave
  // an empty half, "1,2,3" leaves "2,3" as the second half, and the rest hold a sign or a letter.
  for (const char* bad : {"-1,2", "1,-2", "12", "1,2,3", "", ",", "1,", "a,1"}) {
    EXPECT_EQ(StatsReplyText(0, Reply(true, bad)), "0,0") << bad;
  }
  EXPECT_EQ(StatsReplyText(1, Reply(true, "1,2")), "0,0");

  EXPECT_EQ(DelaysReplyText(0, Reply(true, " {\"a\":12} \n")), "{\"a\":12}");
  // Valid JSON is not enough: an array is replaced by "{}", just as the broken "{" is.
  EXPECT_EQ(DelaysReplyText(0, Reply(true, "[1,2]")), "{}");
  EXPECT_EQ(DelaysReplyText(0, Reply(true, "{")), "{}");
  EXPECT_EQ(DelaysReplyText(2, Reply(true, "{}")), "{}");
}

TEST(PipedMethodTest, SwitchNodeAnswersTextsThatSayWhatHappened) {
  EXPECT_EQ(SwitchNodeReplyText(0, Reply(true, "香港 01")), "香港 01");
  EXPECT_EQ(SwitchNodeReplyText(0, Reply(true, "")), "fail");
  // The data "x" must not show up: on a refusal only the code is reported.
  EXPECT_EQ(SwitchNodeReplyText(0, Reply(false, "x", "busy")), "err:busy");
  EXPECT_EQ(SwitchNodeReplyText(0, Reply(false)), "err:unknown");
  EXPECT_EQ(SwitchNodeReplyText(1, {}), "err:小助手没答上话");
  EXPECT_EQ(SwitchNodeReplyText(2, {}), "err:管道对面的身份校验没过");
  EXPECT_EQ(SwitchNodeReplyText(3, {}), "err:小助手没在跑");
}

// Uses both fire-and-forget rows, "setMode" and "urltest", to show that the method name leads the
// line.
TEST(PipedMethodTest, FireAndForgetLogsRefusalsUnlessTheyAreExpected) {
  // "canceled" is a silent code, so nothing is logged, yet the data still reaches the application.
  CallOutcome o = Shape("setMode", 0, Reply(false, "kept", "canceled"));
  EXPECT_EQ(o.text, "kept");
  EXPECT_EQ(o.logLine, "");
  o = Shape("setMode", 0, Reply(false, "", "busy"));
  EXPECT_EQ(o.logLine, "setMode 失败[可以过几秒重试](busy):" +
                           std::string(ClassifyHelperError("busy").userText));
  // The error "E" is missing from the expected line, because this code is explained by our own
  // text and not by the helper's.
  o = Shape("urltest", 0, Reply(false, "", "bad_request", "E"));
  EXPECT_EQ(o.logLine, "urltest 失败[这是 App 自己的 bug](bad_request):" +
                           std::string(ClassifyHelperError("bad_request").userText));
  o = Shape("urltest", 0, Reply(false, "", "unknown_cmd"));
  // Compares only the beginning, up to the colon, and leaves the explanation after it open.
  EXPECT_TRUE(o.logLine.starts_with("urltest 失败[版本对不上,走升级判定,★不是重装](unknown_cmd):"));
  // This code uses the helper's own words and belongs to none of the tagged classes, so no bracket
  // follows the method name.
  o = Shape("setMode", 0, Reply(false, "", "core_refused", "no such mode"));
  EXPECT_EQ(o.logLine, "setMode 失败(core_refused):no such mode");
  // Data that came with a failed identity check is dropped, and the line names neither code nor
  // reason.
  o = Shape("setMode", 2, Reply(true, "data"));
  EXPECT_EQ(o.kind, OutcomeKind::kText);
  EXPECT_EQ(o.text, "");
  EXPECT_EQ(o.logLine, "setMode:没问到小助手");
  EXPECT_EQ(Shape("urltest", 0, Reply(true, "")).logLine, "");
}

TEST(PipedMethodTest, StartSuccessCarriesTheWarningsAndFailureAnError) {
  CallOutcome o = Shape("start", 0, Reply(true, "dns: fake-ip ignored"));
  EXPECT_EQ(o.kind, OutcomeKind::kBool);
  EXPECT_TRUE(o.flag);
  EXPECT_TRUE(o.hasWarnings);
  EXPECT_EQ(o.warnings, "dns: fake-ip ignored");
  EXPECT_EQ(o.logLine, "小助手对这份配置的告警:dns: fake-ip ignored");
  o = Shape("start", 0, Reply(true));
  EXPECT_TRUE(o.hasWarnings);  // an empty warning text replaces an older one too
  EXPECT_EQ(o.logLine, "");

  struct Case {
    int32_t reach;
    HelperReply reply;
    std::string verdictCode, verdictMessage;
    std::string code, message;
  };
  // Held as a std::string so that the first row can append the detail to it.
  const std::string conflictText(ClassifyHelperError("tun_address_conflict").userText);
  // The rows at reach 0 cover the refusals: our text with and without a detail, no code at all,
  // the helper's own text, and a code without any text. The following ones cover the fallback text
  // for each failed reach. The last two show that a verdict replaces the fallback only when code
  // and message are both present.
  const Case cases[] = {
      {0, Reply(false, "", "tun_address_conflict", "E"), "", "", "tun_address_conflict",
       conflictText + "\n\n详细信息:E"},
      {0, Reply(false, "", "tun_address_conflict"), "", "", "tun_address_conflict", conflictText},
      {0, Reply(false), "", "", "start_failed", "内核拒绝启动(没有给出原因)"},
      {0, Reply(false, "", "core_refused", "bad outbound"), "", "", "core_refused", "bad outbound"},
      {0, Reply(false, "", "canceled"), "", "", "canceled", "连接没有成功(小助手没有给出原因)"},
      {0, Reply(false, "", "canceled", "E"), "", "", "canceled", "\n\n详细信息:E"},
      {1,
       {},
       "",
       "",
       "helper_no_answer",
       "后台小助手没有答话(可能正在处理上一次的断开)。请等几秒再点一次连接。"},
      {2,
       {},
       "",
       "",
       "helper_untrusted",
       "占着后台服务通信入口的那个程序,身份核对没通过 —— 它可能不是我们的后台小助手。"
       "为安全起见这次没有连接。请把诊断信息回传给我们。"},
      {3,
       {},
       "",
       "",
       "helper_unreachable",
       "连不上后台小助手(它没有安装,或者没有在运行)。请用 root 身份(sudo)重新运行一次安装程序。"},
      {3, {}, "helper_too_old", "too old", "helper_too_old", "too old"},
      {1,
       {},
       "helper_busy",
       "",
       "helper_no_answer",
       "后台小助手没有答话(可能正在处理上一次的断开)。请等几秒再点一次连接。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    o = Shape("start", c.reach, c.reply, c.verdictCode, c.verdictMessage);
    EXPECT_EQ(o.kind, OutcomeKind::kError);
    EXPECT_EQ(o.errorCode, c.code);
    EXPECT_EQ(o.text, c.message);
    EXPECT_EQ(o.logLine, "连接失败(" + c.code + "):" + c.message);
    // A failed start must not mark warnings as present, or RunPipedMethod would overwrite the
    // cached ones.
    EXPECT_FALSE(o.hasWarnings);
  }
}

TEST(PipedMethodTest, LocalShapeOnAPipeRowIsReportedAsABug) {
  // Works on a copy because the table is constant; only the shape is changed, to one that
  // ShapePipedReply has no case for.
  MethodSpec spec = *FindMethodSpec("status");
  spec.shape = ReplyShape::kLastExit;
  const CallOutcome o = ShapePipedReply(spec, 0, {}, {}, {});
  EXPECT_EQ(o.kind, OutcomeKind::kNull);
  // The line names both the method and the shape found in its row, which is enough to locate the
  // wrong entry in the table.
  EXPECT_EQ(o.logLine, "★status 走错了成形通道(它不走管道,它这一格写的是 kLastExit),这是 bug");
}

}  // namespace
}  // namespace tarnwick::runner
