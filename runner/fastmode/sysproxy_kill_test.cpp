// Fast mode's start and stop ended at every write step, by SIGKILL and by a
// crash, with the desktop's settings in GIO's keyfile store in a temporary
// home (each process reads the file afresh, as the desktop's own store would
// show them): whatever step the process dies at, "--restore-sysproxy" or
// the next start gives the user's exact desktop settings back (every key,
// a default as a default), also when the user changed them after the store
// last took them in, and no core is left running.

#include <gtest/gtest.h>
#include <signal.h>

#include <QProcessEnvironment>
#include <QTest>
#include <array>
#include <memory>
#include <set>
#include <string>

#include "platform/autostart_entries.h"
#include "platform/internet_options.h"
#include "platform/linux/gsettings_proxy.h"
#include "platform/linux/store_internet_options.h"
#include "platform/port_probe.h"
#include "platform/stored_proxy_values.h"
#include "runner/fastmode/sysproxy_backup.h"
#include "runner/fastmode/sysproxy_names.h"
#include "runner/fastmode/system_proxy.h"
#include "testing/desktop_proxy_listing.h"
#include "testing/free_ports.h"
#include "testing/sysproxy_test_fixture.h"
#include "testing/temp_home.h"
#include "testing/test_process.h"

namespace tarnwick::runner {
namespace {

using tarnwick::testing::TestProcess;

class KillStepTest : public ::testing::Test {
 protected:
  KillStepTest() {
    // GIO's keyfile store under the temporary home's configuration folder.
    home_.setEnv("GSETTINGS_BACKEND", "keyfile");
    home_.setEnv("TARNWICK_CORE_DIR", TARNWICK_TEST_CORE_DIR);
    previous_ = platform::SetInternetOptionsForTesting(&options_);
  }
  ~KillStepTest() override { platform::SetInternetOptionsForTesting(previous_); }

  // The desktop as a fresh process sees it: gsettings, run anew each time.
  platform::DesktopProxyState desktop() {
    platform::DesktopProxyState state;
    EXPECT_TRUE(desktop_.read(&state));
    return state;
  }

  static ProxySnapshot store() {
    ProxySnapshot s;
    std::string detail;
    EXPECT_TRUE(ReadProxySnapshot(&s, &detail)) << detail;
    return s;
  }

  // The store takes the desktop's settings as a start does; then the user
  // changes them to `user`, as while the program runs, with `keys` (child,
  // key, GVariant text) beside them.
  void setUser(const platform::DesktopProxyState& user,
               const std::vector<std::array<const char*, 3>>& keys = {}) {
    ASSERT_EQ(options_.resynchronise({}), 0u);
    ASSERT_TRUE(desktop_.write(user, desktop()));
    for (const auto& [child, key, value] : keys) {
      ASSERT_TRUE(tarnwick::testing::SetDesktopProxyKey(child, key, value));
    }
    userDesktop_ = desktop();
    userStore_ = store();
    userListing_ = tarnwick::testing::DesktopProxyListing();
    userKeys_ = tarnwick::testing::KeyfileEntries(home_.configHome());
    ASSERT_EQ(userDesktop_, user);
  }

  void expectUsersSettings(const std::string& context) {
    EXPECT_EQ(desktop(), userDesktop_) << context;
    EXPECT_EQ(store(), userStore_) << context;
    EXPECT_EQ(tarnwick::testing::DesktopProxyListing(), userListing_) << context;
    EXPECT_EQ(tarnwick::testing::KeyfileEntries(home_.configHome()), userKeys_) << context;
  }

  // Runs the steps; with `killAt`, ended there. Its standard error, and
  // whether it died of a signal.
  std::string runSteps(int killAt, const char* signal, bool* crashed) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TARNWICK_KILL_PORT", QString::number(port_));
    if (killAt > 0) env.insert("TARNWICK_KILL_AT_STEP", QString::number(killAt));
    env.insert("TARNWICK_KILL_SIGNAL", signal);
    TestProcess steps(TARNWICK_TEST_KILL_STEPS, {}, env);
    *crashed = steps.crashed();
    return steps.log();
  }

  // The log-in restore, or the next start (ended at once again, politely).
  std::string recover(bool nextStart) {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    TestProcess runner(TARNWICK_TEST_RUNNER,
                       nextStart ? QStringList{"--tray"} : QStringList{"--restore-sysproxy"}, env);
    if (nextStart) {
      EXPECT_TRUE(runner.waitForLog("系统代理启动自愈"));
      runner.signal(SIGTERM);
    }
    EXPECT_EQ(runner.exitCode(), 0) << runner.log();
    return runner.log();
  }

  void expectNothingKeptForARestore(const std::string& context) {
    ProxySnapshot backup;
    int port = 0;
    EXPECT_EQ(ReadSysProxyBackup(&backup, &port, nullptr), BackupStatus::kNone) << context;
    EXPECT_FALSE(platform::ReadAutostartEntry(kLogonRestoreEntryName).has_value()) << context;
    std::optional<std::string> kept;
    EXPECT_EQ(platform::ReadStoredText(platform::UserStore(), platform::kMirrorKey,
                                       platform::kKeptKeysValue, &kept),
              0u);
    EXPECT_FALSE(kept.has_value()) << context;
  }

