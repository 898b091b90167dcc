// Whole runner processes, started the way the system starts them, in a
// temporary home: the client modes, the single instance, and the ways out
// that must leave the user's own proxy settings in place.

#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <unistd.h>
#include <QProcessEnvironment>
#include <QTest>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/instance_messages.h"
#include "platform/internet_options.h"
#include "platform/key_value_store.h"
#include "platform/linux/gsettings_proxy.h"
#include "platform/linux/store_internet_options.h"
#include "platform/port_probe.h"
#include "runner/fastmode/fast_mode_controller.h"
#include "runner/fastmode/fastmode_names.h"
#include "runner/fastmode/sysproxy_backup.h"
#include "runner/fastmode/system_proxy.h"
#include "runner/shell/shell_names.h"
#include "testing/free_ports.h"
#include "testing/sysproxy_test_fixture.h"
#include "testing/temp_home.h"
#include "testing/test_process.h"

namespace tarnwick::runner {
namespace {

constexpr int kWaitLimitMs = tarnwick::testing::TestProcess::kWaitLimitMs;

// The test's environment for a runner: a desktop without proxy settings of
// its own (no settings schemas to be found), so the per-user store the test
// writes is the one truth; the desktop's mirror has its own tests.
// The application module's sign-in page may mount the panel gateway's
// hidden web page (no panel answers here), and the web engine refuses to
// start as root with its sandbox on, as the web-view tests run it.
QProcessEnvironment RunnerEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_DATA_DIRS", env.value("HOME") + "/no-desktop-data");
  if (::geteuid() == 0) env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
  env.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
  return env;
}

class Runner : public tarnwick::testing::TestProcess {
 public:
  Runner(const char* exe, const QStringList& args,
         const QProcessEnvironment& env = RunnerEnvironment())
      : TestProcess(exe, args, env) {}
};

bool WaitForInstance() {
  return QTest::qWaitFor(
      [] {
        std::uint32_t error = 0;
        // An empty message: the instance ignores it.
        return platform::InstanceMessageClient::Connect(kInstanceName, &error) != nullptr;
      },
      kWaitLimitMs);
}

class RunnerProcessTest : public ::testing::Test {
 protected:
  // Every runner started here takes fast mode's ports from free ones, not
  // the built-in ones another suite's runners may hold.
  RunnerProcessTest() {
    previousOptions_ = platform::SetInternetOptionsForTesting(&options_);
    std::string list;
    for (const int port : ports_) list += (list.empty() ? "" : ",") + std::to_string(port);
    home_.setEnv(kFastModePortsEnv, list);
    home_.setEnv(kStopEventBrandEnv,
                 "Tarnwick-" + std::filesystem::path(home_.root()).filename().string());
  }
  ~RunnerProcessTest() override { platform::SetInternetOptionsForTesting(previousOptions_); }

  // The user's own settings, as they were before the runner touched them.
  static ProxySnapshot UserProxy() {
    ProxySnapshot s;
    s.enable = 1;
    s.server = "10.20.30.40:3128";
    s.override = "*.corp.example;<local>";
    return s;
  }

  static void WriteProxy(const ProxySnapshot& s) {
    const std::string key(platform::kInternetSettingsKey);
    const auto text = [](const std::optional<std::string>& v) {
      return v ? std::optional(platform::StoreValue::String(*v)) : std::nullopt;
    };
    ASSERT_TRUE(platform::UserStore()
                    .apply({{key, "ProxyEnable",
                             s.enable ? std::optional(platform::StoreValue::Dword(*s.enable))
                                      : std::nullopt},
                            {key, "ProxyServer", text(s.server)},
                            {key, "ProxyOverride", text(s.override)},
                            {key, "AutoConfigURL", text(s.pac)}})
                    .ok);
  }

  // The four values the user sees.
  static ProxySnapshot CurrentProxy() {
    ProxySnapshot s;
    std::string detail;
    EXPECT_TRUE(ReadProxySnapshot(&s, &detail)) << detail;
    s.connFlags.reset();
    return s;
  }

  static QProcessEnvironment ProbeEnvironment(bool fastMode, bool closeAfter) {
    QProcessEnvironment env = RunnerEnvironment();
    env.insert("TARNWICK_CORE_DIR", TARNWICK_TEST_CORE_DIR);
    if (fastMode) env.insert("TARNWICK_PROBE_FAST_MODE", "1");
    if (closeAfter) env.insert("TARNWICK_PROBE_CLOSE_AFTER", "1");
    return env;
  }

