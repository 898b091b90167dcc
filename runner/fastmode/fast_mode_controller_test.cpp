#include "runner/fastmode/fast_mode_controller.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QEventLoop>
#include <QHttpServer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/autostart_entries.h"
#include "platform/debug_log.h"
#include "platform/system_info.h"
#include "runner/fastmode/crash_restore.h"
#include "runner/fastmode/fastmode_names.h"
#include "runner/fastmode/socks_probe.h"
#include "runner/fastmode/sysproxy_backup.h"
#include "runner/fastmode/sysproxy_names.h"
#include "testing/free_ports.h"
#include "testing/loopback_net.h"
#include "testing/sysproxy_test_fixture.h"

namespace tarnwick::runner {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kConfig =
    R"({"log":{"level":"info"},"tun":{"enable":true},"listen":"0.0.0.0:7890","mode":"rule"})";

using tarnwick::testing::FetchThroughSocks;
using tarnwick::testing::FreePorts;

using tarnwick::testing::PortSquatter;

// Another runner's core on a port: answers every SOCKS5 greeting as a
// ready core does.
class OtherCore {
 public:
  explicit OtherCore(int port) : port_(port) {
    if (port_.ok()) thread_ = std::thread([this] { serve(); });
  }
  ~OtherCore() {
    ::shutdown(port_.fd(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return port_.ok(); }

 private:
  void serve() {
    while (true) {
      const int client = ::accept(port_.fd(), nullptr, nullptr);
      if (client < 0) return;
      char greeting[3];
      if (::recv(client, greeting, sizeof greeting, MSG_WAITALL) == 3) {
        ::send(client, "\x05\x00", 2, MSG_NOSIGNAL);
      }
      ::close(client);
    }
  }

  PortSquatter port_;
  std::thread thread_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gone for good: reaped, or dead and waiting for whoever adopted it.
bool ProcessGone(int pid, int limitMs = 5000) {
  const std::int64_t deadline = platform::SteadyMs() + limitMs;
  while (true) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t close = text.rfind(')');
    if (!stat || (close != std::string::npos && text.compare(close, 3, ") Z") == 0)) return true;
    if (platform::SteadyMs() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Exited as this process, its parent, sees it: waitable, and left unreaped
// for the controller. A killed core's main thread shows as a zombie in /proc
// while its other threads are still ending; until they have, the parent
// cannot see the exit yet.
bool ChildExited(int pid, int limitMs = 5000) {
  const std::int64_t deadline = platform::SteadyMs() + limitMs;
  while (true) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return true;
    }
    if (platform::SteadyMs() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class FastModeControllerTest : public testing::SysProxyTest {
 protected:
  FastModeControllerTest() {
    home_.setEnv(kCoreDirEnv, TARNWICK_TEST_CORE_DIR);
    home_.setEnv("TWCORE_LAUNCH_LOG", home_.root() + "/launches.jsonl");
    for (const char* knob : {"TWCORE_FAULT", "TWCORE_FAULT_LAUNCHES", "TWCORE_DELAY_MS",
                             "TWCORE_IGNORE_STOP", "TWCORE_CRASH_AFTER_MS", "TWCORE_CHATTER_MS"}) {
      home_.setEnv(knob, std::nullopt);
    }
    setUserProxy(1, "10.9.8.7:3128", "intranet");
    userProxy_ = userSettings();
  }

  // The user's four values; the LAN flags that go with them are written
  // anew by every restore.
  ProxySnapshot userSettings() {
    ProxySnapshot s = snapshot();
    s.connFlags.reset();
    return s;
  }

  ~FastModeControllerTest() override {
    if (controller_) {
      controller_->stop(false);
      runLane();
    }
  }

  FastModeController& make(int portCount = 6, FastModeOptions options = {}) {
    ports_ = FreePorts(portCount);
    options.hintPorts = ports_;
    options.stopEventBrand = brand_;
    controller_ = std::make_unique<FastModeController>(session_, options);
    controller_->setLane([this](std::function<void()> job) {
      std::lock_guard<std::mutex> lock(laneMutex_);
      lane_.push_back(std::move(job));
    });
    return *controller_;
  }

  std::size_t laneSize() {
    std::lock_guard<std::mutex> lock(laneMutex_);
    return lane_.size();
  }

  void runLane() {
    std::vector<std::function<void()>> jobs;
    {
      std::lock_guard<std::mutex> lock(laneMutex_);
      jobs.swap(lane_);
    }
    for (auto& job : jobs) job();
  }

  // The stand-in's record, one object per line; `event` filters.
  std::vector<Json> records(const std::string& event = "launch") {
    std::vector<Json> out;
    std::istringstream lines(ReadFile(home_.root() + "/launches.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      const Json entry = Json::parse(line);
      if (entry.value("event", "") == event) out.push_back(entry);
    }
    return out;
  }

  // Waits until the stand-in has recorded `count` launches; a start holds
  // the controller from before its first launch until it returns.
  bool waitForLaunches(std::size_t count, int limitMs = 10000) {
    const std::int64_t deadline = platform::SteadyMs() + limitMs;
    while (true) {
      std::size_t launches = 0;
      std::istringstream lines(ReadFile(home_.root() + "/launches.jsonl"));
      for (std::string line; std::getline(lines, line);) {
        const Json entry = Json::parse(line, nullptr, false);  // a line being written fails
        if (entry.is_object() && entry.value("event", "") == "launch") ++launches;
      }
      if (launches >= count) return true;
      if (platform::SteadyMs() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Ticks until fast mode is seen off (the core died).
  FastModeSnapshot tickUntilOff(int limitMs = 8000) {
    const std::int64_t deadline = platform::SteadyMs() + limitMs;
    FastModeSnapshot s = controller_->statusTick();
    while (s.running && platform::SteadyMs() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      s = controller_->statusTick();
    }
    return s;
  }

  std::string coreLog() { return ReadFile(FastCoreLogPath()); }

  // Runs of these tests side by side must not share a stop event.
  const std::string brand_ = "Tarnwick-test-" + std::to_string(::getpid());
  SessionEndingState session_;
  std::unique_ptr<FastModeController> controller_;
  std::vector<int> ports_;
  ProxySnapshot userProxy_;
  std::mutex laneMutex_;
  std::vector<std::function<void()>> lane_;
};

TEST_F(FastModeControllerTest, EnableFetchThroughTheCoreAndDisable) {
  home_.setEnv("TORU_SECRET", "hidden");
  home_.setEnv("kavo_home", "hidden");
  QHttpServer web;
  web.route("/page", [] { return QString("hello from loopback"); });
  const quint16 webPort = web.listen(QHostAddress::LocalHost, 0);
  ASSERT_NE(webPort, 0);
  FastModeController& c = make();

  const FastModeResult on = c.start(kConfig, 0);
  ASSERT_TRUE(on.ok) << on.code << " " << on.detail;
  EXPECT_EQ(on.code, "ok");
  EXPECT_EQ(on.port, ports_[0]);
  EXPECT_TRUE(SysProxyIsOurs(on.port));
  EXPECT_EQ(snapshot().server, "127.0.0.1:" + std::to_string(on.port));
  EXPECT_EQ(FetchThroughSocks(on.port, webPort), "hello from loopback");

  // The core got the rewritten configuration, privately, and only the stop
  // event's variable of the reserved ones.
  const std::string config = FastModeDir() + "/config.json";
  EXPECT_EQ(ReadFile(config), R"({"log":{"level":"info"},"mode":"rule","listen":"127.0.0.1:)" +
                                  std::to_string(on.port) + "\"}");
  EXPECT_EQ(std::filesystem::status(config).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(FastModeDir()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  const std::vector<Json> launches = records();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0]["argv"],
            Json::array({std::string(TARNWICK_TEST_CORE_DIR) + "/kavo-core", "-c", config,
                         "-stop-event", "Global\\" + brand_ + "-fast-core-stop"}));
  EXPECT_EQ(launches[0]["reservedEnv"],
            Json::array({"TORU_STOP_EVENT=Global\\" + brand_ + "-fast-core-stop"}));
  EXPECT_EQ(launches[0]["cwd"], TARNWICK_TEST_CORE_DIR);
  EXPECT_EQ(launches[0]["pgid"], launches[0]["pid"]);
  const int pid = c.corePid();

  const FastModeSnapshot running = c.statusTick();
  EXPECT_TRUE(running.running);
  EXPECT_EQ(running.port, on.port);
  EXPECT_TRUE(running.proxyIsOurs);
  EXPECT_EQ(running.exitKind, "");
  const FastModeResult again = c.start(kConfig, 0);
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.code, "already_on");
  EXPECT_EQ(again.port, on.port);
  EXPECT_EQ(records().size(), 1u);

  const FastModeResult off = c.stop(false);
  EXPECT_TRUE(off.ok) << off.detail;
  EXPECT_EQ(off.code, "ok");
  EXPECT_EQ(off.port, 0);
  EXPECT_EQ(userSettings(), userProxy_);
  // With the core down its configuration, servers and secrets, is gone.
  EXPECT_FALSE(std::filesystem::exists(config));
  EXPECT_EQ(FastModeOptions{}.stopEventBrand, "Tarnwick");
  EXPECT_EQ(records("stop_event").size(), 1u);  // it ended on the event, not killed
  EXPECT_TRUE(ProcessGone(pid));
  EXPECT_EQ(FetchThroughSocks(on.port, webPort), "");

  const FastModeSnapshot stopped = c.statusTick();
  EXPECT_FALSE(stopped.running);
  EXPECT_EQ(stopped.port, 0);
  EXPECT_EQ(stopped.exitKind, "");
  // One left behind by a run that was killed goes at the next stop.
  { std::ofstream(config) << "{}"; }
  const FastModeResult none = c.stop(false);
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.code, "not_on");
  EXPECT_FALSE(std::filesystem::exists(config));
}

TEST_F(FastModeControllerTest, CoreFailuresGiveTheirCodes) {
  struct Case {
    const char* fault;
    int probeBudgetMs;
    std::string code;
    std::string item;
    std::size_t launches;
  };
  const Case cases[] = {
      {"reject_config", 8000, "core_config_rejected", "step=probe_listen op=probe_short err=0", 1},
      {"needs_auth", 8000, "core_needs_auth", "step=probe_listen op=probe_needs_auth err=0", 1},
      {"port_in_use", 8000, "core_port_in_use", "step=probe_listen op=probe_short err=0", 5},
      {"not_socks", 8000, "port_taken_by_other", "step=probe_listen op=probe_not_socks err=0", 5},
      {"exit_early", 8000, "core_exited_early", "step=probe_listen op=probe_short err=0", 5},
      {"silent", 600, "core_probe_timeout", "step=probe_listen op=probe_short err=0", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    std::filesystem::remove(home_.root() + "/launches.jsonl");
    home_.setEnv("TWCORE_FAULT", c.fault);
    FastModeOptions options;
    options.probeBudgetMs = c.probeBudgetMs;
    FastModeController& controller = make(6, options);
    const FastModeResult result = controller.start(kConfig, 0);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.detail, c.item);
    EXPECT_EQ(result.port, 0);
    const std::vector<Json> launches = records();
    EXPECT_EQ(launches.size(), c.launches);
    for (std::size_t i = 0; i < launches.size(); ++i) {
      EXPECT_EQ(launches[i]["argv"][2], FastModeDir() + "/config.json");
      EXPECT_TRUE(ProcessGone(launches[i]["pid"].get<int>()));
    }
    EXPECT_EQ(userSettings(), userProxy_);
    EXPECT_FALSE(controller.statusTick().running);
    // The restores armed while the core started go with it.
    EXPECT_FALSE(std::filesystem::exists(SysProxyBackupPath()));
    EXPECT_FALSE(platform::ReadAutostartEntry(kLogonRestoreEntryName).has_value());
    EXPECT_FALSE(IsEmergencyRestoreArmed());
    EXPECT_FALSE(std::filesystem::exists(platform::UserStorePath() + ".prepared"));
  }
}

TEST_F(FastModeControllerTest, RetriesOnTheNextPortAndWithoutTheStopEvent) {
  // Exits early once: the next free port is tried with the configuration
  // rewritten for it.
  home_.setEnv("TWCORE_FAULT", "exit_early");
  home_.setEnv("TWCORE_FAULT_LAUNCHES", "1");
  FastModeController& c = make(3);
  PortSquatter taken(ports_[1]);
  ASSERT_TRUE(taken.ok());
  FastModeResult result = c.start(kConfig, 0);
  ASSERT_TRUE(result.ok) << result.code << " " << result.detail;
  EXPECT_EQ(result.port, ports_[2]);
  // Built by appending: GCC 12 at -O3 reports a false -Wrestrict for a
  // literal prepended to a temporary string.
  std::string portText = ":";
  portText += std::to_string(ports_[2]);
  EXPECT_NE(ReadFile(FastModeDir() + "/config.json").find(portText), std::string::npos);
  EXPECT_EQ(records("listening").at(0)["port"], ports_[2]);
  EXPECT_TRUE(c.stop(false).ok);

  // Refuses the stop event: started again on the same port without one,
  // and a stop without an event waits the shorter time.
  std::filesystem::remove(home_.root() + "/launches.jsonl");
  home_.setEnv("TWCORE_FAULT", "stop_event_denied");
  home_.setEnv("TWCORE_FAULT_LAUNCHES", std::nullopt);
  result = c.start(kConfig, 0);
  ASSERT_TRUE(result.ok) << result.code << " " << result.detail;
  EXPECT_EQ(result.port, ports_[0]);
  const std::vector<Json> launches = records();
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[0]["argv"].size(), 5u);
  EXPECT_EQ(launches[1]["argv"].size(), 3u);
  EXPECT_EQ(launches[1]["reservedEnv"], Json::array());
  const std::int64_t before = platform::SteadyMs();
  EXPECT_TRUE(c.stop(false).ok);
  EXPECT_GE(platform::SteadyMs() - before, 700);
}

TEST_F(FastModeControllerTest, AnotherCoreAnsweringOnOurPortIsNotReady) {
  // Two runners found the same port free: the other's core took it first,
  // ours cannot listen there, and the other one answers our probe.
  home_.setEnv("TWCORE_DELAY_MS", "300");
  FastModeController& c = make(2);
  auto started = std::async(std::launch::async, [&c] { return c.start(kConfig, 0); });
  ASSERT_TRUE(waitForLaunches(1));
  OtherCore other(ports_[0]);
  ASSERT_TRUE(other.ok());
  const FastModeResult result = started.get();
  ASSERT_TRUE(result.ok) << result.code << " " << result.detail;
  EXPECT_EQ(result.port, ports_[1]);
  EXPECT_EQ(snapshot().server, "127.0.0.1:" + std::to_string(ports_[1]));
  EXPECT_EQ(records("listening").at(0)["port"], ports_[1]);
  EXPECT_TRUE(c.stop(false).ok);

  // With no other port to go to, the answer is our core's own reason.
  FastModeController& single = make(1);
  auto alone = std::async(std::launch::async, [&single] { return single.start(kConfig, 0); });
  ASSERT_TRUE(waitForLaunches(3));
  OtherCore again(ports_[0]);
  ASSERT_TRUE(again.ok());
  const FastModeResult refused = alone.get();
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.code, "no_free_port") << refused.detail;
  EXPECT_EQ(userSettings(), userProxy_);
}

TEST_F(FastModeControllerTest, EarlyRefusals) {
  FastModeController& c = make(3);

  // The preferred port comes first, and a taken one is passed over.
  {
    PortSquatter taken(ports_[0]);
    const int preferred = FreePorts(1)[0];
    FastModeResult result = c.start(kConfig, preferred);
    EXPECT_EQ(result.port, preferred);
    c.stop(false);
    PortSquatter alsoTaken(preferred);
    result = c.start(kConfig, preferred);
    EXPECT_EQ(result.port, ports_[1]);
    c.stop(false);
  }
  std::filesystem::remove(home_.root() + "/launches.jsonl");
  // The core's configuration holds the servers' secrets: no refusal leaves
  // it, nor one a killed run left behind.
  const std::string config = FastModeDir() + "/config.json";
  {
    PortSquatter a(ports_[0]), b(ports_[1]), d(ports_[2]);
    { std::ofstream(config) << "{}"; }
    const FastModeResult result = c.start(kConfig, 0);
    EXPECT_EQ(result.code, "no_free_port");
    EXPECT_EQ(result.detail, "");
    EXPECT_FALSE(std::filesystem::exists(config));
  }

  FastModeResult result = c.start("[]", 0);
  EXPECT_EQ(result.code, "config_not_object");
  EXPECT_EQ(result.detail, "step=write_config op=rewrite err=0");
  result = c.start("{\"a\":1,}", 0);
  EXPECT_EQ(result.code, "config_bad_json");
  EXPECT_EQ(result.detail, "step=write_config op=rewrite err=7");

  ASSERT_TRUE(
      platform::UserStore()
          .apply({{std::string(kProxyLockPolicyKey), "Proxy", platform::StoreValue::Dword(1)}})
          .ok);
  result = c.start(kConfig, 0);
  EXPECT_EQ(result.code, "policy_locked");
  EXPECT_EQ(result.detail, "step=check_policy op=policy err=0");
  ASSERT_TRUE(
      platform::UserStore().apply({{std::string(kProxyLockPolicyKey), "Proxy", std::nullopt}}).ok);

  home_.setEnv(kCoreDirEnv, home_.root());
  result = c.start(kConfig, 0);
  EXPECT_EQ(result.code, "core_missing");
  EXPECT_EQ(result.detail, "step=start_core op=exe_missing err=0");
  EXPECT_FALSE(std::filesystem::exists(config)) << "written before the core was looked for";
  // What was made ready for the change while the configuration was written
  // goes too.
  EXPECT_FALSE(std::filesystem::exists(SysProxyBackupPath()));
  EXPECT_FALSE(platform::ReadAutostartEntry(kLogonRestoreEntryName).has_value());
  EXPECT_FALSE(IsEmergencyRestoreArmed());
  EXPECT_FALSE(std::filesystem::exists(platform::UserStorePath() + ".prepared"));

  EXPECT_TRUE(records().empty());
  EXPECT_EQ(userSettings(), userProxy_);
}

// Installed where the desktop starts no program from an entry: Connect
// goes ahead without the log-in restore, and the log says so once.
TEST_F(FastModeControllerTest, ARefusedLogonEntryIsLoggedOncePerConnect) {
  FastModeController& c = make(3);
  platform::CapturingSink log;
  platform::ScopedDebugSink capture(log);
  SetRunnerExecutablePathForTesting("/opt/100%/tarnwick");
  for (int connect = 1; connect <= 2; ++connect) {
    const FastModeResult on = c.start(kConfig, 0);
    EXPECT_TRUE(on.ok) << on.code << " " << on.detail;
    const std::string text = log.text();
    std::size_t lines = 0;
    for (std::size_t at = text.find("op=logon_cmd_empty err=0"); at != std::string::npos;
         at = text.find("op=logon_cmd_empty err=0", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(connect)) << text;
    c.stop(true);
  }
  SetRunnerExecutablePathForTesting("");
  EXPECT_FALSE(platform::ReadAutostartEntry(kLogonRestoreEntryName).has_value());
}

TEST_F(FastModeControllerTest, CoreGoneWithoutStopIsSeenByTheTick) {
  FastModeController& c = make();
  FastModeResult result = c.start(kConfig, 0);
  ASSERT_TRUE(result.ok) << result.code;
  ASSERT_EQ(::kill(c.corePid(), SIGKILL), 0);
  FastModeSnapshot s = tickUntilOff();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.port, 0);
  EXPECT_EQ(s.exitKind, "killed");
  EXPECT_NE(coreLog().find("[exit] core gone without stop: code=1\r\n"), std::string::npos);
  // The restore waits for the lane.
  EXPECT_TRUE(SysProxyIsOurs(result.port));
  ASSERT_EQ(laneSize(), 1u);
  runLane();
  EXPECT_EQ(userSettings(), userProxy_);
  EXPECT_EQ(c.statusTick().exitKind, "killed");

  // A core that prints a panic line and exits reads as crashed. Its time
  // runs from its launch, and the start's system-proxy writes (each flushed
  // to disk) come before the first tick.
  home_.setEnv("TWCORE_CRASH_AFTER_MS", "1500");
  result = c.start(kConfig, 0);
  ASSERT_TRUE(result.ok) << result.code;
  EXPECT_EQ(c.statusTick().exitKind, "");
  s = tickUntilOff();
  EXPECT_EQ(s.exitKind, "crashed");
  // The tick has taken the core's last line before writing its own.
  const std::string log = coreLog();
  const std::size_t panic = log.find("panic: ");
  EXPECT_NE(panic, std::string::npos) << log;
  EXPECT_LT(panic, log.find("[exit] core gone without stop: code=2\r\n")) << log;
  runLane();
  home_.setEnv("TWCORE_CRASH_AFTER_MS", std::nullopt);

  // A start that finds the core dead unseen gives the proxy back first and
  // starts afresh.
  result = c.start(kConfig, 0);
  ASSERT_TRUE(result.ok);
  const int old = c.corePid();
  ::kill(old, SIGKILL);
  ASSERT_TRUE(ChildExited(old));
  result = c.start(kConfig, 0);
  ASSERT_TRUE(result.ok) << result.code;
  EXPECT_EQ(result.code, "ok");
  EXPECT_NE(c.corePid(), old);
  EXPECT_TRUE(SysProxyIsOurs(result.port));
  EXPECT_TRUE(c.stop(false).ok);
  EXPECT_EQ(userSettings(), userProxy_);
}

TEST_F(FastModeControllerTest, StopThatCannotRestoreLeavesTheCoreServing) {
  home_.setEnv("TWCORE_CHATTER_MS", "20");
  FastModeController& c = make();
  const FastModeResult on = c.start(kConfig, 0);
  ASSERT_TRUE(on.ok) << on.code;

  store_.failNextWrites(100);
  const FastModeResult off = c.stop(false);
  EXPECT_FALSE(off.ok);
  EXPECT_FALSE(off.code.empty());
  EXPECT_EQ(off.port, on.port);
  // Still on, still talking (its output drained, so no broken pipe), still
  // serving SOCKS.
  const std::size_t logged = coreLog().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_GT(coreLog().size(), logged);
  const FastModeSnapshot s = c.statusTick();
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.port, on.port);
  std::uint32_t error = 0;
  EXPECT_EQ(ProbeSocks5(on.port, &error), SocksProbeResult::kReady);

  store_.failNextWrites(0);
  const FastModeResult second = c.stop(false);
  EXPECT_TRUE(second.ok) << second.detail;
  EXPECT_EQ(userSettings(), userProxy_);
  EXPECT_EQ(c.corePid(), 0);
}

TEST_F(FastModeControllerTest, CoreIgnoringTheStopEventIsEnded) {
  home_.setEnv("TWCORE_IGNORE_STOP", "1");
  FastModeOptions options;
  options.stopWaits.afterEventMs = 600;
  FastModeController& c = make(3, options);
  ASSERT_TRUE(c.start(kConfig, 0).ok);
  const int pid = c.corePid();
  const std::int64_t before = platform::SteadyMs();
  EXPECT_TRUE(c.stop(false).ok);
  EXPECT_GE(platform::SteadyMs() - before, 550);
  EXPECT_TRUE(ProcessGone(pid));
  EXPECT_TRUE(records("stop_event").empty());
}

TEST_F(FastModeControllerTest, StatusTickNeverWaitsForABusyController) {
  home_.setEnv("TWCORE_DELAY_MS", "1200");
  FastModeController& c = make(3);
  ASSERT_TRUE(c.start(kConfig, 0).ok);
  ASSERT_TRUE(c.stop(true).ok);

  std::future<FastModeResult> starting =
      std::async(std::launch::async, [&c] { return c.start(kConfig, 0); });
  ASSERT_TRUE(waitForLaunches(2));  // the start is under way, the core not yet listening
  const std::int64_t before = platform::SteadyMs();
  const FastModeSnapshot busy = c.statusTick();
  EXPECT_LT(platform::SteadyMs() - before, 600);  // far below the core's 1200 ms
  EXPECT_FALSE(busy.running);
  EXPECT_EQ(busy.exitKind, "");  // the start cleared the "asked" of the stop
  ASSERT_TRUE(starting.get().ok);
  EXPECT_TRUE(c.statusTick().running);
}

TEST_F(FastModeControllerTest, GuardReassertsOnTheLane) {
  FastModeController& c = make(3);
  const FastModeResult on = c.start(kConfig, 0);
  ASSERT_TRUE(on.ok);
  EXPECT_TRUE(c.statusTick().proxyIsOurs);
  EXPECT_EQ(laneSize(), 0u);

  setUserProxy(1, "10.1.1.1:8080");  // another program takes the proxy
  EXPECT_FALSE(c.statusTick().proxyIsOurs);
  EXPECT_EQ(laneSize(), 1u);
  EXPECT_FALSE(c.statusTick().proxyIsOurs);
  EXPECT_EQ(laneSize(), 1u);  // one re-assert at a time
  runLane();
  EXPECT_TRUE(SysProxyIsOurs(on.port));
  EXPECT_NE(coreLog().find("[guard] sysproxy stolen -> reasserted: ok attempt=1 next_in_ticks=0"),
            std::string::npos);
  EXPECT_TRUE(c.statusTick().proxyIsOurs);
  // The stop gives back the user's settings from before fast mode.
  EXPECT_TRUE(c.stop(false).ok);
  EXPECT_EQ(userSettings(), userProxy_);
}

TEST_F(FastModeControllerTest, SessionEnding) {
  FastModeController& c = make(3);
  ASSERT_TRUE(c.start(kConfig, 0).ok);
  setUserProxy(1, "10.1.1.1:8080");
  session_.begin();
  EXPECT_FALSE(c.statusTick().proxyIsOurs);
  EXPECT_EQ(laneSize(), 0u);  // no re-assert once the session ends
  EXPECT_TRUE(c.stop(false).ok);

  const FastModeResult refused = c.start(kConfig, 0);
  EXPECT_EQ(refused.code, "app_quitting");
  EXPECT_EQ(refused.detail, "session ending: not starting fast-mode core");
}

TEST_F(FastModeControllerTest, SessionEndingDuringStartStopsTheCore) {
  home_.setEnv("TWCORE_DELAY_MS", "800");
  FastModeController& c = make(3);
  std::future<FastModeResult> starting =
      std::async(std::launch::async, [&c] { return c.start(kConfig, 0); });
  ASSERT_TRUE(waitForLaunches(1));  // the core is up, not yet listening
  session_.begin();
  const FastModeResult result = starting.get();
  EXPECT_EQ(result.code, "app_quitting");
  EXPECT_EQ(result.detail, "session ending: cancelled fast-mode startup");
  ASSERT_EQ(records().size(), 1u);
  EXPECT_TRUE(ProcessGone(records()[0]["pid"].get<int>()));
  EXPECT_EQ(userSettings(), userProxy_);
}

TEST_F(FastModeControllerTest, AsyncStopIsMarkedAsked) {
  FastModeController& c = make(3);
  std::promise<FastModeResult> nothing;
  c.stopAsync([&nothing](const FastModeResult& r) { nothing.set_value(r); });
  EXPECT_EQ(nothing.get_future().get().code, "not_on");
  EXPECT_EQ(c.statusTick().exitKind, "asked");

  ASSERT_TRUE(c.start(kConfig, 0).ok);
  std::promise<FastModeResult> stopped;
  c.stopAsync([&stopped](const FastModeResult& r) { stopped.set_value(r); });
  const FastModeResult result = stopped.get_future().get();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.code, "ok");
  const FastModeSnapshot s = c.statusTick();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.exitKind, "asked");
  EXPECT_EQ(userSettings(), userProxy_);
}

// The runner's part of CoreDiesWithTheRunner, run in a process of its own.
TEST(FastModeRunnerRole, StartCoreAndWait) {
  const char* pidFile = std::getenv("TARNWICK_TEST_RUNNER_ROLE");
  if (pidFile == nullptr) GTEST_SKIP() << "the runner process of CoreDiesWithTheRunner";
  FastModeOptions options;
  options.hintPorts = FreePorts(3);
  options.stopEventBrand = "Tarnwick-test-runner-" + std::to_string(::getpid());
  auto* controller = new FastModeController(*new SessionEndingState(), options);
  const FastModeResult result = controller->start(kConfig, 0);
  {
    std::ofstream out(std::string(pidFile) + ".tmp");
    out << (result.ok ? controller->corePid() : -1) << " " << result.code << "\n";
  }
  std::filesystem::rename(std::string(pidFile) + ".tmp", pidFile);
  while (true) ::pause();
}

TEST_F(FastModeControllerTest, CoreDiesWithTheRunner) {
  // Orphans come to this process, so the core's end can be watched.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string pidFile = home_.root() + "/core.pid";
  home_.setEnv("TARNWICK_TEST_RUNNER_ROLE", pidFile);
  const pid_t runner = ::fork();
  if (runner == 0) {
    ::execl("/proc/self/exe", "runner", "--gtest_filter=FastModeRunnerRole.StartCoreAndWait",
            nullptr);
    ::_exit(127);
  }
  ASSERT_GT(runner, 0);
  int core = 0;
  std::string code;
  const std::int64_t deadline = platform::SteadyMs() + 30000;
  while (core == 0 && platform::SteadyMs() < deadline) {
    std::ifstream in(pidFile);
    if (!(in >> core >> code)) core = 0;
    if (core == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GT(core, 0) << code;

  ASSERT_EQ(::kill(runner, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(runner, &status, 0), runner);
  pid_t reaped = 0;
  const std::int64_t limit = platform::SteadyMs() + 5000;
  while (reaped != core && platform::SteadyMs() < limit) {
    reaped = ::waitpid(core, &status, WNOHANG);
    if (reaped != core) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_EQ(reaped, core) << "the core outlived its runner";
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

}  // namespace
}  // namespace tarnwick::runner