  bool coreGone() {
    return QTest::qWaitFor([this] { return !platform::ProbePortListening(port_, 100); },
                           TestProcess::kWaitLimitMs);
  }

  // Every step of a whole start and stop, each ended by `signal`.
  void killAtEveryStep(const char* signal) {
    bool crashed = false;
    const std::string whole = runSteps(0, signal, &crashed);
    ASSERT_FALSE(crashed) << whole;
    ASSERT_NE(whole.find("start=ok"), std::string::npos) << whole;
    ASSERT_NE(whole.find("stop=ok"), std::string::npos) << whole;
    const std::size_t at = whole.find("steps=");
    ASSERT_NE(at, std::string::npos);
    const int steps = std::stoi(whole.substr(at + 6));
    ASSERT_GT(steps, 10) << whole;
    expectUsersSettings(whole);

    for (int step = 1; step <= steps; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const std::string ended = runSteps(step, signal, &crashed);
      // A crash sent to the other thread may come after the writer is done.
      EXPECT_TRUE(crashed || ended.find("stop=") != std::string::npos) << ended;
      EXPECT_TRUE(coreGone()) << "a core is left";
      const bool nextStart = step % 2 == 0;
      const std::string log = recover(nextStart);
      expectUsersSettings(ended + log);
      // The start holds the instance: with the user's settings back, the
      // backup, the log-in entry and the kept desktop keys have served.
      if (nextStart) expectNothingKeptForARestore(ended + log);
      if (HasFailure()) return;
    }
  }

  tarnwick::testing::TempHome home_;
  platform::GsettingsProxy desktop_;
  platform::StoreInternetOptions options_{std::make_unique<platform::GsettingsProxy>()};
  platform::InternetOptions* previous_ = nullptr;
  const int port_ = tarnwick::testing::FreePorts(1).front();
  platform::DesktopProxyState userDesktop_;
  ProxySnapshot userStore_;
  std::string userListing_;
  std::set<std::string> userKeys_;
};

platform::DesktopProxyState CorporateProxy() {
  platform::DesktopProxyState user;
  user.mode = "manual";
  user.http = {"proxy.corp", 3128};
  user.https = {"secure.corp", 3129};
  user.socks = {"socks.corp", 1080};
  user.ignoreHosts = {"localhost", "*.corp", "10.0.0.0/8"};
  // A PAC address the desktop keeps while another mode is chosen.
  user.autoconfigUrl = "http://pac.corp/proxy.pac";
  return user;
}

TEST_F(KillStepTest, EveryKillGivesTheUsersProxyBack) {
  platform::DesktopProxyState defaults;
  if (!desktop_.read(&defaults)) GTEST_SKIP() << "the desktop proxy schema is not installed";
  setUser(CorporateProxy());
  killAtEveryStep("KILL");
}

// The login goes off before our proxy goes in, and comes back with the
// user's settings, whatever step the process dies at.
TEST_F(KillStepTest, EveryKillGivesTheUsersProxyLoginBack) {
  platform::DesktopProxyState defaults;
  if (!desktop_.read(&defaults)) GTEST_SKIP() << "the desktop proxy schema is not installed";
  setUser(CorporateProxy(), {{"http", "use-authentication", "true"},
                             {"http", "authentication-user", "'alice'"},
                             {"http", "authentication-password", "'corp-secret'"}});
  killAtEveryStep("KILL");
}

// A proxy of the user's own on loopback is theirs, not a leftover of ours.
TEST_F(KillStepTest, EveryKillGivesTheUsersLocalProxyBack) {
  platform::DesktopProxyState user;
  if (!desktop_.read(&user)) GTEST_SKIP() << "the desktop proxy schema is not installed";
  user.mode = "manual";
  user.http = user.https = user.ftp = {"127.0.0.1", port_ == 3128 ? 3129 : 3128};
  setUser(user);
  killAtEveryStep("KILL");
}

TEST_F(KillStepTest, EveryCrashGivesTheUsersProxyBack) {
  platform::DesktopProxyState defaults;
  if (!desktop_.read(&defaults)) GTEST_SKIP() << "the desktop proxy schema is not installed";
  // No proxy in use, with a server filled in that the user keeps.
  platform::DesktopProxyState user = CorporateProxy();
  user.mode = "none";
  setUser(user);
  killAtEveryStep("SEGV");
}

TEST_F(KillStepTest, EveryKillGivesTheDesktopsDefaultsBack) {
  // A desktop whose proxy settings were never touched.
  platform::DesktopProxyState defaults;
  if (!desktop_.read(&defaults)) GTEST_SKIP() << "the desktop proxy schema is not installed";
  setUser(defaults);
  killAtEveryStep("KILL");
}

}  // namespace
}  // namespace tarnwick::runner
