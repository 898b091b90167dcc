/*
 * Pins down the launch plan, the quoting, the stop event names, the environment filter and the
 * reading of the core's exit, using plain values without starting a process. Expected strings are
 * complete, so argument order, refusal codes and the order of environment entries are all part of
 * the contract. The limits are tested from both sides where an off-by-one would matter, as with
 * names of 193 and 194 characters.
 */
#include "runner/fastmode/core_launch.h"

#include <gtest/gtest.h>

namespace tarnwick::runner {
namespace {

TEST(CoreLaunchTest, PlanWithAndWithoutStopEvent) {
  // Blanks around the folder are trimmed, its final slash is not doubled in exePath, and workDir
  // keeps it. The empty name selects the built-in one. Only the path with a space is quoted, and
  // only in commandLine; args holds it raw.
  CoreLaunchPlan plan =
      BuildCoreLaunch({" /opt/tw/ ", "", "/home/u/fast mode/config.json", 36800, ""});
  ASSERT_TRUE(plan.ok) << plan.error;
  EXPECT_EQ(plan.exePath, "/opt/tw/kavo-core");
  EXPECT_EQ(plan.workDir, "/opt/tw/");
  EXPECT_EQ(plan.args, (std::vector<std::string>{"-c", "/home/u/fast mode/config.json"}));
  EXPECT_TRUE(plan.extraEnv.empty());
  EXPECT_EQ(plan.commandLine, "/opt/tw/kavo-core -c \"/home/u/fast mode/config.json\"");

  plan = BuildCoreLaunch({"/opt/tw", "", "/c.json", 1, "Tarnwick-fast-core-stop"});
  ASSERT_TRUE(plan.ok);
  EXPECT_EQ(plan.args, (std::vector<std::string>{"-c", "/c.json", "-stop-event",
                                                 "Global\\Tarnwick-fast-core-stop"}));
  EXPECT_EQ(plan.extraEnv,
            std::vector<std::string>{"TORU_STOP_EVENT=Global\\Tarnwick-fast-core-stop"});
  EXPECT_EQ(plan.stopEventName, "Global\\Tarnwick-fast-core-stop");
}

TEST(CoreLaunchTest, PlanRefusals) {
  // Input of blanks or a tab counts as missing because trimming comes first. Both kinds of slash
  // are refused in the name on every platform, and the last row shows a stop-name code passed on
  // unchanged.
  const std::pair<CoreLaunchInput, std::string> cases[] = {
      {{" ", "", "/c", 1, ""}, "launch_no_exe_dir"},
      {{"/d", "sub/core", "/c", 1, ""}, "launch_bad_exe_name"},
      {{"/d", "sub\\core", "/c", 1, ""}, "launch_bad_exe_name"},
      {{"/d", "", "\t", 1, ""}, "launch_no_config"},
      {{"/d", "", "/c", 0, ""}, "launch_bad_port"},
      {{"/d", "", "/c", 65536, ""}, "launch_bad_port"},
      {{"/d", "", "/c", 1, "Local\\x"}, "stop_name_local_ns"},
  };
  for (const auto& [input, code] : cases) {
    const CoreLaunchPlan plan = BuildCoreLaunch(input);
    EXPECT_FALSE(plan.ok) << code;
    EXPECT_EQ(plan.error, code);
  }
}

TEST(CoreLaunchTest, QuotesLikeWindows) {
  EXPECT_EQ(QuoteCommandArg("plain\\path"), "plain\\path");
  EXPECT_EQ(QuoteCommandArg(""), "\"\"");
  EXPECT_EQ(QuoteCommandArg("a b"), "\"a b\"");
  // The final backslash is doubled so that it does not escape the closing quote.
  EXPECT_EQ(QuoteCommandArg("C:\\My Dir\\"), "\"C:\\My Dir\\\\\"");
  // The first and last inner quotes have no backslash before them and get one. The middle one
  // follows a single backslash, so 1*2+1 makes three.
  EXPECT_EQ(QuoteCommandArg("say \"hi\\\"\""), "\"say \\\"hi\\\\\\\"\\\"\"");
  // Backslashes not followed by a quote stay as they are, even in an argument that needs quotes.
  EXPECT_EQ(QuoteCommandArg("a\\\\b c"), "\"a\\\\b c\"");
  EXPECT_EQ(QuoteCommandArg("tab\there"), "\"tab\there\"");
}

TEST(CoreLaunchTest, StopEventNames) {
  EXPECT_EQ(StopEventBaseName("Tarnwick"), "Tarnwick-fast-core-stop");
  EXPECT_EQ(StopEventBaseName("bad/id"), "");
  const std::pair<std::string, std::string> refusals[] = {
      {" \r\n", "stop_name_empty"},
      {"Local\\x", "stop_name_local_ns"},
      {"Global\\", "stop_name_only_prefix"},
      {"Global\\a\\b", "stop_name_extra_backslash"},
      {"a\x7f", "stop_name_control_char"},
      {"a\x01z", "stop_name_control_char"},
      {std::string(194, 'n'), "stop_name_too_long"},
  };
  for (const auto& [name, code] : refusals) {
    std::string error;
    EXPECT_FALSE(ValidateStopEventName(name, nullptr, &error)) << code;
    EXPECT_EQ(error, code);
  }
  std::string normalised;
  ASSERT_TRUE(ValidateStopEventName(" plain ", &normalised, nullptr));
  EXPECT_EQ(normalised, "Global\\plain");
  ASSERT_TRUE(ValidateStopEventName("Global\\x", &normalised, nullptr));
  EXPECT_EQ(normalised, "Global\\x");
  ASSERT_TRUE(ValidateStopEventName(std::string(193, 'n'), &normalised, nullptr));
  EXPECT_EQ(normalised.size(), 200u);
  // "global\" is not the prefix: the whole text is the name, backslash and all.
  EXPECT_FALSE(ValidateStopEventName("global\\x", nullptr, nullptr));
}

TEST(CoreLaunchTest, EnvironmentWithoutReservedVariables) {
  // Names are matched in any case, but the underscore belongs to the prefix, so TORU and KAVOX
  // stay. The inherited stop event must give way to the one passed as extra, which comes last.
  const std::vector<std::string> own = {"PATH=/bin",          "toru_debug=1", "Kavo_Home=/x",
                                        "TORU=keep",          "KAVOX=keep",   "=C:=C:\\",
                                        "TORU_STOP_EVENT=old"};
  EXPECT_EQ(FilterCoreEnvironment(own, {"TORU_STOP_EVENT=Global\\e"}),
            (std::vector<std::string>{"PATH=/bin", "TORU=keep", "KAVOX=keep", "=C:=C:\\",
                                      "TORU_STOP_EVENT=Global\\e"}));
}

TEST(CoreLaunchTest, FailureLinesAndExitKinds) {
  EXPECT_TRUE(TailHasFailureLine("panic: boom"));
  EXPECT_TRUE(TailHasFailureLine("ok\r\nfatal error: x"));
  EXPECT_TRUE(TailHasFailureLine("x 启动失败: y"));
  // The first match is glued to an x and is skipped; the one after the line feed decides.
  EXPECT_TRUE(TailHasFailureLine("xpanic: no\npanic: yes"));
  EXPECT_FALSE(TailHasFailureLine("xpanic: no"));
  // The space after the colon is part of the prefix.
  EXPECT_FALSE(TailHasFailureLine("panic:no"));

  EXPECT_EQ(CoreExitKind(false, 1, ""), CoreExit::kNone);
  EXPECT_EQ(CoreExitKind(true, 259, "panic: x"), CoreExit::kNone);
  EXPECT_EQ(CoreExitKind(true, 1, "serving\n"), CoreExit::kKilled);
  EXPECT_EQ(CoreExitKind(true, 0x40010004u, ""), CoreExit::kKilled);
  // Exit code 1 alone means killed, as two lines above; the failure line turns it into a crash.
  EXPECT_EQ(CoreExitKind(true, 1, "a\npanic: b"), CoreExit::kCrashed);
  EXPECT_EQ(CoreExitKind(true, 0, ""), CoreExit::kCrashed);
  EXPECT_EQ(CoreExitKind(true, 2, ""), CoreExit::kCrashed);
}

}  // namespace
}  // namespace tarnwick::runner
