// The VPN channel end to end: calls from the application's side of the
// engine through the channel library, the table, the lanes and the
// hand-back, against fake local services and a helper transport that is
// either scripted in-process or the real one talking to the helper stand-in.

#include "runner/vpn_channel/vpn_channel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bridge/engine.h"
#include "bridge/method_channel.h"
#include "peers/helper/fake_service_query.h"
#include "peers/helper/helper_peer.h"
#include "platform/debug_log.h"
#include "platform/folders.h"
#include "platform/text_util.h"
#include "platform/win_error.h"
#include "runner/fastmode/system_proxy.h"
#include "runner/helper/helper_transport_adapter.h"
#include "runner/vpn_channel/bridge_channels.h"
#include "runner/vpn_channel/report_services.h"
#include "testing/temp_home.h"

namespace tarnwick::bridge {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of MethodReply.
void PrintTo(const MethodReply& reply, std::ostream* out) {
  // Indexed by the numeric value of `kind`, so the names must keep the order of that enum, and a
  // new kind needs a name here.
  static constexpr const char* kKinds[] = {"success", "error", "notImplemented", "noHandler"};
  *out << kKinds[static_cast<int>(reply.kind)] << "(" << reply.value << ", \"" << reply.errorCode
       << "\", \"" << reply.errorMessage << "\")";
}

}  // namespace tarnwick::bridge

namespace tarnwick::runner {
namespace {

using namespace std::chrono_literals;
using bridge::EncodableList;
using bridge::EncodableMap;
using bridge::EncodableValue;
using bridge::MethodReply;

// Builds the argument map of a call from C string keys; when a key is given twice, the later value
// wins.
EncodableValue Args(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
  EncodableMap map;
  for (const auto& [key, value] : entries) map[EncodableValue(key)] = value;
  return map;
}

MethodReply Text(std::string text) { return MethodReply::success(EncodableValue(std::move(text))); }
MethodReply Flag(bool flag) { return MethodReply::success(EncodableValue(flag)); }

// Runs the event loop until `done` holds; false after 10 s.
template <typename Pred>
bool SpinUntil(Pred done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 10000) return false;
    // Lane replies are delivered by this event loop, so a plain blocking wait on the main thread
    // would keep the awaited answer from arriving.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Needs a live QCoreApplication, since the main thread is taken to be the one that object belongs
// to.
bool OnMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Remembers on which threads a fake was called.
class ThreadLog {
 public:
  void note(const std::string& what) {
    // The lanes and the main thread note calls at the same time, so both sets share this lock; the
    // getters return copies made under it.
    std::lock_guard lock(mutex_);
    (OnMainThread() ? onMain_ : offMain_).insert(what);
  }
  std::set<std::string> onMain() const {
    std::lock_guard lock(mutex_);
    return onMain_;
  }
  std::set<std::string> offMain() const {
    std::lock_guard lock(mutex_);
    return offMain_;
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> onMain_;
  std::set<std::string> offMain_;
};

// One object plays four local services: it answers with the values in its fields and records the
// arguments it got. Several lanes may call it at once, so the records are written under `mutex`;
// the tests read them without it, after the calls in question have been answered.
struct FakeServices : FastModePort, AutostartPort, DiagnosticsReportPort, ConflictScanPort {
  FastModeResult fastModeStart(const std::string& config, int32_t preferredPort) override {
    threads.note("fastModeStart");
    std::lock_guard lock(mutex);
    starts.emplace_back(config, preferredPort);
    return startResult;
  }
  FastModeResult fastModeStop(bool asked) override {
    threads.note("fastModeStop");
    std::lock_guard lock(mutex);
    stops.push_back(asked);
    return stopResult;
  }
  FastModeSnapshot fastModeStatusTick() override {
    threads.note("fastModeStatusTick");
    return snapshot;
  }
  bool isAutostartEnabled() override {
    threads.note("isAutostartEnabled");
    return autostartOn;
  }
  bool setAutostart(bool on) override {
    threads.note("setAutostart");
    std::lock_guard lock(mutex);
    autostartSets.push_back(on);
    return true;
  }
  std::string kernelLogReport(const std::string& configWarnings) override {
    threads.note("kernelLogReport");
    // Echoes the warnings it was given, so the answer shows what the channel had cached:
    // "report;warnings=" alone means nothing was cached.
    return "report;warnings=" + configWarnings;
  }
  std::vector<std::string> scanConflicts(const std::vector<int>& ourPorts) override {
    threads.note("scanConflicts");
    // Throws after the thread was noted but before the ports are recorded, so a failed scan leaves
    // `scannedPorts` as it was.
    if (scanThrows) throw std::runtime_error("scan broke");
    std::lock_guard lock(mutex);
    scannedPorts = ourPorts;
    // The quotes in the second entry make the expected JSON prove that the channel escapes text.
    return {"process:clash-verge", "verdict:\"conflict\""};
  }

  std::mutex mutex;
  ThreadLog threads;
  // Port 36800 here and 36801 in the snapshot differ on purpose of the checks: an answer built
  // from the wrong one of the two would not match.
  FastModeResult startResult{true, "ok", "step=commit", 36800};
  // The port of 0 is expected to vanish: the reply to "fastModeDisable" has no `port` key.
  FastModeResult stopResult{true, "ok", "", 0};
  FastModeSnapshot snapshot{true, 36801, true, "crashed"};
  bool autostartOn = true;
  // Atomic because the test thread sets it while a lane may read it.
  std::atomic<bool> scanThrows{false};
  std::vector<std::pair<std::string, int32_t>> starts;
  std::vector<bool> stops;
  std::vector<bool> autostartSets;
  std::vector<int> scannedPorts;
};

struct FakeTray : TrayCallPort {
  // Keeps just the address, so a test can compare it with the host's own tray channel; nothing is
  // owned here.
  void attachTrayChannel(bridge::MethodChannel& channel) override { attached = &channel; }
  void handleTrayCall(const bridge::MethodCall& call,
                      std::unique_ptr<bridge::MethodResult> result) override {
    methods.push_back(call.method);
    result->success();
  }
  bridge::MethodChannel* attached = nullptr;
  std::vector<std::string> methods;
};

// A helper transport whose verbs can be held until released, answering
// scripted results; it records every call.
class GatedTransport : public HelperTransport {
 public:
  struct Call {
    std::string verb, config, arg;
    int32_t budgetMs;
  };