  // Waits for the probe runner's fast mode; the port it runs on. The proxy
  // points at it unless the runner may already be on its way out.
  int StartWithFastMode(Runner& runner, bool checkProxy = true) {
    const std::string marker = "probe: fastModeEnable=";
    if (!runner.waitForLog(marker)) {
      ADD_FAILURE() << runner.log();
      return 0;
    }
    const std::string log = runner.log();
    const std::size_t at = log.find(marker) + marker.size();
    const auto reply = nlohmann::json::parse(log.substr(at, log.find('\n', at) - at), nullptr,
                                             false);
    EXPECT_TRUE(reply.is_object() && reply.value("ok", false)) << log;
    const int port = reply.is_object() ? reply.value("port", 0) : 0;
    // One of the ports the runner was told to use, never a built-in one.
    EXPECT_NE(std::find(ports_.begin(), ports_.end(), port), ports_.end()) << port;
    if (checkProxy) {
      EXPECT_EQ(CurrentProxy().server, "127.0.0.1:" + std::to_string(port));
    }
    return port;
  }

  tarnwick::testing::TempHome home_;
  const std::vector<int> ports_ = tarnwick::testing::FreePorts(3);
  platform::StoreInternetOptions options_{nullptr};
  platform::InternetOptions* previousOptions_ = nullptr;
};

TEST_F(RunnerProcessTest, RestoreSwitchPutsTheUsersProxyBackAndWinsOverTheOthers) {
  // Fast mode's proxy left behind by a run that never reached its exit,
  // pointing at one of its ports that nobody listens on any more.
  const int kDeadPort = ports_.back();
  std::string detail;
  ASSERT_TRUE(WriteSysProxyBackup(UserProxy(), kDeadPort, &detail)) << detail;
  ProxySnapshot ours;
  ours.enable = 1;
  ours.server = "127.0.0.1:" + std::to_string(kDeadPort);
  ours.override = "<local>";
  WriteProxy(ours);

  // And the core's configuration that run left, with the servers' secrets.
  const std::string config = FastModeDir() + "/config.json";
  platform::EnsureDir(FastModeDir());
  { std::ofstream(config) << "{}"; }

  Runner runner(TARNWICK_TEST_RUNNER, {"--tray", "--quit-for-upgrade", "--restore-sysproxy"});
  EXPECT_EQ(runner.exitCode(), 0) << runner.log();
  EXPECT_EQ(CurrentProxy(), UserProxy()) << runner.log();
  EXPECT_FALSE(std::filesystem::exists(config));
  EXPECT_NE(runner.log().find("登录时还原:restored"), std::string::npos) << runner.log();
  // It names no mechanism of another system.
  EXPECT_EQ(runner.log().find("RunOnce"), std::string::npos) << runner.log();
  // No instance was made.
  EXPECT_EQ(runner.log().find("本次运行身份"), std::string::npos);

  // Nothing left to restore: still 0.
  Runner again(TARNWICK_TEST_RUNNER, {"--restore-sysproxy"});
  EXPECT_EQ(again.exitCode(), 0);
  EXPECT_EQ(CurrentProxy(), UserProxy());

  // A running instance may have a core on it: then it stays.
  Runner first(TARNWICK_TEST_RUNNER, {"--tray"});
  ASSERT_TRUE(WaitForInstance()) << first.log();
  { std::ofstream(config) << "{}"; }
  Runner during(TARNWICK_TEST_RUNNER, {"--restore-sysproxy"});
  EXPECT_EQ(during.exitCode(), 0);
  EXPECT_TRUE(std::filesystem::exists(config));
  first.signal(SIGTERM);
  EXPECT_EQ(first.exitCode(), 0) << first.log();
}

TEST_F(RunnerProcessTest, SecondStartShowsTheFirstAndQuitForUpgradeEndsIt) {
  Runner none(TARNWICK_TEST_RUNNER, {"--quit-for-upgrade"});
  EXPECT_EQ(none.exitCode(), 2) << none.log();
  EXPECT_NE(none.log().find("--quit-for-upgrade:no_instance"), std::string::npos);

  Runner first(TARNWICK_TEST_RUNNER, {"--tray"});
  ASSERT_TRUE(WaitForInstance()) << first.log();

  Runner second(TARNWICK_TEST_RUNNER, {});
  EXPECT_EQ(second.exitCode(), 0) << second.log();
  EXPECT_TRUE(first.waitForLog("又启动了一次:把主窗口叫到前面")) << first.log();
  // The second start wrote its identity line and nothing else of a start.
  EXPECT_NE(second.log().find("本次运行身份"), std::string::npos);
  EXPECT_EQ(second.log().find("系统代理启动自愈"), std::string::npos) << second.log();

  Runner quit(TARNWICK_TEST_RUNNER, {"--quit-for-upgrade"});
  EXPECT_EQ(quit.exitCode(), 0) << quit.log() << first.log();
  EXPECT_NE(quit.log().find("--quit-for-upgrade:quit_confirmed"), std::string::npos);
  EXPECT_EQ(first.exitCode(), 0) << first.log();
  EXPECT_NE(first.log().find("收到安装器「升级前请退出」"), std::string::npos);
  EXPECT_NE(first.log().find("退出收尾·先还原系统代理:"), std::string::npos);

  Runner after(TARNWICK_TEST_RUNNER, {"--quit-for-upgrade"});
  EXPECT_EQ(after.exitCode(), 2);
}

TEST_F(RunnerProcessTest, TerminationSignalGivesTheUsersProxyBackAndStopsTheCore) {
  for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(sig);
    WriteProxy(UserProxy());
    Runner runner(TARNWICK_TEST_PROBE_RUNNER, {}, ProbeEnvironment(true, false));
    const int port = StartWithFastMode(runner);
    ASSERT_GT(port, 0);
    ASSERT_TRUE(platform::ProbePortListening(port, 1000));

    runner.signal(sig);
    EXPECT_EQ(runner.exitCode(), 0) << runner.log();
    EXPECT_EQ(CurrentProxy(), UserProxy()) << runner.log();
    EXPECT_NE(runner.log().find("注销/关机:系统代理已兜底还原"), std::string::npos);
    EXPECT_NE(runner.log().find("快速模式退出收尾:ok"), std::string::npos) << runner.log();
    EXPECT_FALSE(platform::ProbePortListening(port, 200)) << "the core still runs";
  }
}

