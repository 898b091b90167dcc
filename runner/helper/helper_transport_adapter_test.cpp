/*
 * Drives the adapter against a scripted peer on a socket, a fake service query, a captured log and
 * a recording sink. A test scripts the peer or the service, makes calls and compares the verdicts
 * with the requests the peer saw, the lines logged and the words sent to the tray, so what was
 * held back is checked as well as what was sent. The fixture builds the adapter on first use, so
 * an endpoint or budget has to be chosen before the first call.
 */
#include "runner/helper/helper_transport_adapter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "peers/helper/fake_service_query.h"
#include "peers/helper/helper_peer.h"
#include "platform/debug_log.h"

namespace tarnwick::runner {
namespace {

using namespace std::chrono_literals;

// Posted requests report from a worker thread while the test thread reads, hence the mutex around
// the list and the atomic counter.
class RecordingSink : public HelperStatusSink {
 public:
  struct Update {
    std::string word;
    bool startInFlight;
  };
  void showHelperStatusText(const std::string& word, bool startInFlight) override {
    std::lock_guard lock(mutex_);
    updates_.push_back({word, startInFlight});
  }
  void requestTrayRefresh() override { ++refreshes_; }

  // Returns a copy, so a test can index it after the lock is gone while more updates arrive.
  std::vector<Update> updates() const {
    std::lock_guard lock(mutex_);
    return updates_;
  }
  int refreshes() const { return refreshes_.load(); }
  // Polls up to 400 times at 5 ms, about two seconds, and checks once more at the end, so a
  // timeout returns false instead of hanging.
  bool waitForUpdates(size_t n) const {
    for (int i = 0; i < 400 && updates().size() < n; ++i) std::this_thread::sleep_for(5ms);
    return updates().size() >= n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Update> updates_;
  std::atomic<int> refreshes_{0};
};

class HelperTransportAdapterTest : public ::testing::Test {
 protected:
  HelperTransportAdapterTest() : logScope_(log_) {}

  // The endpoint counts only on the call that builds the adapter; later calls return the same one
  // and ignore the argument.
  HelperTransportAdapter& adapter(std::string endpoint = {}) {
    if (!adapter_) {
      HelperPipeOptions o;
      o.endpoint = endpoint.empty() ? peer_.socketPath() : endpoint;
      o.serviceName = "TarnwickHelper";
      o.serviceQuery = service_;
      o.budgets = {300, 200, 2000, otherTotalMs_};
      // The peer runs under the test's own user, so that uid is the one to expect.
      o.expectedServerUid = static_cast<uint32_t>(::getuid());
      adapter_ = std::make_unique<HelperTransportAdapter>(std::move(o));
      adapter_->setStatusSink(sink_);
    }
    return *adapter_;
  }

  // The watchdog's budget for calls other than "start".
  int otherTotalMs_ = 300;

  HelperCallResult call(const std::string& verb, const std::string& config = {},
                        const std::string& arg = {}) {
    return adapter().call(verb, config, arg, verb == "start" ? 160000 : 8000);
  }

  // Counts matching lines, not matches: a line holding the text twice adds one.
  int logCount(std::string_view needle) const {
    int n = 0;
    for (const std::string& line : log_.lines()) n += line.find(needle) != std::string::npos;
    return n;
  }

  // The order of these members matters. The log capture exists before the scope that installs it,
  // and the adapter comes last, so it is destroyed first, while the peer, service, sink and log
  // are still there.
  platform::CapturingSink log_;
  platform::ScopedDebugSink logScope_;
  peers::HelperPeer peer_;
  std::shared_ptr<peers::FakeServiceQuery> service_ = std::make_shared<peers::FakeServiceQuery>();
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::unique_ptr<HelperTransportAdapter> adapter_;
};

TEST_F(HelperTransportAdapterTest, AnsweredCallTellsTheTrayAndLogsOnlyChanges) {
  peer_.setStatus("running");
  HelperCallResult r = call("status");
  EXPECT_EQ(r.reach, 0);
  EXPECT_EQ(r.verdictCode, "ok");
  EXPECT_TRUE(r.reply.ok);
  EXPECT_EQ(r.reply.status, "running");
  ASSERT_EQ(sink_->updates().size(), 1u);
  EXPECT_EQ(sink_->updates()[0].word, "running");
  EXPECT_FALSE(sink_->updates()[0].startInFlight);
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"[tarnwick] 小助手协议版本对得上(proto=2)"});