  // Records the call first, then waits while its verb is held, and finally throws, returns the
  // scripted result or falls back to a plain ok reply. Because recording comes before the wait,
  // count() rises while a call is still held, which is how the tests know that a job has reached
  // the transport.
  HelperCallResult call(const std::string& verb, const std::string& config, const std::string& arg,
                        int32_t budgetMs) override {
    std::unique_lock lock(mutex_);
    calls_.push_back({verb, config, arg, budgetMs});
    // Tracks how many calls of one verb overlap: two at once would leave a maximum of 2, while a
    // serial lane keeps it at 1.
    const int running = ++active_[verb];
    maxActive_[verb] = std::max(maxActive_[verb], running);
    changed_.notify_all();
    // Waiting gives up the mutex, so other verbs pass while this one is held; a release of another
    // verb wakes this call too, but the predicate sends it back to waiting.
    changed_.wait(lock, [&] { return held_.count(verb) == 0; });
    // Counted down before the possible throw, or a throwing verb would look active for good.
    --active_[verb];
    if (throwing_.count(verb) != 0) throw std::runtime_error(verb + " broke");
    // The script is looked up after the wait, so a result set while the call is held is the one it
    // returns.
    auto it = results_.find(verb);
    if (it != results_.end()) return it->second;
    HelperCallResult answered;
    answered.reach = 0;
    answered.reply.ok = true;
    return answered;
  }