TEST_F(RunnerProcessTest, TerminationDuringStartStillTakesTheWayOut) {
  WriteProxy(UserProxy());
  Runner runner(TARNWICK_TEST_PROBE_RUNNER, {}, ProbeEnvironment(true, false));
  ASSERT_TRUE(runner.waitForLog("本次运行身份")) << runner.log();
  runner.signal(SIGTERM);
  EXPECT_EQ(runner.exitCode(), 0) << runner.log();
  EXPECT_NE(runner.log().find("快速模式退出收尾"), std::string::npos) << runner.log();
  EXPECT_EQ(CurrentProxy(), UserProxy()) << runner.log();
}

// Every polite way out gives the desktop's own settings back as well as the
// store's: GIO's keyfile store in the temporary home stands for the
// desktop's, read afresh by every process.
TEST_F(RunnerProcessTest, EveryPoliteWayOutGivesTheDesktopItsProxyBack) {
  home_.setEnv("GSETTINGS_BACKEND", "keyfile");
  platform::GsettingsProxy desktop;
  platform::DesktopProxyState defaults;
  if (!desktop.read(&defaults)) GTEST_SKIP() << "the desktop proxy schema is not installed";
  platform::DesktopProxyState user = defaults;
  user.mode = "manual";
  user.http = {"proxy.corp", 3128};
  user.https = {"secure.corp", 3129};
  user.ignoreHosts = {"localhost", "*.corp"};
  ASSERT_TRUE(desktop.write(user, defaults));
  // The store takes the desktop's settings, as a start does.
  platform::StoreInternetOptions mirror(std::make_unique<platform::GsettingsProxy>());
  ASSERT_EQ(mirror.resynchronise({}), 0u);
  ProxySnapshot userStore;
  std::string detail;
  ASSERT_TRUE(ReadProxySnapshot(&userStore, &detail));
  ASSERT_EQ(userStore.server, "http=proxy.corp:3128;https=secure.corp:3129");

  enum class Way { kSignal, kCloseWindow, kQuitForUpgrade };
  const std::pair<Way, int> ways[] = {{Way::kSignal, SIGTERM},     {Way::kSignal, SIGHUP},
                                      {Way::kSignal, SIGINT},      {Way::kSignal, SIGQUIT},
                                      {Way::kCloseWindow, 0},      {Way::kQuitForUpgrade, 0}};
  for (const auto& [way, sig] : ways) {
    SCOPED_TRACE(static_cast<int>(way) * 100 + sig);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TARNWICK_CORE_DIR", TARNWICK_TEST_CORE_DIR);
    env.insert("TARNWICK_PROBE_FAST_MODE", "1");
    if (way == Way::kCloseWindow) env.insert("TARNWICK_PROBE_CLOSE_AFTER", "1");
    Runner runner(TARNWICK_TEST_PROBE_RUNNER, {}, env);
    const int port = StartWithFastMode(runner, way != Way::kCloseWindow);
    ASSERT_GT(port, 0);
    if (way != Way::kCloseWindow) {
      platform::DesktopProxyState ours;
      ASSERT_TRUE(desktop.read(&ours));
      EXPECT_EQ(ours.http, (platform::DesktopProxyEndpoint{"127.0.0.1", port}));
    }
    if (way == Way::kSignal) runner.signal(sig);
    if (way == Way::kQuitForUpgrade) {
      Runner quit(TARNWICK_TEST_RUNNER, {"--quit-for-upgrade"}, env);
      EXPECT_EQ(quit.exitCode(), 0) << quit.log();
    }
    EXPECT_EQ(runner.exitCode(), 0) << runner.log();
    platform::DesktopProxyState after;
    ASSERT_TRUE(desktop.read(&after));
    EXPECT_EQ(after, user) << runner.log();
    ProxySnapshot store;
    ASSERT_TRUE(ReadProxySnapshot(&store, &detail));
    EXPECT_EQ(store, userStore) << runner.log();
    EXPECT_FALSE(platform::ProbePortListening(port, 200)) << "the core still runs";
  }
}