  // An identical second call adds no log line but does update the tray again: log texts are
  // compared with the last one, status words are not.
  r = call("status");
  EXPECT_EQ(r.reach, 0);
  EXPECT_EQ(log_.lines().size(), 1u);
  EXPECT_EQ(sink_->updates().size(), 2u);
}

// The builder rejects this argument, so the call ends before the round trip and before the sink is
// told.
TEST_F(HelperTransportAdapterTest, EncodeFailureIsNeitherSentNorShown) {
  const HelperCallResult r = call("setMode", "", "smart");
  EXPECT_EQ(r.reach, 1);
  EXPECT_EQ(r.verdictCode, "gui_encode_failed");
  EXPECT_EQ(logCount("★请求编码失败(这是我们自己的 bug),动词=setMode —— "), 1);
  EXPECT_TRUE(sink_->updates().empty());
  // Leaves time for a stray request to arrive; without the pause the empty list would prove
  // little.
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(peer_.requests().empty());
}

TEST_F(HelperTransportAdapterTest, StartIsRefusedToAHelperBelowTheMinimum) {
  peer_.setHelperVersion("3");
  HelperCallResult r = call("start", "{}");
  EXPECT_EQ(r.reach, 1);
  EXPECT_EQ(r.verdictCode, "helper_too_old");
  EXPECT_NE(r.verdictMessage.find("它报版本 3、协议 2"), std::string::npos);
  // No version is known yet, so "start" first asks for it; the answer 3 is below the minimum and
  // the start itself is not sent.
  EXPECT_EQ(peer_.requests(), std::vector<std::string>{"{\"cmd\":\"version\",\"proto\":2}"});
  EXPECT_EQ(logCount("★没发 start:后台小助手是旧版"), 1);
  // The refusal returns before showStatus, so the tray hears nothing.
  EXPECT_TRUE(sink_->updates().empty());

  r = call("status");
  EXPECT_EQ(r.reach, 0);

  // A newer helper is asked again and let through.
  peer_.setHelperVersion("5");
  r = call("start", "{}");
  EXPECT_EQ(r.reach, 0);
  EXPECT_EQ(peer_.requests().back(), "{\"cmd\":\"start\",\"config\":\"{}\",\"proto\":2}");
}

// Two scripted replies carry protocol 3 and the next two protocol 2: four calls, but one log line
// for each change of verdict.
TEST_F(HelperTransportAdapterTest, ProtocolVerdictIsLoggedWhenItChanges) {
  const std::string proto3 = "{\"ok\":true,\"proto\":3,\"status\":\"running\"}";
  peer_.script({.reply = proto3});
  peer_.script({.reply = proto3});
  const HelperCallResult r = call("status");
  // A protocol mismatch is logged but does not fail the call, because the reply still decoded.
  EXPECT_EQ(r.reach, 0);
  EXPECT_EQ(r.reply.proto, 3);
  call("status");
  call("status");
  call("status");
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                              "[tarnwick] ★小助手与 App 的协议版本对不上:它报 proto=3,我们是 2"
                              "(该升级谁由探测那一步判,★不是重装)",
                              "[tarnwick] 小助手协议版本对得上(proto=2)"}));
}