  // Takes effect for calls that have not yet passed the wait; one already beyond it finishes
  // normally.
  void hold(const std::string& verb) {
    std::lock_guard lock(mutex_);
    held_.insert(verb);
  }
  void release(const std::string& verb) {
    std::lock_guard lock(mutex_);
    held_.erase(verb);
    changed_.notify_all();
  }
  void releaseAll() {
    std::lock_guard lock(mutex_);
    held_.clear();
    changed_.notify_all();
  }
  void throwOn(const std::string& verb, bool on) {
    std::lock_guard lock(mutex_);
    if (on) {
      throwing_.insert(verb);
    } else {
      throwing_.erase(verb);
    }
  }
  void answer(const std::string& verb, int32_t reach, HelperReply reply) {
    std::lock_guard lock(mutex_);
    // Replaces the verb's earlier script and stays in force for later calls until it is replaced
    // again.
    results_[verb] = HelperCallResult{reach, std::move(reply), "", ""};
  }
  std::size_t count(const std::string& verb) const {
    std::lock_guard lock(mutex_);
    return countLocked(verb);
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int maxActive(const std::string& verb) const {
    std::lock_guard lock(mutex_);
    // Uses find because operator[] would insert an entry, which a const method cannot do; a verb
    // that was not called counts as 0.
    auto it = maxActive_.find(verb);
    return it == maxActive_.end() ? 0 : it->second;
  }

 private:
  // The caller must hold `mutex_`, which is not recursive, so locking it again here would
  // deadlock.
  std::size_t countLocked(const std::string& verb) const {
    std::size_t n = 0;
    // The comparison adds 1 for a matching call and 0 for another.
    for (const Call& c : calls_) n += c.verb == verb;
    return n;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> held_;
  std::set<std::string> throwing_;
  std::map<std::string, HelperCallResult> results_;
  std::map<std::string, int> active_;
  std::map<std::string, int> maxActive_;
  std::vector<Call> calls_;
};

using ReplySlot = std::shared_ptr<std::optional<MethodReply>>;

// Joins an application-side channel and the channel host through one engine. Nothing is registered
// up front: each test picks its transport and services with registerWith() and then talks to the
// host through send() or call().
class VpnChannelTest : public tarnwick::testing::TempHomeTest {
 protected:
  VpnChannelTest() : logScope_(log_) {}
  ~VpnChannelTest() override {
    // A lane waiting inside a held call cannot finish, so the holds are lifted before the host and
    // its lanes are taken down. The reset comes here, while the transport, the engine and the
    // fakes still exist.
    transport_.releaseAll();
    host_.reset();
  }

  VpnServicePorts ports() {
    VpnServicePorts p;
    p.fastMode = services_;
    p.autostart = services_;
    p.diagnostics = services_;
    p.conflicts = services_;
    p.tray = tray_;
    return p;
  }

  void registerWith(HelperTransport* transport, VpnServicePorts p) {
    // A fatal failure leaves just this helper, not the test that called it, so the test body goes
    // on after a failed registration.
    ASSERT_TRUE(host_->registerChannels(&engine_.hostMessenger(), transport, std::move(p)));
  }

  ReplySlot send(const std::string& method, const EncodableValue& args = {}) {
    // The callback runs after this method has returned, so it shares ownership of the slot instead
    // of pointing to a local.
    auto slot = std::make_shared<std::optional<MethodReply>>();
    app_.invokeMethod(method, args, [slot](const MethodReply& reply) { *slot = reply; });
    return slot;
  }

  MethodReply call(const std::string& method, const EncodableValue& args = {}) {
    ReplySlot slot = send(method, args);
    EXPECT_TRUE(SpinUntil([&] { return slot->has_value(); })) << method << " got no answer";
    // After a timeout the slot is empty; the fallback lets the caller's comparison go on instead
    // of dereferencing nothing.
    return slot->value_or(MethodReply::noHandler());
  }

  std::string ruleSetDir() const { return tempHome_.dataHome() + "/Tarnwick/rulesets"; }

  // Declared before `logScope_`, which refers to it, so the sink is built first and destroyed
  // last.
  platform::CapturingSink log_;
  platform::ScopedDebugSink logScope_;
  std::shared_ptr<FakeServices> services_ = std::make_shared<FakeServices>();
  std::shared_ptr<FakeTray> tray_ = std::make_shared<FakeTray>();
  GatedTransport transport_;
  bridge::Engine engine_;
  // Declared after the transport and the engine that it uses, so it is also destroyed before them.
  std::unique_ptr<BridgeChannelHost> host_ = std::make_unique<BridgeChannelHost>();
  bridge::MethodChannel app_{engine_.appMessenger(), "bridge/vpn"};
};

TEST_F(VpnChannelTest, LocalMethodsAnswerWithTheirServicesValues) {
  registerWith(&transport_, ports());
  EncodableMap version;
  // Name and code are the two parts of the built-in version text "1.0.4+6", answered separately.
  version[EncodableValue("name")] = EncodableValue("1.0.4");
  version[EncodableValue("code")] = EncodableValue(std::int32_t{6});
  struct Case {
    const char* method;
    EncodableValue args;
    MethodReply expected;
  };
  // The expected texts trace back to the fakes' fields, for example port 36801 from the snapshot,
  // whose fourth value, "crashed", does not appear in the reply. "lastExit" is "{}" because no
  // helper reply has filled its cache yet.
  const Case cases[] = {
      {"appVersion", {}, MethodReply::success(version)},
      {"stopMonitors", {}, Flag(true)},
      {"fastModeStatus", {}, Text(R"({"running":true,"port":36801,"proxyIsOurs":true})")},
      {"fastModeEnable", Args({{"config", "{\"log\":{}}"}}),
       Text(R"({"ok":true,"code":"ok","detail":"step=commit","port":36800})")},
      {"fastModeDisable", {}, Text(R"({"ok":true,"code":"ok","detail":""})")},
      {"autoStartGet", {}, Flag(true)},
      {"autoStartSet", Args({{"on", true}}), Flag(true)},
      {"detectNetworkConflicts", {}, Text(R"(["process:clash-verge","verdict:\"conflict\""])")},
      {"neLog", {}, Text("report;warnings=")},
      {"rulesetDir", {}, Text(ruleSetDir())},
      {"writeRuleSet", Args({{"name", "geo.srs"}, {"bytes", bridge::EncodableBytes{1, 2, 3}}}),
       Flag(true)},
      {"urltestConfig", Args({{"config", "{}"}}), Text("{}")},
      {"lastExit", {}, Text("{}")},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.method, c.args), c.expected) << c.method;

  // The call names no port, so the service is handed a preferred port of 0.
  EXPECT_EQ(services_->starts, (std::vector<std::pair<std::string, int32_t>>{{"{\"log\":{}}", 0}}));
  // Without arguments `asked` reaches the service as false.
  EXPECT_EQ(services_->stops, std::vector<bool>{false});
  EXPECT_EQ(services_->autostartSets, std::vector<bool>{true});
  EXPECT_EQ(services_->scannedPorts, FastModeHintPorts());
  EXPECT_TRUE(platform::IsDirectory(ruleSetDir()));
  // None of the thirteen methods in the table needs the helper; even "lastExit" is answered from
  // the cache.
  EXPECT_TRUE(transport_.calls().empty());

  // Only the status tick runs on the platform thread; everything that may
  // wait runs on a lane.
  EXPECT_EQ(services_->threads.onMain(), std::set<std::string>{"fastModeStatusTick"});
  EXPECT_EQ(services_->threads.offMain(),
            (std::set<std::string>{"fastModeStart", "fastModeStop", "isAutostartEnabled",
                                   "setAutostart", "kernelLogReport", "scanConflicts"}));

  // The pre-connect latency placeholder says what it is, once.
  EXPECT_EQ(call("urltestConfig", Args({{"config", "{}"}})), Text("{}"));
  // Two "urltestConfig" calls have been answered by now, one from the table and one just above, so
  // a count of 1 shows that the second stayed silent.
  int placeholderLines = 0;
  for (const std::string& line : log_.lines()) {
    placeholderLines += line.find("连接前测速由 App 自己起内核来测") != std::string::npos;
  }
  EXPECT_EQ(placeholderLines, 1);
}

TEST_F(VpnChannelTest, UnwiredHelperAndServicesAnswerTheirFailureValues) {
  // A null transport and empty ports still register; the gaps are logged here and show up as
  // fallback values in the answers below.
  registerWith(nullptr, {});
  EXPECT_TRUE(
      log_.contains("★管道客户端没接线(transport 是空的):所有需要小助手的功能都会答\"连不上\"\n"));
  EXPECT_TRUE(
      log_.contains("★本地服务没接全(快速模式、开机自启、诊断报告、冲突扫描、托盘),"
                    "这些方法只回默认值\n"));

  EXPECT_EQ(call("status"), Text("disconnected"));
  EXPECT_EQ(call("lastExit"), Text("{}"));
  // Stopping counts as done when there is no helper to stop, whereas "start" below has to report
  // an error.
  EXPECT_EQ(call("stop"), Flag(true));
  EXPECT_EQ(call("switchNode", Args({{"tag", "a"}})), Text("err:小助手没在跑"));
  EXPECT_EQ(call("stats"), Text("0,0"));
  const MethodReply start = call("start", Args({{"config", "{}"}}));
  EXPECT_EQ(start, MethodReply::error("channel_not_wired",
                                      "App 没能接上与后台小助手通信的通道(这是我们自己的 bug,"
                                      "不是你的电脑有问题)。请把诊断信息回传给我们。"));

  // The config passes the argument check, so the code names the missing service and not
  // "config_empty".
  EXPECT_EQ(call("fastModeEnable", Args({{"config", "{}"}})),
            Text(R"({"ok":false,"code":"channel_not_wired","detail":""})"));
  EXPECT_EQ(call("fastModeDisable"),
            Text(R"({"ok":false,"code":"channel_not_wired","detail":""})"));
  EXPECT_EQ(call("fastModeStatus"), Text(R"({"running":false,"port":0,"proxyIsOurs":false})"));
  EXPECT_EQ(call("autoStartGet"), Flag(false));
  EXPECT_EQ(call("autoStartSet", Args({{"on", true}})), Flag(false));
  EXPECT_EQ(call("neLog"), Text(""));
  EXPECT_EQ(call("detectNetworkConflicts"), Text("[]"));

  bridge::MethodChannel tray(engine_.appMessenger(), "bridge/tray");
  std::optional<MethodReply> trayReply;
  tray.invokeMethod("alive", EncodableValue(true), [&](const MethodReply& r) { trayReply = r; });
  ASSERT_TRUE(SpinUntil([&] { return trayReply.has_value(); }));
  // Not implemented differs from no handler: the tray channel is registered, it just has no tray
  // behind it.
  EXPECT_TRUE(trayReply->isNotImplemented());
}

TEST_F(VpnChannelTest, MalformedCallsAreAnsweredAtOnceWithoutReachingAService) {
  registerWith(&transport_, ports());
  // One byte above the limit of 3 MiB: 3 * 1024 * 1024 + 1 = 3145729. The largest accepted size is
  // tested in the next test.
  const std::string tooLarge(3145729, 'x');
  const std::string emptyMessage = "配置是空的(这是 App 自己的 bug)";
  const std::string largeMessage = "配置太大了,超过 3 MiB(这是 App 自己的 bug)";
  // An empty `logLine` means that the log is not looked at for that case.
  struct Case {
    const char* method;
    EncodableValue args;
    MethodReply expected;
    std::string logLine;
  };
  // "Start" shows that method names are case-sensitive. A missing config, one of the wrong type
  // and arguments that are no map at all are treated like an empty one. The refusal takes the form
  // of the method: an error for "start", a JSON text for "fastModeEnable", "err:bad_arg" for
  // "switchNode". The refused tags are 4097 bytes long, end inside a UTF-8 sequence or contain a
  // tab. A refused "setMode" answers the same empty text as a good one, so just the log tells them
  // apart.
  const Case cases[] = {
      {"Start", Args({{"config", "{}"}}), MethodReply::notImplemented(), ""},
      {"lastError", {}, MethodReply::notImplemented(), ""},
      {"start", Args({}), MethodReply::error("bad_request", emptyMessage), "start:" + emptyMessage},
      {"start", Args({{"config", 5}}), MethodReply::error("bad_request", emptyMessage), ""},
      {"start", EncodableValue("{}"), MethodReply::error("bad_request", emptyMessage), ""},
      {"start", Args({{"config", tooLarge}}), MethodReply::error("bad_request", largeMessage),
       "start:" + largeMessage},
      {"fastModeEnable", {}, Text(R"({"ok":false,"code":"config_empty"})"), ""},
      {"fastModeEnable", Args({{"config", tooLarge}}),
       Text(R"({"ok":false,"code":"config_too_large"})"), "fastModeEnable:" + largeMessage},
      {"urltestConfig", Args({{"config", ""}}), Text("{}"), "urltestConfig:" + emptyMessage},
      {"switchNode", Args({{"tag", std::string(4097, 'a')}}), Text("err:bad_arg"),
       "★参数不合规,没往小助手发:switchNode"},
      {"switchNode", Args({{"tag", "a\xC3"}}), Text("err:bad_arg"), ""},
      {"switchNode", Args({{"tag", "a\tb"}}), Text("err:bad_arg"), ""},
      {"setMode", Args({{"mode", "glo\tbal"}}), Text(""), "★参数不合规,没往小助手发:setMode"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.method, c.args), c.expected) << c.method;
    if (!c.logLine.empty()) {
      EXPECT_TRUE(log_.contains("[tarnwick/vpn] " + c.logLine + "\n")) << c.logLine;
    }
  }
  // Checked after the whole table, so a single case that slipped through to the helper or a
  // service would show here.
  EXPECT_TRUE(transport_.calls().empty());
  EXPECT_TRUE(services_->starts.empty());
  EXPECT_TRUE(services_->threads.offMain().empty());
}

TEST_F(VpnChannelTest, ArgumentsReachTheServicesNormalised) {
  registerWith(&transport_, ports());
  // The scripted `data` is distinct from any tag sent, so "switched" in the answers proves that
  // the helper's text is passed on.
  transport_.answer("switchNode", 0, [] {
    HelperReply r;
    r.ok = true;
    r.data = "switched";
    return r;
  }());
  // Outer white space is trimmed and letters are lowered, so "  GLOBAL \r\n" goes out as "global".
  // The blank mode and the missing one in the next two calls both become "rule". A tab inside the
  // word is refused instead, as the test above shows.
  EXPECT_EQ(call("setMode", Args({{"mode", "  GLOBAL \r\n"}})), Text(""));
  EXPECT_EQ(call("setMode", Args({{"mode", "   "}})), Text(""));
  EXPECT_EQ(call("setMode"), Text(""));
  // 4096 bytes is the longest tag accepted, one less than the refused one above.
  EXPECT_EQ(call("switchNode", Args({{"tag", std::string(4096, 'n')}})), Text("switched"));
  EXPECT_EQ(call("switchNode"), Text("switched"));
  // Exactly 3 MiB, the largest config that passes.
  const std::string largest(3145728, 'c');
  EXPECT_EQ(call("start", Args({{"config", largest}, {"auto", true}})), Flag(true));

  const auto calls = transport_.calls();
  // Every call was awaited before the next was sent, so the recorded order is the order above even
  // though the verbs use different lanes. A fatal check, because the lines below index the list.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].arg, "global");
  EXPECT_EQ(calls[1].arg, "rule");
  EXPECT_EQ(calls[2].arg, "rule");
  EXPECT_EQ(calls[3].arg, std::string(4096, 'n'));
  EXPECT_EQ(calls[4].arg, "");  // refused later, by the wire encoder
  EXPECT_EQ(calls[5].config.size(), largest.size());
  // The time budget belongs to the method: 160000 ms for this "start", 8000 ms for "setMode".
  EXPECT_EQ(calls[5].budgetMs, 160000);
  EXPECT_EQ(calls[0].budgetMs, 8000);
  // A config goes out with "start" and with no other verb here.
  for (const auto& c : calls) EXPECT_EQ(c.verb == "start", !c.config.empty());

  EXPECT_EQ(call("writeRuleSet",
                 Args({{"name", "list.srs"}, {"bytes", EncodableList{65, 256, -1, "B", 66}}})),
            Flag(true));
  // Opened in binary mode, since the content holds a zero byte and a byte outside ASCII.
  std::ifstream in(ruleSetDir() + "/list.srs", std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  // List entries become bytes by their low eight bits: 65 is "A", 256 gives 0 and -1 gives 0xFF.
  // The text entry adds nothing and 66 is "B", so five entries make four bytes. The length is
  // passed because of the embedded zero, and the literal is split because "B" would otherwise be
  // read as part of the hex escape.
  EXPECT_EQ(content.str(), std::string("A\0\xFF"
                                       "B",
                                       4));
  // A name that would leave the rule-set folder is refused, and so is a missing name in the call
  // after it.
  EXPECT_EQ(call("writeRuleSet", Args({{"name", "../x"}, {"bytes", EncodableList{65}}})),
            Flag(false));
  EXPECT_EQ(call("writeRuleSet", Args({{"bytes", EncodableList{65}}})), Flag(false));

  // The number 1 does not count as true: both this call and the one without `on` set autostart to
  // false. The answer true is the service's report that setting worked, not the new state.
  EXPECT_EQ(call("autoStartSet", Args({{"on", 1}})), Flag(true));
  EXPECT_EQ(call("autoStartSet"), Flag(true));
  EXPECT_EQ(services_->autostartSets, (std::vector<bool>{false, false}));
}

TEST_F(VpnChannelTest, HelperMethodsThroughTheHelperStandIn) {
  peers::HelperPeer peer;
  HelperPipeOptions options;
  options.endpoint = peer.socketPath();
  options.serviceName = "TarnwickHelper";
  options.serviceQuery = std::make_shared<peers::FakeServiceQuery>();
  options.budgets = {300, 200, 2000, 300};
  options.expectedServerUid = static_cast<uint32_t>(::getuid());
  // Real transport code runs from here on; what is replaced is the service lookup and the process
  // at the other end of the socket.
  HelperTransportAdapter adapter(std::move(options));
  registerWith(&adapter, ports());

  EXPECT_EQ(call("status"), Text("disconnected"));
  // The "status" reply just before filled the cache, so this is no longer the "{}" of a fresh
  // channel.
  EXPECT_EQ(call("lastExit"), Text(R"({"crashed":false})"));
  EXPECT_EQ(call("stop"), Flag(true));  // "not_running" counts as stopped
  EXPECT_EQ(call("start", Args({{"config", "{\"log\":{}}"}, {"noInstall", true}})), Flag(true));
  EXPECT_EQ(call("status"), Text("connected"));
  EXPECT_EQ(call("switchNode", Args({{"tag", "香港 01"}})), Text("香港 01"));
  EXPECT_EQ(call("setMode", Args({{"mode", " Global "}})), Text(""));
  EXPECT_EQ(call("stats"), Text("0,0"));
  EXPECT_EQ(call("delays"), Text("{}"));
  EXPECT_EQ(call("urltest"), Text(""));
  EXPECT_EQ(call("stop"), Flag(true));

  // A "stopped" status maps to "disconnected", and the exit fields of the same reply go into the
  // cache: `lastExit` becomes `code` and `lastExitMsg` becomes `detail`, with its quotes escaped
  // again.
  peer.script({.reply = R"({"ok":true,"proto":2,"status":"stopped","helper":"5",)"
                        R"("lastExit":"core_crashed","lastExitMsg":"exit \"2\""})"});
  EXPECT_EQ(call("status"), Text("disconnected"));
  EXPECT_EQ(call("lastExit"),
            Text(R"({"crashed":true,"code":"core_crashed","detail":"exit \"2\""})"));
  // The answer is built from the reply's `code`; its `error` text "wait" does not appear in it.
  peer.script({.reply = R"({"ok":false,"proto":2,"code":"busy","error":"wait"})"});
  EXPECT_EQ(call("switchNode", Args({{"tag", "b"}})), Text("err:busy"));

  bool sentMode = false;
  for (const std::string& request : peer.requests()) {
    // Both parts must be in the same request: " Global " was sent, and "global" has to be what
    // went over the wire.
    sentMode |= request.find("\"cmd\":\"setMode\"") != std::string::npos &&
                request.find("\"arg\":\"global\"") != std::string::npos;
  }
  EXPECT_TRUE(sentMode);
  // The adapter is a local of this test and dies before the fixture's destructor runs, while the
  // lanes still hold a plain pointer to it.
  host_.reset();  // before the adapter goes
  adapter.shutdownHelperClient();
}

TEST_F(VpnChannelTest, WarningsOfTheLastGoodStartReachTheReport) {
  registerWith(&transport_, ports());
  HelperReply accepted;
  accepted.ok = true;
  accepted.data = "dns: fake-ip ignored";
  transport_.answer("start", 0, accepted);
  EXPECT_EQ(call("start", Args({{"config", "{}"}})), Flag(true));
  EXPECT_TRUE(log_.contains("[tarnwick/vpn] 小助手对这份配置的告警:dns: fake-ip ignored\n"));
  HelperReply refused;
  // A refused start must leave the cached warnings alone, so the report further down still shows
  // those of the first start.
  refused.code = "busy";
  transport_.answer("start", 0, refused);
  EXPECT_TRUE(call("start", Args({{"config", "{}"}})).isError());
  EXPECT_EQ(call("neLog"), Text("report;warnings=dns: fake-ip ignored"));
}

TEST_F(VpnChannelTest, ReportAndScanServicesAnswerThroughTheChannel) {
  const std::string coreLog = tempHome_.dataHome() + "/Tarnwick/fastmode/core.log";
  std::filesystem::create_directories(std::filesystem::path(coreLog).parent_path());
  // The two bytes after the first line are not valid UTF-8 and stand for a damaged log; the
  // literal is split so that "c" is not taken into the hex escape.
  std::ofstream(coreLog, std::ios::binary) << "listening\n\xFF\xFE"
                                              "cut\n";
  VpnServicePorts p = ports();
  p.diagnostics = std::make_shared<DiagnosticsReportService>([coreLog] { return coreLog; });
  p.conflicts = std::make_shared<ConflictScanService>();
  registerWith(&transport_, std::move(p));
  HelperReply accepted;
  accepted.ok = true;
  accepted.data = "dns: fake-ip ignored";
  transport_.answer("start", 0, accepted);
  // This start fills the warnings cache that the report reads, so it has to come before "neLog".
  ASSERT_EQ(call("start", Args({{"config", "{}"}})), Flag(true));

  const MethodReply report = call("neLog");
  ASSERT_TRUE(report.value.isString());
  const std::string& text = report.value.asString();
  EXPECT_TRUE(platform::IsValidUtf8(text));
  EXPECT_NE(text.find("App 版本    : 1.0.4 (6)\n"), std::string::npos);
  EXPECT_NE(text.find("规则集目录  : " + ruleSetDir() + "\n"), std::string::npos);
  EXPECT_NE(text.find("dns: fake-ip ignored"), std::string::npos);
  // One replacement character for each of the two bad bytes, with the text after them kept.
  EXPECT_NE(text.find("\uFFFD\uFFFDcut"), std::string::npos);

  const MethodReply scan = call("detectNetworkConflicts");
  ASSERT_TRUE(scan.value.isString());
  // With exceptions turned off a parse failure yields a discarded value, which the array check
  // below turns into a readable test failure.
  const nlohmann::json lines = nlohmann::json::parse(scan.value.asString(), nullptr, false);
  ASSERT_TRUE(lines.is_array() && !lines.empty()) << scan.value.asString();
  // What the scan finds depends on the machine running the test, so just the closing verdict line
  // is checked.
  EXPECT_TRUE(lines.back().get<std::string>().starts_with("verdict:"));
}

TEST_F(VpnChannelTest, IdenticalPollsShareOneHelperCallAndOneAnswer) {
  registerWith(&transport_, ports());
  // Held before the first call is sent; otherwise that job could finish before the others arrive
  // and there would be nothing to share.
  transport_.hold("status");
  std::vector<std::string> order;
  // Like send(), but also notes the order in which the answers come in.
  const auto sendTagged = [&](const std::string& tag) {
    auto slot = std::make_shared<std::optional<MethodReply>>();
    app_.invokeMethod("status", {}, [slot, tag, &order](const MethodReply& reply) {
      *slot = reply;
      order.push_back(tag);
    });
    return slot;
  };
  ReplySlot first = sendTagged("first");
  // From here the first job is known to be inside the transport, so later calls meet one that is
  // running, not just queued.
  ASSERT_TRUE(SpinUntil([&] { return transport_.count("status") == 1; }));
  std::vector<ReplySlot> later = {sendTagged("a"), sendTagged("b"), sendTagged("c")};
  // Calls are handled in order: once this one is answered, the three
  // above have joined the job in flight.
  EXPECT_EQ(call("appVersion").isSuccess(), true);

  HelperReply running;
  running.ok = true;
  running.status = "running";
  // The script is set while the call is still held, so the one shared call returns it to four
  // callers.
  transport_.answer("status", 0, running);
  transport_.release("status");
  ASSERT_TRUE(SpinUntil([&] { return order.size() == 4; }));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "a", "b", "c"}));
  EXPECT_EQ(**first, Text("connected"));
  for (const ReplySlot& slot : later) EXPECT_EQ(**slot, Text("connected"));
  EXPECT_EQ(transport_.count("status"), 1u);

