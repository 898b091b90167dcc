/*
 * Checks the app's VPN channel client against a scripted runner, with a test clock in place of
 * real time. The show overloads turn results into text, so one table can state what an operation
 * yields for a value, a null reply, an error and a missing method. Further tests pin the arguments
 * sent out, the parsing of odd replies, the last-error state, the start and stop counters and the
 * polling wait. The fake host and the client share one engine, so an answer scripted on the host
 * is what the client's next call reads.
 */
#include "app/connection/vpn_bridge.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/testing/fake_vpn_host.h"
#include "app/testing/key_echo_catalogue.h"
#include "app/testing/store_test_fixture.h"
#include "app/testing/test_printers.h"
#include "bridge/engine.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using bridge::EncodableMap;
using bridge::EncodableValue;
using A = ScriptedAnswer;

// Every result type as one line of text, so one table covers them all.
QString show(bool v) { return v ? "true" : "false"; }
// A missing value prints as (null), which keeps it apart from an empty string: on an error status
// gives (null), while crashLog gives an empty text.
QString show(const std::optional<QString>& v) { return v ? *v : QString("(null)"); }
QString show(const QString& v) { return v; }
QString show(const QStringList& v) { return "[" + v.join(" | ") + "]"; }
QString show(const VpnStats& v) { return QString("up=%1 down=%2").arg(v.up).arg(v.down); }
QString show(const NativeExit& v) { return v.toLogText(); }
// An ordered_json keeps its keys in the order they were read, so the row with tls before dns can
// be compared as text; a sorted object would print dns first.
QString show(const nlohmann::ordered_json& v) { return QString::fromStdString(v.dump()); }
QString show(const AppVersion& v) { return QString("%1 %2").arg(v.code).arg(v.name); }
QString show(const FastModeResult& v) {
  return QString("ok=%1 code=%2 detail=%3 port=%4").arg(show(v.ok), v.code, v.detail).arg(v.port);
}
// A failed query also gives running=false, so known is printed beside it: known=true means the
// runner said it is stopped, known=false that there was no usable answer.
QString show(const FastModeStatus& v) {
  return QString("running=%1 port=%2 ours=%3 known=%4 exit=%5")
      .arg(show(v.running))
      .arg(v.port)
      .arg(show(v.proxyIsOurs), show(v.known), v.exitKind);
}

// The one answer handed on unread: the core log's, read as its text.
QString show(const UndecodedReply& answer) { return VpnBridge::kernelLogText(answer); }

using Operation = std::function<QCoro::Task<QString>(VpnBridge&)>;

// Runs an operation whose result is nothing, or what it threw.
QCoro::Task<QString> completes(QCoro::Task<> step) {
  // Both error kinds become text, so a throw can be compared like a result: the error boom with
  // the message "it broke" gives "PlatformCallError(boom, it broke)". Exceptions of other types
  // pass through and fail the test.
  try {
    co_await step;
  } catch (const PlatformCallError& e) {
    co_return "PlatformCallError(" + e.code() + ", " + e.message() + ")";
  } catch (const ChannelCallError& e) {
    co_return "ChannelCallError(" + QString::fromUtf8(e.what()) + ")";
  }
  // Reached when the step ended without throwing, so "done" also stands for an error that the
  // client swallowed itself, as stopMonitors does.
  co_return "done";
}

// Nothing is caught here. An operation that should turn channel errors into a default fails its
// row if it lets one escape. The overload of show follows the task's result type, so a new result
// type needs an overload of its own.
template <typename T>
QCoro::Task<QString> shown(QCoro::Task<T> step) {
  co_return show(co_await step);
}

// The order of the members matters: the host and the client are both built from the engine, so it
// has to be declared before them, and it is then destroyed after them.
class VpnBridgeTest : public StoreFixture {
 protected:
  QString run(const Operation& op) { return clock_.runUntilDone(op(vpn_)); }

  // Localised texts come back as their keys, with any argument in brackets, so the expected
  // strings do not depend on the wording of a translation.
  KeyEchoCatalogue catalogue_{KeyEchoCatalogue::en};
  bridge::Engine engine_;
  FakeVpnHost runner_{engine_};
  VpnBridge vpn_{engine_.appMessenger()};
};