// No socket and no service: the probe proves that the helper is absent, so even "status" may
// report reach 3.
TEST_F(HelperTransportAdapterTest, MissingHelperIsProbedOnceAndLoggedOnce) {
  service_->setMissing();
  adapter(peer_.socketPath() + ".absent");
  HelperCallResult r = call("status");
  EXPECT_EQ(r.reach, 3);
  EXPECT_EQ(r.verdictCode, "helper_not_installed");
  EXPECT_EQ(r.verdictMessage, "还没装小助手,装一次(需要管理员授权)");
  EXPECT_EQ(service_->queries(), 1);
  EXPECT_EQ(logCount("探了一次后台小助手:服务没装;通道连不上;判定=够不着/安装;"), 1);
  EXPECT_EQ(logCount("往返没成:动词=status 判定=helper_not_installed 原因=helper_not_running "
                     "系统错误码=2 —— "),
            1);
  ASSERT_EQ(sink_->updates().size(), 1u);
  EXPECT_EQ(sink_->updates()[0].word, "");

  const size_t lines = log_.lines().size();
  // A different verb, but the same verdict code and system error, so the failure is not logged a
  // second time.
  r = call("stop");
  EXPECT_EQ(r.reach, 3);
  EXPECT_EQ(service_->queries(), 1);  // the probe is reused within 3 s
  EXPECT_EQ(log_.lines().size(), lines);

  // "start" always probes afresh and offers the repair advice.
  r = call("start", "{}");
  EXPECT_EQ(r.reach, 3);
  EXPECT_EQ(service_->queries(), 2);
  EXPECT_TRUE(r.verdictMessage.ends_with(
      "请用 root 身份(sudo)重新运行一次安装程序;如果还是这样,请把诊断信息回传给我们。"));
}

// With the service manager unreachable the state stays unknown, so the verdict has to be reach 1,
// not the 3 that means certainly down.
TEST_F(HelperTransportAdapterTest, UnreadableServiceStateIsNotReportedAsStopped) {
  service_->setManagerUnreachable();
  adapter(peer_.socketPath() + ".absent");
  const HelperCallResult r = call("status");
  EXPECT_EQ(r.reach, 1);
  EXPECT_EQ(r.verdictCode, "helper_busy_wait");
}

// Busy is settled by the connect result alone, so the service query count stays at zero.
TEST_F(HelperTransportAdapterTest, BusyHelperIsNeverProbed) {
  peer_.setBusy(true);
  const HelperCallResult r = call("status");
  EXPECT_EQ(r.reach, 1);
  EXPECT_EQ(r.verdictCode, "helper_busy");
  EXPECT_EQ(service_->queries(), 0);
}

TEST_F(HelperTransportAdapterTest, IdentityMismatchIsRefused) {
  // The peer lives in this process, so a service pid one above ours cannot be the process behind
  // the socket.
  service_->setRunning(static_cast<uint32_t>(::getpid()) + 1);
  const HelperCallResult r = call("status");
  EXPECT_EQ(r.reach, 2);
  EXPECT_EQ(r.verdictCode, "identity_pid_mismatch");
  EXPECT_TRUE(r.verdictMessage.ends_with("如果还是这样,请把诊断信息回传给我们。"));
  // The identity check comes before the write, so even after a pause the peer must have seen no
  // request.
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(peer_.requests().empty());
}

// Three ways to get no usable answer, all reach 1: a whole line that is not valid JSON, silence
// beyond the 300 ms budget, and a connection closed before the line end.
TEST_F(HelperTransportAdapterTest, UnusableAnswers) {
  struct Case {
    peers::HelperPeerStep step;
    const char* code;
  };
  const Case cases[] = {
      {{.reply = "{\"ok\":"}, "reply_unparsable"},
      {{.neverAnswer = true}, "helper_timeout"},
      {{.reply = "{}", .closeWithoutLineEnd = true}, "helper_io"},
  };
  for (const Case& c : cases) {
    peer_.script(c.step);
    const auto start = std::chrono::steady_clock::now();
    const HelperCallResult r = call("status");
    EXPECT_EQ(r.reach, 1) << c.code;
    EXPECT_EQ(r.verdictCode, c.code);
    // The silent peer ends only through the watchdog, so this bound fails if the budget is not
    // applied.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.code;
  }
}

TEST_F(HelperTransportAdapterTest, OversizedAnswer) {
  // Has to be set before the first call, which copies it into the adapter's budgets.
  otherTotalMs_ = 20000;  // sending 8 MiB must not meet the watchdog on a busy machine
  peer_.script({.oversizedBytes = 8388608 + 70000});
  const HelperCallResult r = call("status");
  EXPECT_EQ(r.reach, 1);
  EXPECT_EQ(r.verdictCode, "reply_too_large");
}

