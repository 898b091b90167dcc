/*
 * Pins the codes, reach numbers and user messages that a helper call ends with. The cases follow
 * the path of a call: the outcome of a round trip, the verdict of the whole call, the version
 * gate, the mapping of a service query into a probe, and the small cache and log predicates.
 * Verdict cases go through the real DecideProbeAction, so a change in its choices shows up here as
 * well. Many messages are compared word for word, so new wording in the verdict code needs the
 * same edit here.
 */
#include "runner/helper/helper_verdict.h"

#include <gtest/gtest.h>

#include "platform/win_error.h"

namespace tarnwick::runner {
namespace {

// Expected at the end of a message, after one space, when "start" finds no service installed or
// when the peer fails the identity check. The same missing service asked about by another verb
// must not carry it.
constexpr const char* kRerunAdvice =
    "请用 root 身份(sudo)重新运行一次安装程序;如果还是这样,请把诊断信息回传给我们。";
// Shared by two failures, an undecodable reply and one that is too large: the user reads the same
// text and just the code tells them apart.
constexpr const char* kUnreadableReply =
    "后台小助手回了一句我们看不懂的话。请等几秒再试一次,并把诊断信息回传给我们。";

TEST(ClassifyTransportOutcome, Stages) {
  struct Case {
    RoundTripStage stage;
    ConnectErrorClass connect;
    IdentityVerdict identity;
    TransportCategory category;
    const char* reason;
    bool notRunning;
  };
  // The connect class decides the reason in the kConnectFailed rows and the identity verdict does
  // so in the kIdentityFailed rows. An OK value in its own stage falls back to a general reason,
  // "pipe_error" or "identity_unknown". Of these rows, kHelperNotRunning alone may set notRunning.
  const Case cases[] = {
      {kRequestTooLarge, kConnectOk, kIdentityOk, kOutcomeRequestTooLarge, "request_too_large",
       false},
      {kConnectFailed, kHelperNotRunning, kIdentityOk, kOutcomeDialFailed, "helper_not_running",
       true},
      {kConnectFailed, kHelperBusy, kIdentityOk, kOutcomeDialFailed, "helper_busy", false},
      {kConnectFailed, kPipeDenied, kIdentityOk, kOutcomeDialFailed, "pipe_denied", false},
      {kConnectFailed, kConnectOk, kIdentityOk, kOutcomeDialFailed, "pipe_error", false},
      {kIdentityFailed, kConnectOk, kIdentityOk, kOutcomeIdentity, "identity_unknown", false},
      {kIdentityFailed, kConnectOk, kServiceConfigUnknown, kOutcomeIdentity,
       "identity_query_failed", false},
      {kIdentityFailed, kConnectOk, kServiceStopped, kOutcomeIdentity, "identity_service_stopped",
       false},
      {kIdentityFailed, kConnectOk, kPidMismatch, kOutcomeIdentity, "identity_pid_mismatch", false},
      {kIdentityFailed, kConnectOk, kNotSystemAccount, kOutcomeIdentity, "identity_account", false},
      {kWriteFailed, kConnectOk, kIdentityOk, kOutcomeIoError, "helper_io", false},
      {kNoReply, kConnectOk, kIdentityOk, kOutcomeIoError, "helper_io", false},
      {kTimedOut, kConnectOk, kIdentityOk, kOutcomeTimeout, "helper_timeout", false},
      {kFirstWriteTooSlow, kConnectOk, kIdentityOk, kOutcomeTimeout, "first_write_too_slow", false},
      {kReplyTooLarge, kConnectOk, kIdentityOk, kOutcomeBadReply, "reply_too_large", false},
      {kReplied, kConnectOk, kIdentityOk, kOutcomeBadReply, "reply_unparsable", false},
  };
  for (const Case& c : cases) {
    // The empty facts mean parsed is false, which is why the kReplied row expects
    // "reply_unparsable".
    const TransportOutcome o = ClassifyTransportOutcome(c.stage, {}, c.connect, c.identity);
    EXPECT_EQ(o.category, c.category) << c.reason;
    EXPECT_EQ(o.reason, c.reason);
    EXPECT_EQ(o.notRunning, c.notRunning) << c.reason;
  }
}

TEST(ClassifyTransportOutcome, DecodedReplies) {
  auto classify = [](bool ok, std::string code, int32_t proto) {
    return ClassifyTransportOutcome(kReplied, {true, ok, std::move(code), proto}, kConnectOk,
                                    kIdentityOk);
  };
  // Protocol 2 is the matching one: 3 blames the app and 1 blames the helper, although both
  // replies say ok. The protocol therefore has to be judged before the ok flag.
  EXPECT_EQ(classify(true, "", 3).reason, "app_too_old");
  EXPECT_EQ(classify(true, "", 1).reason, "helper_too_old");
  EXPECT_EQ(classify(true, "", 1).category, kOutcomeVersionMismatch);
  // Here the protocol matches, yet a helper that doesn't know the command still counts as too old.
  EXPECT_EQ(classify(false, "unknown_cmd", 2).reason, "helper_too_old");
  EXPECT_EQ(classify(true, "", 2).category, kOutcomeOk);
  // The helper itself says nothing is running, so the category stays a helper error while
  // notRunning is set as it is for a missing socket.
  const TransportOutcome notRunning = classify(false, "not_running", 2);
  EXPECT_EQ(notRunning.category, kOutcomeHelperError);
  EXPECT_TRUE(notRunning.notRunning);
  EXPECT_FALSE(classify(false, "busy", 2).notRunning);
}

// Leaves probeValid false, which stands for a dial failure that nobody looked into.
CallVerdictInput DialFailed(ConnectErrorClass c, bool isStart) {
  CallVerdictInput in;
  in.stage = kConnectFailed;
  in.connectClass = c;
  in.isStart = isStart;
  return in;
}

// Starts from a missing socket and adds the decision for the given probe, so the verdict may rely
// on what the service manager said.
CallVerdictInput Probed(const HelperProbe& probe, bool isStart) {
  CallVerdictInput in = DialFailed(kHelperNotRunning, isStart);
  in.probeValid = true;
  in.probe = DecideProbeAction(probe);
  return in;
}

// Sets the service part and the attempt count; the pipe and version fields keep their defaults, as
// when no helper answered.
HelperProbe ServiceProbe(bool installed, int32_t state, bool unknown, int32_t attempts = 0) {
  HelperProbe p;
  p.installed = installed;
  p.serviceState = state;
  p.stateUnknown = unknown;
  p.attempts = attempts;
  return p;
}

TEST(HelperVerdict, NotSentCalls) {
  // Three reasons to fail at once: quitting must win over the encode failure, and both over the
  // dial error.
  CallVerdictInput quitting = DialFailed(kHelperNotRunning, true);
  quitting.notRegistered = true;
  quitting.encodeFailed = true;
  CallVerdict v = HelperVerdictWithAdvice(quitting);
  EXPECT_EQ(v.reach, 1);
  EXPECT_EQ(v.code, "app_quitting");
  EXPECT_EQ(v.message, "App 正在退出,这次指令没有发出去。");

  CallVerdictInput badRequest = DialFailed(kHelperNotRunning, true);
  badRequest.encodeFailed = true;
  v = HelperVerdictWithAdvice(badRequest);
  EXPECT_EQ(v.reach, 1);
  EXPECT_EQ(v.code, "gui_encode_failed");
}

TEST(HelperVerdict, DialFailuresWithoutProbe) {
  CallVerdict v = HelperVerdictWithAdvice(DialFailed(kHelperBusy, false));
  EXPECT_EQ(v.reach, 1);
  EXPECT_EQ(v.code, "helper_busy");
  EXPECT_EQ(v.message,
            "后台小助手正忙(多半在处理上一次的断开)。请等几秒再试;★这时候绝不能去停它或重装它。");

  v = HelperVerdictWithAdvice(DialFailed(kPipeDenied, false));
  EXPECT_EQ(v.reach, 1);
  EXPECT_EQ(v.code, "pipe_denied");

  // A missing socket that nobody probed is no proof the helper is down, for
  // "start" and for "status" alike.
  for (bool isStart : {true, false}) {
    v = HelperVerdictWithAdvice(DialFailed(kHelperNotRunning, isStart));
    EXPECT_EQ(v.reach, 1);
    EXPECT_EQ(v.code, "helper_unprobed");
    EXPECT_EQ(v.message,
              "连不上后台小助手,而且这次没能查清它到底是没装还是停着。先别动它,过几秒再试一次。");
  }
}

TEST(HelperVerdict, ProbedDialFailures) {
  const HelperProbe missing = ServiceProbe(false, 0, false);
  // Reach 3 is the claim that the helper is certainly not running, which a completed probe can
  // support and a bare dial error can't.
  CallVerdict v = HelperVerdictWithAdvice(Probed(missing, true));
  EXPECT_EQ(v.reach, 3);
  EXPECT_EQ(v.code, "helper_not_installed");
  EXPECT_EQ(v.message, std::string("还没装小助手,装一次(需要管理员授权) ") + kRerunAdvice);

  v = HelperVerdictWithAdvice(Probed(missing, false));
  EXPECT_EQ(v.reach, 3);
  EXPECT_EQ(v.message, "还没装小助手,装一次(需要管理员授权)");

  v = HelperVerdictWithAdvice(Probed(ServiceProbe(true, 1, false), false));
  EXPECT_EQ(v.reach, 3);
  EXPECT_EQ(v.code, "helper_service_stopped");
  // The same stopped service that gives "status" reach 3 gives "start" reach 1.
  v = HelperVerdictWithAdvice(Probed(ServiceProbe(true, 1, false), true));
  EXPECT_EQ(v.reach, 1);

  // A paused service (state 7) is still there, so it must not be reported as down.
  v = HelperVerdictWithAdvice(Probed(ServiceProbe(true, 7, false), false));
  EXPECT_EQ(v.reach, 1);
  EXPECT_EQ(v.code, "helper_unhealthy");
  EXPECT_EQ(v.message,
            "小助手服务被暂停了,重启一次"
            "(这一步要先经服务管理器正常停服务,归第 5 步的装机流程管,本版还没做)");
}

TEST(HelperVerdict, UnreadServiceStateIsNeverNotRunning) {
  // Neither the socket nor the service manager answered: "status" and "stop"
  // must report the failure, not a helper that is certainly down.
  for (int32_t attempts : {0, 5}) {
    // The attempt count can change the advice, with 5 ending in "helper_manual_fix" below, but
    // must not lift the reach to 3.
    const CallVerdict v =
        HelperVerdictWithAdvice(Probed(ServiceProbe(false, 0, true, attempts), false));
    EXPECT_EQ(v.reach, 1) << attempts;
  }
  // So is a state the service manager reports but nobody can name.
  EXPECT_EQ(HelperVerdictWithAdvice(Probed(ServiceProbe(true, 0, false), false)).reach, 1);
}

TEST(HelperVerdict, InstallerTalkWithoutRepairIsReplaced) {
  const std::string replacement =
      "既连不上后台小助手,也查不到它的服务状态(多半是 systemctl 没答上话)"
      "。★这时候不要去停它、"
      "也不要动它 —— 它可能正在还原系统路由和 "
      "DNS。请过几秒再试;一直这样就把诊断信息回传给我们。";
  // Counts UTF-8 bytes, not characters, and guards the literal, which is split over several lines,
  // against a lost or doubled piece.
  ASSERT_EQ(replacement.size(), 258u);
  // The service state unreadable after several probes.
  const CallVerdict unread =
      HelperVerdictWithAdvice(Probed(ServiceProbe(false, 0, true, 5), false));
  EXPECT_EQ(unread.code, "helper_manual_fix");
  EXPECT_EQ(unread.message, replacement);

  // A usable older helper whose message points at the installer, for "start"
  // and for any other verb.
  HelperProbe older;
  older.installed = true;
  older.serviceState = 4;
  older.pipeAnswered = true;
  older.versionOk = true;
  // Version 4 is the minimum and 5 the expected one, so this helper is usable but due for an
  // upgrade, which brings the installer into its message.
  older.helperVersion = "4";
  older.proto = 2;
  for (bool isStart : {true, false}) {
    const CallVerdict reached = HelperVerdictWithAdvice(Probed(older, isStart));
    EXPECT_EQ(reached.code, "helper_ok_but_dial_failed");
    EXPECT_EQ(reached.message, replacement);
    EXPECT_FALSE(reached.canRepair);
  }

  // A message without the word keeps its words.
  older.helperVersion = "5";
  EXPECT_EQ(HelperVerdictWithAdvice(Probed(older, true)).message, "小助手在跑,版本也对得上");
}

TEST(HelperVerdict, LaterStages) {
  CallVerdictInput in;
  in.stage = kIdentityFailed;
  in.identityVerdict = kPidMismatch;
  CallVerdict v = HelperVerdictWithAdvice(in);
  // Reach 2 marks a call that connected but stopped at the identity check.
  EXPECT_EQ(v.reach, 2);
  EXPECT_EQ(v.code, "identity_pid_mismatch");
  EXPECT_EQ(v.message,
            std::string("占着后台服务通信入口的那个程序,身份核对没通过 —— 它不是我们的后台小助手。"
                        "为安全起见这次没有连接。 ") +
                kRerunAdvice);

  // A failed query doesn't show that a stranger holds the endpoint, so the advice to run the
  // installer again is left out.
  in.identityVerdict = kServiceConfigUnknown;
  v = HelperVerdictWithAdvice(in);
  EXPECT_EQ(v.code, "identity_query_failed");
  EXPECT_FALSE(v.message.ends_with(kRerunAdvice));

  in = {};
  // The reset also drops the identity verdict; parsed stays false until it is set further down, so
  // this reply counts as unreadable.
  in.stage = kReplied;
  v = HelperVerdictWithAdvice(in);
  EXPECT_EQ(v.reach, 1);
  EXPECT_EQ(v.code, "reply_unparsable");
  EXPECT_EQ(v.message, kUnreadableReply);

  in.stage = kReplyTooLarge;
  v = HelperVerdictWithAdvice(in);
  EXPECT_EQ(v.code, "reply_too_large");
  EXPECT_EQ(v.message, kUnreadableReply);

  in.stage = kTimedOut;
  EXPECT_EQ(HelperVerdictWithAdvice(in).code, "helper_timeout");

  in.stage = kReplied;
  in.parsed = true;
  v = HelperVerdictWithAdvice(in);
  // Reach 0 needs both the kReplied stage and a decoded line, and goes with an empty message.
  EXPECT_EQ(v.reach, 0);
  EXPECT_EQ(v.code, "ok");
  EXPECT_EQ(v.message, "");
}

TEST(HelperVersionGate, FactsAndMessage) {
  HelperReply reply;
  // Version 3 is under the minimum of 4 while protocol 2 matches, so the version text alone has to
  // block the start.
  reply.helper = "3";
  reply.proto = 2;
  const HelperVersionFacts facts = VersionFactsFromReply(true, reply);
  EXPECT_TRUE(facts.reported);
  EXPECT_TRUE(StartBlockedByVersion(facts));
  EXPECT_TRUE(NeedsVersionRecheck(facts));
  // Without an answer the reply's contents are ignored, even though they are filled in here, and
  // the version has to be asked again.
  EXPECT_FALSE(VersionFactsFromReply(false, reply).reported);
  EXPECT_TRUE(NeedsVersionRecheck(VersionFactsFromReply(false, reply)));

  const CodeAndMessage m = BuildHelperTooOldMessage(facts);
  EXPECT_EQ(m.code, "helper_too_old");
  EXPECT_EQ(
      m.message,
      "后台小助手是旧版(它报版本 3、协议 2,这一版至少要版本 4、期望 5):旧版会按上次落盘的模式和线路"
      "压过这次的设置,所以这次没有连接,请先升级后台小助手。");

  reply.helper = "5";
  EXPECT_FALSE(NeedsVersionRecheck(VersionFactsFromReply(true, reply)));
}

TEST(MapServiceQuery, Cases) {
  auto map = [](platform::ServiceStatus s) {
    HelperProbe p;
    MapServiceQuery(s, &p);
    return p;
  };
  // A default status means nobody answered, which must read as unknown and not as missing.
  HelperProbe p = map({});
  EXPECT_TRUE(p.stateUnknown);
  EXPECT_FALSE(p.installed);

  // This error is proof that the service is absent, so installing is right. Access denied below
  // proves nothing, so the probe waits and asks again.
  p = map({true, false, platform::kErrorServiceDoesNotExist, false, 0, 0});
  EXPECT_FALSE(p.installed);
  EXPECT_FALSE(p.stateUnknown);
  EXPECT_EQ(DecideProbeAction(p).action, kInstall);

  p = map({true, false, platform::kErrorAccessDenied, false, 0, 0});
  EXPECT_FALSE(p.installed);
  EXPECT_TRUE(p.stateUnknown);
  EXPECT_EQ(DecideProbeAction(p).action, kWaitAndReprobe);

  p = map({true, true, 0, true, 4, 77});
  EXPECT_TRUE(p.installed);
  EXPECT_EQ(p.serviceState, 4);
  EXPECT_EQ(DescribeServiceState(p), "服务装着、运行中");

  // 12 is no known state and becomes 0, but stateUnknown stays false because the service manager
  // did answer.
  p = map({true, true, 0, true, 12, 0});
  EXPECT_EQ(p.serviceState, 0);
  EXPECT_FALSE(p.stateUnknown);

  // Installed and unknown together: the service was found but its state could not be read.
  p = map({true, true, 0, false, 0, 0});
  EXPECT_TRUE(p.installed);
  EXPECT_TRUE(p.stateUnknown);
  EXPECT_EQ(DescribeServiceState(p), "服务状态问不出来、未知状态");
}

TEST(HelperVerdictHelpers, CacheAndLogOnChange) {
  EXPECT_TRUE(ProbeCacheStale(false, 0, 10, false, 3000));
  EXPECT_TRUE(ProbeCacheStale(true, 1000, 1500, true, 3000));
  // A clock that went backwards makes the cache stale, or an old probe could be kept for long.
  EXPECT_TRUE(ProbeCacheStale(true, 1000, 999, false, 3000));
  // The interval's end is exclusive: 3999 - 1000 = 2999 is still fresh, 4000 - 1000 = 3000 is
  // stale.
  EXPECT_FALSE(ProbeCacheStale(true, 1000, 3999, false, 3000));
  EXPECT_TRUE(ProbeCacheStale(true, 1000, 4000, false, 3000));

  // With no previous text, even an equal one counts as new, so the first gets logged.
  EXPECT_TRUE(TextDiffers(false, "a", "a"));
  EXPECT_FALSE(TextDiffers(true, "a", "a"));
  EXPECT_TRUE(TextDiffers(true, "a", "b"));

  // A busy helper is evidently running, so there is nothing to probe.
  EXPECT_FALSE(ShouldProbeDialError(kHelperBusy));
  EXPECT_TRUE(ShouldProbeDialError(kPipeDenied));
  EXPECT_TRUE(IsStartCommand("start"));
  EXPECT_FALSE(IsStartCommand("started"));
}

}  // namespace
}  // namespace tarnwick::runner