  // The finished job took its entry out of the pending map, so this call finds none and goes to
  // the helper again.
  EXPECT_EQ(call("status"), Text("connected"));
  EXPECT_EQ(transport_.count("status"), 2u);
}

// Holds the hand-back's wake-ups until the test lets them run.
class HeldWaker : public PlatformWaker {
 public:
  bool wake(std::function<void()> call) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    return true;
  }
  bool alive() const override { return true; }
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }
  void runAll() {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mutex_);
      // Swapped out under the lock and run without it, so a call that wakes the hopper again does
      // not deadlock on `mutex_`.
      due.swap(calls_);
    }
    for (auto& call : due) call();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::function<void()>> calls_;
};

TEST_F(VpnChannelTest, CallAfterTheSharedJobEndedStartsANewOne) {
  auto waker = std::make_shared<HeldWaker>();
  // Installed ahead of the registration, so the hand-backs of this host go through the waker the
  // test controls.
  ASSERT_TRUE(host_->hopper().create(waker));
  registerWith(&transport_, ports());
  ReplySlot first = send("stats");
  ASSERT_TRUE(SpinUntil([&] { return waker->waiting() == 1; }));  // done, answer not delivered
  // The first job has already taken its callers, though its answer is still undelivered. Joining
  // it now would leave this call without an answer, so a second job has to start, which the count
  // of 2 confirms.
  ReplySlot second = send("stats");
  ASSERT_TRUE(SpinUntil([&] { return transport_.count("stats") == 2; }));
  ASSERT_TRUE(SpinUntil([&] { return waker->waiting() == 2; }));
  // Delivers both replies, and each slot must get its own.
  waker->runAll();
  ASSERT_TRUE(SpinUntil([&] { return first->has_value() && second->has_value(); }));
  EXPECT_EQ(**first, Text("0,0"));
  EXPECT_EQ(**second, Text("0,0"));
}