// One operation with its four expected texts. The method is the name used on the channel, under
// which the answer is scripted, and it can differ from the client's own name: startAuto calls
// start, and kernelLog calls neLog.
struct BridgeRow {
  const char* method;
  Operation op;
  EncodableValue value;  // the runner's answer for the first column
  const char* onValue;
  // A null reply is not an error, and operations read it differently: stop takes it as true,
  // autoStartSet as false.
  const char* onNull;
  const char* onError;
  // The expected text when the runner has no such method. For start this is another exception type
  // than an error reply gives, so the two columns differ.
  const char* onMissing;
};

// Built on the first call and kept for the rest of the run, so the returned reference stays valid.
// Some rows answer with a value that must not simply be passed on: setClockOffsetMs is answered
// false and still reads true, as only a failed call makes it false, and detectNetworkConflicts
// drops the empty entry and turns the number 5 into text.
const std::vector<BridgeRow>& table() {
  static const std::vector<BridgeRow> rows = {
      {"start", [](VpnBridge& v) { return completes(v.start("{}")); }, true, "done", "done",
       "PlatformCallError(boom, it broke)", "ChannelCallError(no method start on bridge/vpn)"},
      {"start", [](VpnBridge& v) { return completes(v.startAuto("{}")); }, true, "done", "done",
       "PlatformCallError(boom, it broke)", "ChannelCallError(no method start on bridge/vpn)"},
      {"stop", [](VpnBridge& v) { return shown(v.stop()); }, true, "true", "true", "false",
       "false"},
      {"status", [](VpnBridge& v) { return shown(v.status()); }, "connected", "connected", "(null)",
       "(null)", "(null)"},
      {"switchNode", [](VpnBridge& v) { return shown(v.switchNode("HK 01")); }, "ok", "ok", "err",
       "err:boom: it broke", "err:no method switchNode on bridge/vpn"},
      {"setMode", [](VpnBridge& v) { return shown(v.setMode("Global")); }, "fail", "fail", "(null)",
       "(null)", "(null)"},
      {"stats", [](VpnBridge& v) { return shown(v.stats()); }, "12,34", "up=12 down=34",
       "up=0 down=0", "up=0 down=0", "up=0 down=0"},
      {"stopMonitors", [](VpnBridge& v) { return completes(v.stopMonitors()); }, true, "done",
       "done", "done", "done"},
      {"lastError", [](VpnBridge& v) { return shown(v.lastError()); }, "revoked|by user",
       "vpnErrRevoked", "", "", ""},
      {"lastExit", [](VpnBridge& v) { return shown(v.lastExit()); },
       R"({"crashed":true,"code":"core_crashed","detail":"x"})",
       "crashed=true code=core_crashed mine=?", "unknown", "unknown", "unknown"},
      {"fastModeEnable", [](VpnBridge& v) { return shown(v.fastModeEnable("{}")); },
       R"({"ok":true,"code":"ok","detail":"step=commit","port":36800})",
       "ok=true code=ok detail=step=commit port=36800", "ok=false code= detail= port=0",
       "ok=false code=channel_error detail=boom: it broke port=0",
       "ok=false code=channel_error detail=no method fastModeEnable on bridge/vpn port=0"},
      {"fastModeDisable", [](VpnBridge& v) { return shown(v.fastModeDisable()); },
       R"({"ok":false,"code":"not_on","detail":""})", "ok=false code=not_on detail= port=0",
       "ok=false code= detail= port=0", "ok=false code=channel_error detail=boom: it broke port=0",
       "ok=false code=channel_error detail=no method fastModeDisable on bridge/vpn port=0"},
      {"fastModeStatus", [](VpnBridge& v) { return shown(v.fastModeStatus()); },
       R"({"running":false,"port":0,"proxyIsOurs":true,"exitKind":"crashed"})",
       "running=false port=0 ours=true known=true exit=crashed",
       "running=false port=0 ours=false known=false exit=",
       "running=false port=0 ours=false known=false exit=",
       "running=false port=0 ours=false known=false exit="},
      {"detectNetworkConflicts", [](VpnBridge& v) { return shown(v.detectNetworkConflicts()); },
       R"(["process:clash","",5,"verdict:conflict"])", "[process:clash | 5 | verdict:conflict]",
       "[]", "[]", "[]"},
      {"urltestConfigReasons", [](VpnBridge& v) { return shown(v.urlTestReasons()); },
       R"({"tls":2,"dns":[1]})", R"({"tls":2,"dns":[1]})", "{}", "{}", "{}"},
      {"urltestOneCancel", [](VpnBridge& v) { return completes(v.urlTestOneCancel()); }, true,
       "done", "done", "done", "done"},
      {"rulesetDir", [](VpnBridge& v) { return shown(v.rulesetDir()); }, "/r", "/r", "", "", ""},
      {"writeRuleSet", [](VpnBridge& v) { return completes(v.writeRuleSet("a.srs", "ab")); }, true,
       "done", "done", "done", "done"},
      {"setClockOffsetMs", [](VpnBridge& v) { return shown(v.setClockOffsetMs(-1500)); }, false,
       "true", "true", "false", "false"},
      {"setUrlTestTargets",
       [](VpnBridge& v) {
         return shown(v.setUrlTestTargets({"a", "b"}));
       },
       true, "true", "true", "false", "false"},
      {"setUrlTestMode", [](VpnBridge& v) { return shown(v.setUrlTestMode("tcp")); }, true, "true",
       "true", "false", "false"},
      {"autoStartGet", [](VpnBridge& v) { return shown(v.autoStartGet()); }, true, "true", "false",
       "false", "false"},
      {"autoStartSet", [](VpnBridge& v) { return shown(v.autoStartSet(true)); }, true, "true",
       "false", "false", "false"},
      {"neLog", [](VpnBridge& v) { return shown(v.kernelLog()); }, "report", "report", "(空)",
       "读取失败:boom: it broke", "读取失败:no method neLog on bridge/vpn"},
      {"readCrashLog", [](VpnBridge& v) { return shown(v.crashLog()); }, "crash", "crash", "", "",
       ""},
      {"appVersion", [](VpnBridge& v) { return shown(v.appVersion()); },
       EncodableMap{{"name", "1.0.4"}, {"code", std::int32_t{6}}}, "6 1.0.4", "0 ", "0 ", "0 "},
  };
  return rows;
}