TEST_F(RunnerProcessTest, ACrashGivesTheUsersProxyBackAndStillCrashes) {
  for (const int sig : {SIGSEGV, SIGABRT}) {
    SCOPED_TRACE(sig);
    WriteProxy(UserProxy());
    Runner runner(TARNWICK_TEST_PROBE_RUNNER, {}, ProbeEnvironment(true, false));
    ASSERT_GT(StartWithFastMode(runner), 0);
    runner.signal(sig);
    EXPECT_TRUE(runner.crashed()) << runner.log();
    EXPECT_EQ(CurrentProxy(), UserProxy()) << runner.log();
  }
}

// A kill leaves no way out at all: the proxy keeps pointing at the dead
// run's port until the next start mends it.
TEST_F(RunnerProcessTest, AKillWhileConnectedIsMendedByTheNextStart) {
  WriteProxy(UserProxy());
  Runner killed(TARNWICK_TEST_PROBE_RUNNER, {}, ProbeEnvironment(true, false));
  const int port = StartWithFastMode(killed);
  ASSERT_GT(port, 0);
  killed.signal(SIGKILL);
  EXPECT_TRUE(killed.crashed());
  EXPECT_EQ(CurrentProxy().server, "127.0.0.1:" + std::to_string(port));
  const std::string config = FastModeDir() + "/config.json";
  EXPECT_TRUE(std::filesystem::exists(config));
  // The core goes with its runner.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !platform::ProbePortListening(port, 100); },
                              kWaitLimitMs));

  Runner next(TARNWICK_TEST_RUNNER, {"--tray"});
  ASSERT_TRUE(next.waitForLog("系统代理启动自愈")) << next.log();
  EXPECT_EQ(CurrentProxy(), UserProxy()) << next.log();
  EXPECT_FALSE(std::filesystem::exists(config)) << "the servers' secrets outlived their core";
  next.signal(SIGTERM);
  EXPECT_EQ(next.exitCode(), 0) << next.log();
  EXPECT_EQ(CurrentProxy(), UserProxy()) << next.log();
}

TEST_F(RunnerProcessTest, ClosingTheWindowWithoutATrayQuitsAndGivesTheProxyBack) {
  WriteProxy(UserProxy());
  Runner runner(TARNWICK_TEST_PROBE_RUNNER, {}, ProbeEnvironment(true, true));
  const int port = StartWithFastMode(runner, false);
  ASSERT_GT(port, 0);
  EXPECT_EQ(runner.exitCode(), 0) << runner.log();
  EXPECT_EQ(CurrentProxy(), UserProxy()) << runner.log();
  EXPECT_NE(runner.log().find("退出收尾·先还原系统代理:restored"), std::string::npos)
      << runner.log();
  EXPECT_FALSE(platform::ProbePortListening(port, 200)) << "the core still runs";
}

TEST_F(RunnerProcessTest, TrayStartKeepsTheWindowHidden) {
  for (const bool tray : {true, false}) {
    SCOPED_TRACE(tray);
    Runner runner(TARNWICK_TEST_PROBE_RUNNER, tray ? QStringList{"--tray"} : QStringList{},
                  ProbeEnvironment(false, false));
    EXPECT_TRUE(runner.waitForLog(tray ? "probe: window visible=0" : "probe: window visible=1"))
        << runner.log();
    ASSERT_TRUE(WaitForInstance());
    Runner quit(TARNWICK_TEST_RUNNER, {"--quit-for-upgrade"});
    EXPECT_EQ(quit.exitCode(), 0);
    EXPECT_EQ(runner.exitCode(), 0) << runner.log();
  }
}

}  // namespace
}  // namespace tarnwick::runner