TEST_F(VpnChannelTest, PlatformThreadStaysFreeWhileLanesAreBusy) {
  registerWith(&transport_, ports());
  transport_.answer("status", 3, {});
  transport_.hold("start");
  ReplySlot firstStart = send("start", Args({{"config", "{\"n\":1}"}}));
  // Waits until the first start occupies its lane, so the second one is sure to queue behind it.
  ASSERT_TRUE(SpinUntil([&] { return transport_.count("start") == 1; }));
  ReplySlot secondStart = send("start", Args({{"config", "{\"n\":2}"}}));

  // Inline methods, other lanes and the event loop all go on.
  EXPECT_TRUE(call("appVersion").isSuccess());
  EXPECT_EQ(call("lastExit"), Text("{}"));
  // "stop" has a lane of its own, so it is answered while a start is still held.
  EXPECT_EQ(call("stop"), Flag(true));
  EXPECT_EQ(call("status"), Text("disconnected"));
  EXPECT_EQ(call("fastModeStatus"), Text(R"({"running":true,"port":36801,"proxyIsOurs":true})"));
  EXPECT_EQ(call("rulesetDir"), Text(ruleSetDir()));

  // The second start waits for the first on its lane.
  EXPECT_EQ(transport_.count("start"), 1u);
  // Shows that the answers above came while the first start was blocked, not after it.
  EXPECT_FALSE(firstStart->has_value());
  transport_.release("start");
  ASSERT_TRUE(SpinUntil([&] { return firstStart->has_value() && secondStart->has_value(); }));
  EXPECT_EQ(**firstStart, Flag(true));
  EXPECT_EQ(**secondStart, Flag(true));
  // The two starts did not overlap in the transport, even though both were sent before the first
  // had finished.
  EXPECT_EQ(transport_.maxActive("start"), 1);
  const auto calls = transport_.calls();
  // The "stop" and "status" calls were recorded in between, so the starts are the first and last
  // entries, in the order they were sent.
  EXPECT_EQ(calls.front().config, "{\"n\":1}");
  EXPECT_EQ(calls.back().config, "{\"n\":2}");
}