// The peer holds one start for 300 ms and the other for 900 ms, so the status call, the first
// start to end and the last one report in a known order.
TEST_F(HelperTransportAdapterTest, OverlappingStartsAreInFlightTogether) {
  ASSERT_EQ(call("version").reach, 0);  // version known: no probe before "start"
  peer_.script({.delayMs = 300});
  peer_.script({.delayMs = 900});
  std::thread first([this] { call("start", "{}"); });
  std::thread second([this] { call("start", "{}"); });
  // The version call is request one and the starts are two and three. A start is counted before it
  // is sent, so once the peer has three the counter must read 2.
  ASSERT_TRUE(peer_.waitForRequests(3, 2000));
  EXPECT_EQ(adapter().startsInFlight(), 2);
  call("status");  // answered at once while both starts wait
  first.join();
  second.join();
  EXPECT_EQ(adapter().startsInFlight(), 0);
  const auto updates = sink_->updates();
  ASSERT_EQ(updates.size(), 4u);
  EXPECT_FALSE(updates[0].startInFlight);  // the version call
  EXPECT_TRUE(updates[1].startInFlight);   // the status call during the starts
  EXPECT_TRUE(updates[2].startInFlight);   // the first start to end sees the other
  EXPECT_FALSE(updates[3].startInFlight);
}

TEST_F(HelperTransportAdapterTest, PostedTrayRequests) {
  peer_.setStatus("running");
  ASSERT_TRUE(adapter().requestStatusAsync());
  ASSERT_TRUE(sink_->waitForUpdates(1));
  EXPECT_EQ(sink_->updates()[0].word, "running");

  ASSERT_TRUE(adapter().requestStopAsync());
  ASSERT_TRUE(sink_->waitForUpdates(2));
  EXPECT_EQ(sink_->updates()[1].word, "stopped");

  // The helper refuses a second stop: the tray refreshes instead.
  ASSERT_TRUE(adapter().requestStopAsync());
  // The refresh arrives on a worker thread, so it is polled for, like the updates.
  for (int i = 0; i < 400 && sink_->refreshes() == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(sink_->refreshes(), 1);
  EXPECT_EQ(peer_.requests().size(), 3u);
}

TEST_F(HelperTransportAdapterTest, ShutdownCancelsCallsInFlightAndRefusesNewOnes) {
  // With the version known, "start" sends no version request first and is the peer's second
  // request.
  ASSERT_EQ(call("version").reach, 0);
  peer_.script({.neverAnswer = true});
  HelperCallResult inFlight;
  // `inFlight` is written by this thread and read only after the join.
  std::thread caller([&] { inFlight = call("start", "{}"); });
  ASSERT_TRUE(peer_.waitForRequests(2, 2000));
  std::this_thread::sleep_for(50ms);  // the start is waiting for its reply

  const auto start = std::chrono::steady_clock::now();
  adapter().shutdownHelperClient();
  caller.join();
  // The peer never answers, so a join this quick shows that the cancel ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(inFlight.reach, 1);
  // A cancelled round trip reaches the caller as a timeout, since the request was already sent and
  // the helper may still act on it.
  EXPECT_EQ(inFlight.verdictCode, "helper_timeout");

  const HelperCallResult after = call("status");
  EXPECT_EQ(after.reach, 1);
  EXPECT_EQ(after.verdictCode, "app_quitting");
  EXPECT_FALSE(adapter().requestStatusAsync());
  // Neither the call nor the posted request after shutdown reached the peer.
  EXPECT_EQ(peer_.requests().size(), 2u);
  // A second shutdown must do no harm; the adapter's destructor makes a third.
  adapter().shutdownHelperClient();
}

TEST_F(HelperTransportAdapterTest, StartupLogLine) {
  adapter().logStartupProbe();
  EXPECT_EQ(
      log_.lines(),
      std::vector<std::string>{
          "[tarnwick] 启动时查了一次后台小助手:服务装着、运行中(★把停着的服务起起来、或者装服务,"
          "都要管理员授权 —— 那是安装器的活,本版不做)"});
  // The start-up line comes from the service query alone, so the peer sees no traffic.
  EXPECT_TRUE(peer_.requests().empty());
}

}  // namespace
}  // namespace tarnwick::runner