// The four answers go to the same client one after another, so a result left over from an earlier
// answer would show. After "revoked|by user", for instance, the null reply must bring lastError
// back to an empty text.
TEST_F(VpnBridgeTest, EveryOperationReadsValueNullErrorAndMissingMethod) {
  for (const BridgeRow& row : table()) {
    SCOPED_TRACE(row.method);
    runner_.script(row.method, A::value(row.value));
    EXPECT_EQ(run(row.op), row.onValue);
    runner_.script(row.method, A::null());
    EXPECT_EQ(run(row.op), row.onNull);
    // Code and message are both given because some results carry them on: switchNode joins them to
    // "err:boom: it broke".
    runner_.script(row.method, A::error("boom", "it broke"));
    EXPECT_EQ(run(row.op), row.onError);
    runner_.script(row.method, A::notImplemented());
    EXPECT_EQ(run(row.op), row.onMissing);
  }
}

// A reply of an unexpected type must end in the operation's error default and not be converted:
// the text "true" does not count as true for stop, nor the number 1 for autoStartGet. Operations
// that report a reason also quote the value they were sent.
TEST_F(VpnBridgeTest, AReplyOfTheWrongTypeTakesTheErrorDefault) {
  struct Wrong {
    const char* method;
    Operation op;
    EncodableValue value;
    const char* result;
  };
  // The appVersion rows show two degrees of failure. A field of the wrong type costs the whole
  // answer, so a name of 104 also loses the good code 6 and gives "0 ". A numeric code that is
  // merely too large costs only the code, and the name 1.0.4 survives.
  const Wrong rows[] = {
      {"stop", [](VpnBridge& v) { return shown(v.stop()); }, "true", "false"},
      {"status", [](VpnBridge& v) { return shown(v.status()); }, 3, "(null)"},
      {"switchNode", [](VpnBridge& v) { return shown(v.switchNode("a")); }, 5,
       "err:unexpected reply to switchNode: 5"},
      {"stats", [](VpnBridge& v) { return shown(v.stats()); }, std::int64_t{12}, "up=0 down=0"},
      {"lastError", [](VpnBridge& v) { return shown(v.lastError()); }, true, ""},
      {"lastExit", [](VpnBridge& v) { return shown(v.lastExit()); }, EncodableMap{}, "unknown"},
      {"fastModeEnable", [](VpnBridge& v) { return shown(v.fastModeEnable("{}")); }, true,
       "ok=false code=channel_error detail=unexpected reply to fastModeEnable: true port=0"},
      {"fastModeStatus", [](VpnBridge& v) { return shown(v.fastModeStatus()); }, 1,
       "running=false port=0 ours=false known=false exit="},
      {"detectNetworkConflicts", [](VpnBridge& v) { return shown(v.detectNetworkConflicts()); },
       bridge::EncodableList{"process:x"}, "[]"},
      {"autoStartGet", [](VpnBridge& v) { return shown(v.autoStartGet()); }, 1, "false"},
      {"neLog", [](VpnBridge& v) { return shown(v.kernelLog()); }, 1.5,
       "读取失败:unexpected reply to neLog: 1.5"},
      {"rulesetDir", [](VpnBridge& v) { return shown(v.rulesetDir()); }, 7, ""},
      {"appVersion", [](VpnBridge& v) { return shown(v.appVersion()); }, "1.0.4", "0 "},
      {"appVersion", [](VpnBridge& v) { return shown(v.appVersion()); },
       EncodableMap{{"name", 104}, {"code", 6}}, "0 "},
      {"appVersion", [](VpnBridge& v) { return shown(v.appVersion()); },
       EncodableMap{{"name", "1.0.4"}, {"code", "6"}}, "0 "},
      // A build number that does not fit in an int is not given.
      {"appVersion", [](VpnBridge& v) { return shown(v.appVersion()); },
       EncodableMap{{"name", "1.0.4"}, {"code", 1e300}}, "0 1.0.4"},
      {"appVersion", [](VpnBridge& v) { return shown(v.appVersion()); },
       EncodableMap{{"name", "1.0.4"}, {"code", std::int64_t{1} << 40}}, "0 1.0.4"},
  };
  for (const Wrong& row : rows) {
    runner_.script(row.method, A::value(row.value));
    EXPECT_EQ(run(row.op), row.result) << row.method;
  }
}