TEST_F(VpnChannelTest, BrokenUtf8FromTheHelperIsRepairedAtTheChannel) {
  registerWith(&transport_, ports());
  HelperReply reply;
  reply.ok = true;
  // The bytes FF and FE are repaired one by one, while the cut-off sequence E4 B8 becomes a single
  // replacement character, which makes three in the answer.
  reply.data =
      "a\xFF\xFE"
      "b\xE4\xB8";
  transport_.answer("switchNode", 0, reply);
  EXPECT_EQ(call("switchNode", Args({{"tag", "x"}})), Text("a\uFFFD\uFFFDb\uFFFD"));

  HelperReply refused;
  refused.code = "core_refused\xC3";
  // Just the stray lead byte is replaced; the bracket after it is a character of its own and
  // survives. The code above is repaired in the same way.
  refused.error = "bad \xC3(";
  transport_.answer("start", 0, refused);
  EXPECT_EQ(call("start", Args({{"config", "{}"}})),
            MethodReply::error("core_refused\uFFFD", "bad \uFFFD("));
}

TEST_F(VpnChannelTest, AJobThatThrowsStillAnswersAndTheLaneGoesOn) {
  registerWith(&transport_, ports());
  services_->scanThrows = true;
  // The empty reply of RunJob arrives as a success without a value, not as an error.
  EXPECT_EQ(call("detectNetworkConflicts"), MethodReply::success());
  EXPECT_TRUE(
      log_.contains("[tarnwick/vpn] ★detectNetworkConflicts 执行时抛了异常(scan broke),这是 "
                    "bug,这次只能回空值\n"));
  services_->scanThrows = false;
  // The same method on the same lane answers normally again, so the exception did not end the
  // worker.
  EXPECT_EQ(call("detectNetworkConflicts"),
            Text(R"(["process:clash-verge","verdict:\"conflict\""])"));

  // A shared job that throws releases its callers, so the next poll runs.
  transport_.throwOn("delays", true);
  EXPECT_EQ(call("delays"), MethodReply::success());
  transport_.throwOn("delays", false);
  EXPECT_EQ(call("delays"), Text("{}"));
  // The transport records a call before it throws, so the failed poll and the good one are both
  // counted.
  EXPECT_EQ(transport_.count("delays"), 2u);
}