// Each check compares the whole argument map of the last call the host received, so an extra or
// missing key fails just like a wrong value. The results of the calls play no part here.
TEST_F(VpnBridgeTest, ArgumentsGoOutUnderTheirKeys) {
  run([](VpnBridge& v) { return completes(v.start("{\"a\":1}")); });
  EXPECT_EQ(runner_.last("start")->arguments, (EncodableMap{{"config", "{\"a\":1}"}}));
  run([](VpnBridge& v) { return completes(v.startAuto("cfg")); });
  // An automatic start uses the same channel method as a plain one and differs only by the auto
  // and noInstall flags, so last("start") now holds this second call.
  EXPECT_EQ(runner_.last("start")->arguments,
            (EncodableMap{{"config", "cfg"}, {"auto", true}, {"noInstall", true}}));
  run([](VpnBridge& v) { return shown(v.switchNode("香港 01")); });
  EXPECT_EQ(runner_.last("switchNode")->arguments, (EncodableMap{{"tag", "香港 01"}}));
  run([](VpnBridge& v) { return shown(v.setMode("Rule")); });
  EXPECT_EQ(runner_.last("setMode")->arguments, (EncodableMap{{"mode", "Rule"}}));
  run([](VpnBridge& v) { return shown(v.fastModeEnable("cfg")); });
  EXPECT_EQ(runner_.last("fastModeEnable")->arguments, (EncodableMap{{"config", "cfg"}}));
  // The length is passed because the data begins with a zero byte, where a plain C string would
  // end. Both bytes have to arrive.
  run([](VpnBridge& v) { return completes(v.writeRuleSet("geo.srs", QByteArray("\x00\xFF", 2))); });
  EXPECT_EQ(runner_.last("writeRuleSet")->arguments,
            (EncodableMap{{"name", "geo.srs"}, {"bytes", bridge::EncodableBytes{0x00, 0xFF}}}));
  run([](VpnBridge& v) { return shown(v.setClockOffsetMs(-1500)); });
  EXPECT_EQ(runner_.last("setClockOffsetMs")->arguments, (EncodableMap{{"ms", -1500}}));
  // This offset is above 2,147,483,647, the largest 32-bit signed value, so it has to travel as a
  // 64-bit integer to arrive whole.
  run([](VpnBridge& v) { return shown(v.setClockOffsetMs(5'000'000'000)); });
  EXPECT_EQ(runner_.last("setClockOffsetMs")->arguments,
            (EncodableMap{{"ms", std::int64_t{5'000'000'000}}}));
  // The targets travel as one string joined by line breaks and not as a list.
  run([](VpnBridge& v) { return shown(v.setUrlTestTargets({"https://a", "https://b"})); });
  EXPECT_EQ(runner_.last("setUrlTestTargets")->arguments,
            (EncodableMap{{"targets", "https://a\nhttps://b"}}));
  run([](VpnBridge& v) { return shown(v.autoStartSet(false)); });
  EXPECT_EQ(runner_.last("autoStartSet")->arguments, (EncodableMap{{"on", false}}));
  // A method without arguments sends null, not an empty map.
  run([](VpnBridge& v) { return shown(v.status()); });
  EXPECT_TRUE(runner_.last("status")->arguments.isNull());
}

// These replies have the right channel type but odd contents. Where the overall shape is right,
// fields are read one by one and a bad one takes its default: "x,34" still gives down=34, and a
// port sent as the text "7890" becomes 0 while the code beside it is kept. A wrong shape, such as
// three numbers for stats, gives defaults throughout.
TEST_F(VpnBridgeTest, RepliesAreParsedLeniently) {
  struct Case {
    const char* method;
    Operation op;
    const char* reply;
    const char* result;
  };
  const Operation stats = [](VpnBridge& v) { return shown(v.stats()); };
  const Operation enable = [](VpnBridge& v) { return shown(v.fastModeEnable("{}")); };
  const Operation status = [](VpnBridge& v) { return shown(v.fastModeStatus()); };
  // A fractional port is cut, 7890.9 to 7890, but one beyond the range of an int becomes 0. The
  // value 4294967297 is 2^32 + 1, which a careless 32-bit cast would turn into port 1. An exitKind
  // sent together with running=true comes out empty.
  const Case cases[] = {
      {"stats", stats, "12,34", "up=12 down=34"},
      {"stats", stats, "12", "up=0 down=0"},
      {"stats", stats, "1,2,3", "up=0 down=0"},
      {"stats", stats, "x,34", "up=0 down=34"},
      {"stats", stats, "", "up=0 down=0"},
      {"fastModeEnable", enable, "[]", "ok=false code=bad_reply detail= port=0"},
      {"fastModeEnable", enable, R"({"ok":"true","code":5,"port":"7890"})",
       "ok=false code=5 detail= port=0"},
      {"fastModeEnable", enable, R"({"ok":true,"code":"ok","port":7890.9})",
       "ok=true code=ok detail= port=7890"},
      {"fastModeStatus", status, R"({"running":false})",
       "running=false port=0 ours=false known=true exit="},
      {"fastModeStatus", status, R"({"running":true,"port":36801,"exitKind":"gone"})",
       "running=true port=36801 ours=false known=true exit="},
      {"fastModeStatus", status, "[1]", "running=false port=0 ours=false known=false exit="},
      {"fastModeStatus", status, R"({"running":true,"port":1e300})",
       "running=true port=0 ours=false known=true exit="},
      {"fastModeEnable", enable, R"({"ok":true,"code":"ok","port":4294967297})",
       "ok=true code=ok detail= port=0"},
      {"fastModeStatus", status, "{", "running=false port=0 ours=false known=false exit="},
      {"fastModeStatus", status, R"({"running":true,"port":36801,"exitKind":"gone"})",
       "running=true port=36801 ours=false known=true exit="},
      {"fastModeStatus", status, R"({"running":true,"port":36801,"exitKind":"gone"})",
       "running=true port=36801 ours=false known=true exit="},
      {"fastModeStatus", status, R"({"running":false,"exitKind":"asked"})",
       "running=false port=0 ours=false known=true exit=asked"},
  };
  // The cases run in order on one client, and the last rows rely on that: a good status after the
  // broken "{" must be read in full again, the same text twice must give the same result, and a
  // different text after it must replace it.
  for (const Case& c : cases) {
    runner_.script(c.method, A::value(c.reply));
    EXPECT_EQ(run(c.op), c.result) << c.method << " " << c.reply;
  }

  // Text that is no JSON at all is told apart from JSON of the wrong shape: "[]" gives bad_reply,
  // this gives channel_error with the parser's message. Just a fragment of that message is
  // checked, since its full wording belongs to the JSON library.
  runner_.script("fastModeEnable", A::value("not json"));
  const FastModeResult broken = clock_.runUntilDone(vpn_.fastModeEnable("{}"));
  EXPECT_EQ(broken.code, "channel_error");
  EXPECT_TRUE(broken.detail.contains("parse error")) << broken.detail.toStdString();
}

// The runner's text is a code and a detail with a bar between them. lastError returns the
// localised message and leaves the code and the revoked flag on the client, where the two getters
// read them afterwards.
TEST_F(VpnBridgeTest, LastErrorKeepsItsCodeAndWhetherItWasRevoked) {
  runner_.script("lastError", A::value("revoked|by the user"));
  EXPECT_EQ(clock_.runUntilDone(vpn_.lastError()), "vpnErrRevoked");
  EXPECT_TRUE(vpn_.lastErrorRevoked());
  EXPECT_EQ(vpn_.lastErrorCode(), "revoked");

  runner_.script("lastError", A::value("core_start_failed|no tun"));
  EXPECT_EQ(clock_.runUntilDone(vpn_.lastError()), "vpnKernelStartFailed(no tun)");
  EXPECT_FALSE(vpn_.lastErrorRevoked());
  EXPECT_EQ(vpn_.lastErrorCode(), "core_start_failed");

  // Puts the revoked state back before the failing query. The case above already left the flag
  // false, so without this step the last checks could not show that a failure clears it.
  runner_.script("lastError", A::value("revoked|x"));
  clock_.runUntilDone(vpn_.lastError());
  runner_.script("lastError", A::notImplemented());
  EXPECT_EQ(clock_.runUntilDone(vpn_.lastError()), "");
  EXPECT_FALSE(vpn_.lastErrorRevoked());
  EXPECT_EQ(vpn_.lastErrorCode(), "");
}

// Starts and stops draw numbers from one counter, so comparing lastStartSeq with lastStopSeq tells
// which came last. The run here is stop 1, stop 2, failed start 3, stop 4, fast mode on 5,
// automatic start 6.
TEST_F(VpnBridgeTest, StartsAndStopsAreCountedAndARecentStopIsRemembered) {
  EXPECT_FALSE(vpn_.stopRequestedRecently());
  clock_.runUntilDone(vpn_.stop());
  EXPECT_EQ(vpn_.callSeq(), 1);
  EXPECT_EQ(vpn_.lastStopSeq(), 1);
  EXPECT_TRUE(vpn_.stopRequestedRecently());
  // Tests both sides of the limit: a stop is still recent after 14,999 ms and no longer at exactly
  // 15,000 ms.
  clock_.advance(14999ms);
  EXPECT_TRUE(vpn_.stopRequestedRecently());
  clock_.advance(1ms);
  EXPECT_FALSE(vpn_.stopRequestedRecently()) << "15 s after the stop";

  clock_.runUntilDone(vpn_.stop());
  clock_.advance(2s);
  runner_.script("start", A::error("helper_unreachable", "no helper"));
  run([](VpnBridge& v) { return completes(v.start("{}")); });
  EXPECT_FALSE(vpn_.stopRequestedRecently()) << "a start came after the stop, even a failed one";
  EXPECT_EQ(vpn_.callSeq(), 3);
  EXPECT_EQ(vpn_.lastStartSeq(), 3);

  clock_.runUntilDone(vpn_.fastModeDisable());
  EXPECT_EQ(vpn_.callSeq(), 3) << "switching fast mode off is no stop";
  clock_.runUntilDone(vpn_.stop());
  // Switching fast mode on counts as a start, so it ends the recent stop at once, although the
  // clock has not moved since.
  clock_.runUntilDone(vpn_.fastModeEnable("{}"));
  EXPECT_EQ(vpn_.callSeq(), 5);
  EXPECT_EQ(vpn_.lastStartSeq(), 5);
  EXPECT_EQ(vpn_.lastStopSeq(), 4);
  EXPECT_FALSE(vpn_.stopRequestedRecently());
  run([](VpnBridge& v) { return completes(v.startAuto("{}")); });
  EXPECT_EQ(vpn_.lastStartSeq(), 6);
}

// The status is asked every 200 ms. Here "disconnecting" comes at 0, null at 200 and
// "disconnected" at 400, hence three calls and 400 ms. The answers set with scriptOnce are used up
// in order before the standing one.
TEST_F(VpnBridgeTest, WaitUntilDownPollsForEightSeconds) {
  runner_.scriptOnce("status", A::value("disconnecting"));
  runner_.scriptOnce("status", A::null());
  runner_.script("status", A::value("disconnected"));
  qint64 start = clock_.steadyMs();
  EXPECT_TRUE(clock_.runUntilDone(vpn_.waitUntilDown()));
  EXPECT_EQ(clock_.steadyMs() - start, 400);
  EXPECT_EQ(runner_.count("status"), 3);

  // A state in between, a null and an error all leave it open whether the tunnel is down, so the
  // wait runs its full length: 8000 / 200 = 40 questions, the last one at 7800 ms.
  for (const A& answer : {A::value("disconnecting"), A::null(), A::error("x")}) {
    runner_.script("status", answer);
    const int before = runner_.count("status");
    start = clock_.steadyMs();
    EXPECT_FALSE(clock_.runUntilDone(vpn_.waitUntilDown()));
    EXPECT_EQ(clock_.steadyMs() - start, 8000);
    EXPECT_EQ(runner_.count("status") - before, 40);
  }

  // A slow answer counts against the same deadline.
  runner_.script("status", A::value("connected").after(3s));
  // A round now costs 3000 ms for the answer and 200 ms of pause. Rounds begin at 0, 3200 and
  // 6400, and the third, begun before the 8 s are up, ends at 9600. The wait can thus overrun its
  // limit by part of a round.
  start = clock_.steadyMs();
  EXPECT_FALSE(clock_.runUntilDone(vpn_.waitUntilDown()));
  EXPECT_EQ(clock_.steadyMs() - start, 9600);
}

// The waiting coroutine outlives the client it was called on, so after its pause it has to notice
// that the client is gone and return false without touching it.
TEST_F(VpnBridgeTest, AWaitOutlivingItsBridgeEndsQuietly) {
  auto vpn = std::make_unique<VpnBridge>(engine_.appMessenger());
  runner_.script("status", A::value("connected"));
  // The record is shared with the running task, because the test has to go on and destroy the
  // client while the wait is still open.
  auto record = std::make_shared<tarnwick::testing::TaskRecord<bool>>();
  tarnwick::testing::TaskRecord<bool>::start(vpn->waitUntilDown(), record);
  clock_.settle();
  vpn.reset();
  // One second is well past the next poll but far from the 8 s limit, so a finished wait shows
  // that it ended because of the missing client and not by running out of time.
  clock_.advance(1s);
  ASSERT_TRUE(record->finished);
  EXPECT_FALSE(record->take());
}

}  // namespace
}  // namespace tarnwick::app