TEST_F(VpnChannelTest, RegistrationHappensOnceAndWiresTheTray) {
  registerWith(&transport_, ports());
  // The lanes' ready lines may come after the registration has returned, so they are waited for
  // and not expected at once.
  ASSERT_TRUE(SpinUntil([&] {
    int ready = 0;
    for (const std::string& line : log_.lines())
      ready += line.starts_with("[tarnwick/vpn] 工作队列 ");
    return ready == 6;
  }));
  for (const char* lane : {"long", "stop", "short", "file", "urltest", "fastmode"}) {
    EXPECT_TRUE(log_.contains(std::string("[tarnwick/vpn] 工作队列 ") + lane + " 已就绪\n"));
  }
  EXPECT_TRUE(log_.contains("[tarnwick/vpn] bridge/vpn 已注册(21 个方法)\n"));
  EXPECT_TRUE(log_.contains("[tarnwick/vpn] bridge/tray 已注册\n"));
  // The tray was handed the very channel that the host keeps.
  EXPECT_EQ(tray_->attached, host_->trayMethodChannel());

  bridge::MethodChannel tray(engine_.appMessenger(), "bridge/tray");
  std::optional<MethodReply> trayReply;
  tray.invokeMethod("model", Args({}), [&](const MethodReply& r) { trayReply = r; });
  ASSERT_TRUE(SpinUntil([&] { return trayReply.has_value(); }));
  EXPECT_TRUE(trayReply->isSuccess());
  EXPECT_EQ(tray_->methods, std::vector<std::string>{"model"});

  log_.clear();
  VpnChannel* before = host_->vpnChannel();
  // Uses a null transport on purpose of the checks below: had it replaced the first one, "stats"
  // would no longer reach `transport_`.
  EXPECT_FALSE(host_->registerChannels(&engine_.hostMessenger(), nullptr, {}));
  // The first registration's helper probe may still be logging from its
  // worker, so the refusal is looked for among the lines, not alone.
  const std::vector<std::string> lines = log_.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[tarnwick/vpn] 频道已经注册过了,这次跳过"), 1)
      << ::testing::PrintToString(lines);
  EXPECT_EQ(host_->vpnChannel(), before);
  EXPECT_EQ(call("stats"), Text("0,0"));  // still the first registration's transport
  EXPECT_EQ(transport_.count("stats"), 1u);
}

TEST_F(VpnChannelTest, NothingIsRegisteredWhenALaneCannotStartOrThereIsNoMessenger) {
  // Refused before any lane is started, so this one line is all that the log may hold.
  EXPECT_FALSE(host_->registerChannels(nullptr, &transport_, ports()));
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"[tarnwick/vpn] ★没有 messenger,"
                                                   "频道没注册成(界面上所有功能都会点了没反应)"});

  int started = 0;
  host_->setThreadStarter([&started](std::function<void()> body) {
    // Lanes start in the order long, stop, short, file, so the fourth start is "file". The thrown
    // error comes out in the log as a Windows error code, translated from EAGAIN.
    if (++started == 4) throw std::system_error(EAGAIN, std::generic_category());
    return std::thread(std::move(body));
  });
  EXPECT_FALSE(host_->registerChannels(&engine_.hostMessenger(), &transport_, ports()));
  EXPECT_TRUE(log_.contains("[tarnwick/vpn] ★工作队列 file 起不来(错误码 " +
                            std::to_string(platform::WinErrorFromErrno(EAGAIN)) +
                            "),频道没注册\n"));
  EXPECT_FALSE(log_.contains("已注册"));
  EXPECT_EQ(host_->vpnChannel(), nullptr);
  // No handler, as opposed to not implemented, shows that the failed attempt left nothing
  // listening on the channel.
  EXPECT_TRUE(call("appVersion").isNoHandler());

  // Off the platform thread nothing could carry results back.
  host_->setThreadStarter(WorkQueue::StartThread);
  log_.clear();
  BridgeChannelHost elsewhere;
  bool registered = true;
  // Joined at once, so `registered` can be read below without a lock.
  std::thread([&] {
    registered = elsewhere.registerChannels(&engine_.hostMessenger(), &transport_, ports());
  }).join();
  EXPECT_FALSE(registered);
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                              "[tarnwick/vpn] ★建不出隐藏窗口(错误码 6),异步结果没法回到平台线程",
                              "[tarnwick/vpn] ★频道没注册:结果搬不回平台线程"}));

  // A later attempt that can start its lanes registers.
  EXPECT_TRUE(host_->registerChannels(&engine_.hostMessenger(), &transport_, ports()));
  // Works on the same host that failed to start a lane above, so that failure did not block a new
  // attempt.
  EXPECT_TRUE(call("appVersion").isSuccess());
}

TEST_F(VpnChannelTest, ProcessRegistrationUsesTheEngineRegistrar) {
  // The process-wide host lives on; nothing here may be used after the test.
  EXPECT_TRUE(RegisterBridgeChannels(engine_, nullptr, {}));
  // This method needs neither helper nor services, so it can be answered with nothing wired. That
  // matters because the process-wide host outlives the fixture and must not hold its fakes.
  EXPECT_EQ(call("stopMonitors"), Flag(true));
  log_.clear();
  EXPECT_FALSE(RegisterBridgeChannels(engine_, nullptr, {}));
  // The first registration's helper probe may still be logging from its
  // worker, so the refusal is looked for among the lines, not alone.
  const std::vector<std::string> lines = log_.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[tarnwick/vpn] 频道已经注册过了,这次跳过"), 1)
      << ::testing::PrintToString(lines);
}

}  // namespace
}  // namespace tarnwick::runner
