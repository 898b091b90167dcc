// Whole runner processes on a desktop with proxy settings of its own (GIO's
// keyfile store in a temporary home, read afresh by every process): the
// settings the user makes while the program runs are the ones backed up at
// Connect and given back, byte for byte, by every way out; the guard puts
// our proxy back when another program takes the desktop's; a restore the
// desktop did not take leaves everything for the next one; and the log-in
// restore and a connecting runner side by side take turns.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QProcessEnvironment>
#include <QTest>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/key_value_store_file.h"
#include "platform/named_event.h"
#include "platform/port_probe.h"
#include "platform/text_util.h"
#include "runner/fastmode/core_launch.h"
#include "runner/fastmode/fastmode_names.h"
#include "runner/fastmode/sysproxy_backup.h"
#include "runner/fastmode/system_proxy.h"
#include "testing/desktop_proxy_listing.h"
#include "testing/free_ports.h"
#include "testing/temp_home.h"
#include "testing/test_process.h"

namespace tarnwick::runner {
namespace {

using tarnwick::testing::DesktopProxyListing;
using tarnwick::testing::KeyfileEntries;
using tarnwick::testing::SetDesktopProxyKey;
using tarnwick::testing::TestProcess;

// child, key, GVariant text
using KeyChange = std::array<std::string, 3>;

bool Apply(const std::vector<KeyChange>& changes) {
  for (const auto& [child, key, value] : changes) {
    if (!SetDesktopProxyKey(child, key, value)) return false;
  }
  return true;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A temporary home with the desktop's settings in GIO's keyfile store, and
// the runner's environment over it.
class DesktopHome {
 public:
  DesktopHome() {
    home_.setEnv("GSETTINGS_BACKEND", "keyfile");
    std::string list;
    for (const int port : ports_) {
      list += (list.empty() ? "" : ",") + std::to_string(port);
    }
    home_.setEnv(kFastModePortsEnv, list);
    home_.setEnv(kStopEventBrandEnv, brand_);
  }

  bool hasSchema() const { return !DesktopProxyListing().empty(); }
  // Fast mode's ports in this home.
  const std::vector<int>& ports() const { return ports_; }

  QProcessEnvironment runnerEnv(const std::vector<std::pair<const char*, const char*>>& knobs) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TARNWICK_CORE_DIR", TARNWICK_TEST_CORE_DIR);
    if (::geteuid() == 0) env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
    env.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    for (const auto& [name, value] : knobs) env.insert(name, value);
    return env;
  }

  // The name of the event that stops this home's core.
  std::string stopEventName() const {
    std::string name;
    ValidateStopEventName(StopEventBaseName(brand_), &name, nullptr);
    return name;
  }

  static void Signal(const std::string& file, const std::string& has) {
    std::ofstream(file) << (has.empty() ? std::string("go") : "desktop-has=" + has) << '\n';
  }
  std::string goFile() const { return home_.root() + "/connect-now"; }
  // Connect, or disconnect, once the runner reads the desktop's proxy as
  // holding `has` in "enable=<n> server=<text> pac=<text>": a change just
  // made by another program reaches it through a file monitor, and a step
  // taken before that would work from what the desktop held before.
  void go(const std::string& has = {}) const { Signal(goFile(), has); }
  std::string stopFile() const { return home_.root() + "/disconnect-now"; }
  void stop(const std::string& has = {}) const { Signal(stopFile(), has); }
  // The runner says "probe: desktop seen" once it reads `has`.
  std::string seenFile() const { return home_.root() + "/desktop-seen"; }
  void seen(const std::string& has) const { Signal(seenFile(), has); }
  std::string configHome() const { return home_.configHome(); }

  // The runner's core log and its per-user store, wherever the product
  // folder is.
  std::string coreLog() const { return fileText("core.log"); }
  std::string userStore() const { return fileText("user-store.txt"); }

  std::string backup() const { return fileText("sysproxy-backup.txt"); }

  bool logonRestoreArmed() const {
    return std::filesystem::exists(configHome() + "/autostart/Tarnwick-restore-sysproxy.desktop");
  }

  // The tray's Quit is chosen once this file exists.
  std::string quitFile() const { return home_.root() + "/quit-now"; }

  // Cores running on a configuration in this home.
  int coresRunning() const {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string line = FileBytes(entry.path().string() + "/cmdline");
      if (line.find(kCoreExeName) != std::string::npos &&
          line.find(home_.root()) != std::string::npos) {
        ++count;
      }
    }
    return count;
  }

 private:
  std::string fileText(const char* name) const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.root())) {
      if (entry.path().filename() == name) return FileBytes(entry.path());
    }
    return {};
  }

 public:

 private:
  tarnwick::testing::TempHome home_;
  const std::vector<int> ports_ = tarnwick::testing::FreePorts(3);
  // The brand this home's runner names its core's stop event after.
  const std::string brand_ =
      "Tarnwick-" + std::filesystem::path(home_.root()).filename().string();
};

bool FastModeOn(TestProcess& runner) {
  return runner.waitForLog("probe: fastModeEnable=") &&
         runner.log().find("\"ok\":true", runner.log().find("probe: fastModeEnable=")) !=
             std::string::npos;
}

bool DesktopPointsAtUs() {
  return DesktopProxyListing().find("org.gnome.system.proxy.http host '127.0.0.1'") !=
         std::string::npos;
}

TEST(DesktopProxyProcessTest, TheUsersChangeWhileRunningSurvivesConnectAndEveryWayOut) {
  struct Case {
    const char* name;
    std::vector<KeyChange> atStart;       // before the runner starts
    std::vector<KeyChange> whileRunning;  // after it started, before Connect
    const char* seen;                     // the runner's read once it has them
  };
  const Case cases[] = {
      {"manual proxy set",
       {},
       {{"http", "host", "'corp.example'"},
        {"http", "port", "3128"},
        {"https", "host", "'corp.example'"},
        {"https", "port", "3128"},
        {"", "mode", "'manual'"}},
       "enable=1"},
      {"PAC address kept in manual mode",
       {},
       {{"", "autoconfig-url", "'http://pac.example/proxy.pac'"},
        {"http", "host", "'corp.example'"},
        {"http", "port", "3128"},
        {"", "mode", "'manual'"}},
       "enable=1"},
      {"proxy switched off",
       {{"http", "host", "'old.example'"}, {"http", "port", "8000"}, {"", "mode", "'manual'"}},
       {{"", "mode", "'none'"}},
       "enable=0"},
      // The login is for the user's proxy: never handed to ours, and back
      // whole afterwards.
      {"manual proxy with a login",
       {},
       {{"http", "host", "'corp.example'"},
        {"http", "port", "3128"},
        {"http", "use-authentication", "true"},
        {"http", "authentication-user", "'alice'"},
        {"http", "authentication-password", "'corp-secret'"},
        {"", "mode", "'manual'"}},
       "enable=1"},
  };
  enum class Way { kDisconnect, kTrayQuit, kCloseWindow, kSigterm };
  const std::pair<Way, const char*> ways[] = {{Way::kDisconnect, "disconnect"},
                                              {Way::kTrayQuit, "tray quit"},
                                              {Way::kCloseWindow, "window closed"},
                                              {Way::kSigterm, "SIGTERM"}};
  for (const Case& c : cases) {
    for (const auto& [way, wayName] : ways) {
      SCOPED_TRACE(std::string(c.name) + ", " + wayName);
      DesktopHome home;
      if (!home.hasSchema()) GTEST_SKIP() << "the desktop proxy schema is not installed";
      ASSERT_TRUE(Apply(c.atStart));
      std::vector<std::pair<const char*, const char*>> knobs = {
          {"TARNWICK_PROBE_FAST_MODE_AT", nullptr}};
      const std::string go = home.goFile();
      knobs[0].second = go.c_str();
      if (way == Way::kDisconnect) knobs.push_back({"TARNWICK_PROBE_THEN", "disconnect"});
      if (way == Way::kTrayQuit) knobs.push_back({"TARNWICK_PROBE_THEN", "trayquit"});
      if (way == Way::kCloseWindow) knobs.push_back({"TARNWICK_PROBE_CLOSE_AFTER", "1"});
      TestProcess runner(TARNWICK_TEST_PROBE_RUNNER, {}, home.runnerEnv(knobs));
      ASSERT_TRUE(runner.waitForLog("probe: window visible=")) << runner.log();

      ASSERT_TRUE(Apply(c.whileRunning));
      const std::string user = DesktopProxyListing();
      const std::set<std::string> userKeys = KeyfileEntries(home.configHome());
      home.go(c.seen);
      ASSERT_TRUE(FastModeOn(runner)) << runner.log();
      // The restore gives the login switch back; the login itself is never
      // copied into our store.
      EXPECT_EQ(home.userStore().find("corp-secret"), std::string::npos) << home.userStore();

      if (way == Way::kDisconnect) {
        ASSERT_TRUE(runner.waitForLog("probe: fastModeDisable=")) << runner.log();
        EXPECT_EQ(DesktopProxyListing(), user) << runner.log();
        EXPECT_EQ(KeyfileEntries(home.configHome()), userKeys);
      } else if (way == Way::kSigterm) {
        EXPECT_TRUE(DesktopPointsAtUs());
        // Loopback of both families bypasses our proxy.
        EXPECT_NE(DesktopProxyListing().find("'127.0.0.0/8', '::1'"), std::string::npos)
            << DesktopProxyListing();
        EXPECT_EQ(DesktopProxyListing().find("use-authentication true"), std::string::npos)
            << DesktopProxyListing();
      }
      if (way == Way::kDisconnect || way == Way::kSigterm) runner.signal(SIGTERM);
      EXPECT_EQ(runner.exitCode(), 0) << runner.log();
      EXPECT_EQ(DesktopProxyListing(), user) << runner.log();
      // Keys the user never set are defaults again, not pinned to them.
      EXPECT_EQ(KeyfileEntries(home.configHome()), userKeys);
      // Put back: nothing kept for a restore any more.
      EXPECT_FALSE(home.logonRestoreArmed()) << runner.log();
      EXPECT_EQ(home.userStore().find("DesktopProxyKept"), std::string::npos) << home.userStore();
      if (HasFailure()) return;
    }
  }
}

// The keyfile's entries once `changes` are made over `entries`.
std::set<std::string> WithChanges(std::set<std::string> entries,
                                  const std::vector<KeyChange>& changes) {
  for (const auto& [child, key, value] : changes) {
    const std::string group =
        std::string("[system/proxy") + (child.empty() ? "" : "/" + child) + "] " + key + "=";
    std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(group); });
    entries.insert(group + value);
  }
  return entries;
}

// The user's corporate proxy: a login, SOCKS and a bypass list of their own.
const std::vector<KeyChange> kCorporateDesktop = {{"http", "host", "'corp.example'"},
                                                  {"http", "port", "3128"},
                                                  {"https", "host", "'corp.example'"},
                                                  {"https", "port", "3128"},
                                                  {"socks", "host", "'socks.corp'"},
                                                  {"socks", "port", "1080"},
                                                  {"http", "use-authentication", "true"},
                                                  {"http", "authentication-user", "'alice'"},
                                                  {"http", "authentication-password", "'corp-secret'"},
                                                  {"", "ignore-hosts", "['localhost', '*.home.lan']"},
                                                  {"", "mode", "'manual'"}};

struct Choice {
  const char* name;
  std::vector<KeyChange> changes;
  const char* seen;  // the runner's read once it has them
};

// The roads on which a choice made over our proxy meets the restore: the
// next start and the log-in restore after a kill, and Disconnect and the
// end of the session while connected (no status tick, so no guard runs).
enum class Road { kNextStart, kRestoreSwitch, kDisconnect, kSigterm };

const char* RoadName(Road road) {
  switch (road) {
    case Road::kNextStart:
      return "next start";
    case Road::kRestoreSwitch:
      return "--restore-sysproxy";
    case Road::kDisconnect:
      return "disconnect";
    case Road::kSigterm:
      return "SIGTERM";
  }
  return "?";
}

// Over our proxy (left by a killed runner, or while connected) the user
// makes `choice`, on a desktop that held `before` at Connect. The road's
// restore, the next start and its Connect and Disconnect keep that choice
// and give back what we wrote and the user left alone: the keyfile ends as
// the user's own keys with their choice made over them, and nothing is kept
// for a restore any more.
void ExpectChoiceOverOurProxyStands(const std::vector<KeyChange>& before, const Choice& choice,
                                    Road road) {
  DesktopHome home;
  if (!home.hasSchema()) GTEST_SKIP() << "the desktop proxy schema is not installed";
  ASSERT_TRUE(Apply(before));
  const std::string beforeListing = DesktopProxyListing();
  const std::set<std::string> userKeys =
      WithChanges(KeyfileEntries(home.configHome()), choice.changes);
  const std::string stop = home.stopFile();
  const std::string seenFile = home.seenFile();
  std::vector<std::pair<const char*, const char*>> knobs = {{"TARNWICK_PROBE_FAST_MODE", "1"}};
  if (road == Road::kDisconnect) knobs.push_back({"TARNWICK_PROBE_DISCONNECT_AT", stop.c_str()});
  if (road == Road::kSigterm) knobs.push_back({"TARNWICK_PROBE_SEEN_AT", seenFile.c_str()});
  TestProcess runner(TARNWICK_TEST_PROBE_RUNNER, {}, home.runnerEnv(knobs));
  ASSERT_TRUE(FastModeOn(runner)) << runner.log();
  ASSERT_TRUE(DesktopPointsAtUs());
  if (road == Road::kNextStart || road == Road::kRestoreSwitch) {
    runner.signal(SIGKILL);
    ASSERT_EQ(runner.exitCode(), -1);
  }

  ASSERT_TRUE(Apply(choice.changes));
  if (road == Road::kRestoreSwitch) {
    TestProcess restore(TARNWICK_TEST_RUNNER, {"--restore-sysproxy"}, home.runnerEnv({}));
    EXPECT_EQ(restore.exitCode(), 0) << restore.log();
    EXPECT_EQ(KeyfileEntries(home.configHome()), userKeys) << restore.log();
  } else if (road == Road::kDisconnect) {
    home.stop(choice.seen);
    ASSERT_TRUE(runner.waitForLog("probe: fastModeDisable=")) << runner.log();
    EXPECT_EQ(KeyfileEntries(home.configHome()), userKeys) << runner.logSoFar();
    runner.signal(SIGTERM);
    EXPECT_EQ(runner.exitCode(), 0) << runner.log();
  } else if (road == Road::kSigterm) {
    home.seen(choice.seen);
    ASSERT_TRUE(runner.waitForLog("probe: desktop seen")) << runner.log();
    runner.signal(SIGTERM);
    EXPECT_EQ(runner.exitCode(), 0) << runner.log();
    EXPECT_EQ(KeyfileEntries(home.configHome()), userKeys) << runner.log();
  }
  // The next start, then Connect and Disconnect.
  const std::string go = home.goFile();
  TestProcess next(TARNWICK_TEST_PROBE_RUNNER, {},
                   home.runnerEnv({{"TARNWICK_PROBE_FAST_MODE_AT", go.c_str()},
                                   {"TARNWICK_PROBE_THEN", "disconnect"}}));
  ASSERT_TRUE(next.waitForLog("系统代理启动自愈")) << next.log();
  EXPECT_EQ(KeyfileEntries(home.configHome()), userKeys) << next.logSoFar();
  // Nothing is kept for a restore any more.
  EXPECT_FALSE(home.logonRestoreArmed());
  EXPECT_EQ(home.userStore().find("DesktopProxyKept"), std::string::npos) << home.userStore();
  home.go();
  ASSERT_TRUE(FastModeOn(next)) << next.log();
  ASSERT_TRUE(next.waitForLog("probe: fastModeDisable=")) << next.log();
  EXPECT_EQ(KeyfileEntries(home.configHome()), userKeys) << next.logSoFar();
  next.signal(SIGTERM);
  EXPECT_EQ(next.exitCode(), 0) << next.log();
  EXPECT_EQ(KeyfileEntries(home.configHome()), userKeys) << next.log();
  if (choice.changes == std::vector<KeyChange>{{"", "mode", "'none'"}}) {
    // Switched off, then back to Manual: the user's own proxy, login switch
    // and bypass list from before Connect.
    ASSERT_TRUE(Apply({{"", "mode", "'manual'"}}));
    EXPECT_EQ(DesktopProxyListing(), beforeListing);
  }
}

// The user switches the proxy off, types a proxy of their own into two
// schemes, chooses the automatic mode with a PAC address of their own, or
// types only a host into each endpoint (the changes of a choice come in
// this order, the last one shows in the runner's read): the other schemes,
// the SOCKS host, the bypass list, the login switch and the port beside a
// host typed alone go back.
TEST(DesktopProxyProcessTest, TheUsersChoiceOverOurProxyStandsOverTheirOwnSettings) {
  const Choice choices[] = {
      {"switched off", {{"", "mode", "'none'"}}, "enable=0"},
      {"a proxy of their own in HTTP and HTTPS",
       {{"http", "host", "'proxy.user'"},
        {"http", "port", "8080"},
        {"https", "host", "'proxy.user'"},
        {"https", "port", "8080"}},
       "http=proxy.user:8080;https=proxy.user:8080"},
      {"automatic with their PAC address",
       {{"", "autoconfig-url", "'http://pac.user/proxy.pac'"}, {"", "mode", "'auto'"}},
       "pac=http://pac.user/proxy.pac"},
      {"a host alone in every endpoint",
       {{"socks", "host", "'mine.example'"},
        {"https", "host", "'mine.example'"},
        {"ftp", "host", "'mine.example'"},
        {"http", "host", "'mine.example'"}},
       "http=mine.example:"},
  };
  for (const Choice& choice : choices) {
    for (const Road road : {Road::kNextStart, Road::kRestoreSwitch, Road::kDisconnect}) {
      SCOPED_TRACE(std::string(choice.name) + ", " + RoadName(road));
      ExpectChoiceOverOurProxyStands(kCorporateDesktop, choice, road);
      if (HasFailure() || IsSkipped()) return;
    }
  }
}

// The user's own local proxy on every endpoint, each on a port of theirs, with
// the hosts given for http, https, ftp and socks in that order.
std::vector<KeyChange> LocalProxyOnEveryEndpoint(const std::array<const char*, 4>& hosts) {
  const std::array<const char*, 4> children = {"http", "https", "ftp", "socks"};
  const std::array<const char*, 4> ports = {"3128", "3129", "2121", "9050"};
  std::vector<KeyChange> changes = {{"", "mode", "'manual'"}};
  for (std::size_t i = 0; i < children.size(); ++i) {
    changes.push_back({children[i], "host", std::string("'") + hosts[i] + "'"});
    changes.push_back({children[i], "port", ports[i]});
  }
  return changes;
}

// A local proxy of the user's (a login helper in front of the company
// proxy, an onion router's SOCKS) on a port that is not ours, typed over
// ours: our loopback host is no evidence, our port is. Each endpoint stays
// the user's whole, host included, with 127.0.0.1, localhost and ::1 alike,
// over a company proxy and over automatic detection.
TEST(DesktopProxyProcessTest, TheUsersLocalProxyTypedOverOursStaysWhole) {
  const std::vector<KeyChange> wpad = {{"", "mode", "'auto'"}};
  const std::pair<const std::vector<KeyChange>*, Choice> rows[] = {
      {&kCorporateDesktop,
       {"127.0.0.1, localhost, ::1, 127.0.0.1",
        LocalProxyOnEveryEndpoint({"127.0.0.1", "localhost", "::1", "127.0.0.1"}),
        "socks=127.0.0.1:9050"}},
      {&wpad,
       {"localhost, ::1, 127.0.0.1, localhost",
        LocalProxyOnEveryEndpoint({"localhost", "::1", "127.0.0.1", "localhost"}),
        "socks=localhost:9050"}},
      {&kCorporateDesktop,
       {"::1, 127.0.0.1, localhost, ::1",
        LocalProxyOnEveryEndpoint({"::1", "127.0.0.1", "localhost", "::1"}),
        "socks=[::1]:9050"}},
  };
  for (const auto& [before, choice] : rows) {
    for (const Road road : {Road::kNextStart, Road::kRestoreSwitch, Road::kDisconnect,
                            Road::kSigterm}) {
      SCOPED_TRACE(std::string(choice.name) + ", " + RoadName(road));
      ExpectChoiceOverOurProxyStands(*before, choice, road);
      if (HasFailure() || IsSkipped()) return;
    }
  }
}

// A proxy of the user's own on loopback (a login helper, an onion router's
// SOCKS) is no leftover of ours: every way out gives it back whole.
TEST(DesktopProxyProcessTest, TheUsersLocalProxyComesBackAtEveryWayOut) {
  const std::pair<const char*, std::vector<KeyChange>> desktops[] = {
      {"a login helper for every scheme",
       {{"http", "host", "'127.0.0.1'"},
        {"http", "port", "3128"},
        {"https", "host", "'127.0.0.1'"},
        {"https", "port", "3128"},
        {"ftp", "host", "'127.0.0.1'"},
        {"ftp", "port", "3128"},
        {"", "mode", "'manual'"}}},
      {"an onion router's SOCKS alone",
       {{"socks", "host", "'127.0.0.1'"}, {"socks", "port", "9050"}, {"", "mode", "'manual'"}}},
  };
  enum class Way { kDisconnect, kSigterm, kKillThenNextStart, kKillThenRestoreSwitch };
  const std::pair<Way, const char*> ways[] = {
      {Way::kDisconnect, "disconnect"},
      {Way::kSigterm, "SIGTERM"},
      {Way::kKillThenNextStart, "SIGKILL, next start"},
      {Way::kKillThenRestoreSwitch, "SIGKILL, --restore-sysproxy"}};
  for (const auto& [desktopName, desktop] : desktops) {
    for (const auto& [way, wayName] : ways) {
      SCOPED_TRACE(std::string(desktopName) + ", " + wayName);
      DesktopHome home;
      if (!home.hasSchema()) GTEST_SKIP() << "the desktop proxy schema is not installed";
      ASSERT_TRUE(Apply(desktop));
      const std::string user = DesktopProxyListing();
      const std::set<std::string> userKeys = KeyfileEntries(home.configHome());
      const std::string stop = home.stopFile();
      std::vector<std::pair<const char*, const char*>> knobs = {{"TARNWICK_PROBE_FAST_MODE", "1"}};
      if (way == Way::kDisconnect) knobs.push_back({"TARNWICK_PROBE_DISCONNECT_AT", stop.c_str()});
      TestProcess runner(TARNWICK_TEST_PROBE_RUNNER, {}, home.runnerEnv(knobs));
      ASSERT_TRUE(FastModeOn(runner)) << runner.log();
      ASSERT_NE(DesktopProxyListing(), user);

      std::string log;
      if (way == Way::kDisconnect) {
        home.stop();
        ASSERT_TRUE(runner.waitForLog("probe: fastModeDisable=")) << runner.log();
        EXPECT_EQ(DesktopProxyListing(), user) << runner.logSoFar();
        runner.signal(SIGTERM);
        EXPECT_EQ(runner.exitCode(), 0) << runner.log();
        log = runner.log();
      } else if (way == Way::kSigterm) {
        runner.signal(SIGTERM);
        EXPECT_EQ(runner.exitCode(), 0) << runner.log();
        log = runner.log();
      } else {
        runner.signal(SIGKILL);
        ASSERT_EQ(runner.exitCode(), -1);
        const bool nextStart = way == Way::kKillThenNextStart;
        TestProcess next(TARNWICK_TEST_RUNNER,
                         {nextStart ? "--tray" : "--restore-sysproxy"}, home.runnerEnv({}));
        if (nextStart) {
          ASSERT_TRUE(next.waitForLog("系统代理启动自愈")) << next.log();
          next.signal(SIGTERM);
        }
        EXPECT_EQ(next.exitCode(), 0) << next.log();
        log = next.log();
      }
      EXPECT_EQ(DesktopProxyListing(), user) << log;
      EXPECT_EQ(KeyfileEntries(home.configHome()), userKeys) << log;
      EXPECT_FALSE(home.logonRestoreArmed()) << log;
      EXPECT_EQ(home.userStore().find("DesktopProxyKept"), std::string::npos) << home.userStore();
      if (HasFailure()) return;
    }
  }
}

TEST(DesktopProxyProcessTest, TheGuardPutsOurProxyBackWhenAnotherProgramTakesTheDesktop) {
  DesktopHome home;
  if (!home.hasSchema()) GTEST_SKIP() << "the desktop proxy schema is not installed";
  ASSERT_TRUE(Apply({{"", "mode", "'none'"}}));
  const std::string user = DesktopProxyListing();
  TestProcess runner(TARNWICK_TEST_PROBE_RUNNER, {},
                     home.runnerEnv({{"TARNWICK_PROBE_FAST_MODE", "1"},
                                     {"TARNWICK_PROBE_STATUS", "1"}}));
  ASSERT_TRUE(FastModeOn(runner)) << runner.log();
  ASSERT_TRUE(DesktopPointsAtUs());
  // The core's stop event is this run's own: a suite's runner beside it,
  // stopping its core, must not stop this one.
  std::uint32_t error = 0;
  EXPECT_NE(platform::NamedEvent::Open(home.stopEventName(), &error), nullptr) << error;

  // Another program points the desktop elsewhere, host and port in one
  // change: the next tick (every 200 ms here) re-asserts ours at once, and
  // the first attempt is logged.
  ASSERT_TRUE(tarnwick::testing::SetDesktopProxyKeysAtOnce(
      home.configHome(), {{"http", "host", "'10.9.9.9'"}, {"http", "port", "3128"}}));
  // The runner's own log says why, should fast mode have ended meanwhile.
  EXPECT_TRUE(QTest::qWaitFor(DesktopPointsAtUs, 5000)) << DesktopProxyListing() << runner.logSoFar();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return home.coreLog().find("[guard] sysproxy stolen -> reasserted: ok attempt=1 "
                                   "next_in_ticks=0") != std::string::npos;
      },
      5000))
      << home.coreLog();
  // Taken again at once: put back again with no wait, and not logged (only
  // the first attempt and every twentieth are).
  ASSERT_TRUE(Apply({{"", "mode", "'none'"}}));
  EXPECT_TRUE(QTest::qWaitFor(
      [] { return DesktopProxyListing().find("proxy mode 'manual'") != std::string::npos; },
      5000));
  EXPECT_EQ(home.coreLog().find("attempt=2"), std::string::npos) << home.coreLog();

  // The way out gives back what the user had before Connect, not what the
  // other program set.
  runner.signal(SIGTERM);
  EXPECT_EQ(runner.exitCode(), 0) << runner.log();
  EXPECT_EQ(DesktopProxyListing(), user) << runner.log();
}

// Reads the keyfile under `configHome` every millisecond on a thread of its
// own until stop(), as another program watching the desktop would: the
// states it saw, in order, each once. `onChange`, when given, is called on
// that thread with each state that differs from the first.
class KeyfileWatch {
 public:
  explicit KeyfileWatch(std::string configHome,
                        std::function<void(const std::set<std::string>&)> onChange = {})
      : thread_([this, configHome = std::move(configHome), onChange = std::move(onChange)] {
          while (!done_.load()) {
            std::set<std::string> state = KeyfileEntries(configHome);
            if (states_.empty() || state != states_.back()) {
              if (!states_.empty() && onChange) onChange(state);
              states_.push_back(std::move(state));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~KeyfileWatch() { stop(); }
  KeyfileWatch(const KeyfileWatch&) = delete;
  KeyfileWatch& operator=(const KeyfileWatch&) = delete;

  const std::vector<std::set<std::string>>& stop() {
    done_.store(true);
    if (thread_.joinable()) thread_.join();
    return states_;
  }

 private:
  std::atomic<bool> done_{false};
  std::vector<std::set<std::string>> states_;
  std::thread thread_;
};

// The end of the session (SIGTERM at log-out and shutdown, or SIGHUP)
// while connected gives back every mode the desktop can be in, automatic
// detection without a script address among them, which nothing but the
// connection's flags says. It does so in one step: a program watching the
// desktop sees our proxy, then the user's settings, nothing between (no
// moment of "none" that a kill could make last).
TEST(DesktopProxyProcessTest, EveryModeComesBackWhenTheSessionEndsWhileConnected) {
  const std::pair<const char*, std::vector<KeyChange>> desktops[] = {
      {"none", {{"", "mode", "'none'"}}},
      {"manual with a login", kCorporateDesktop},
      {"automatic with a script address",
       {{"", "autoconfig-url", "'http://pac.example/proxy.pac'"}, {"", "mode", "'auto'"}}},
      {"automatic detection", {{"", "mode", "'auto'"}}},
  };
  for (const auto& [desktopName, desktop] : desktops) {
    for (const int sig : {SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(desktopName) + (sig == SIGTERM ? ", SIGTERM" : ", SIGHUP"));
      DesktopHome home;
      if (!home.hasSchema()) GTEST_SKIP() << "the desktop proxy schema is not installed";
      ASSERT_TRUE(Apply(desktop));
      const std::string user = DesktopProxyListing();
      const std::set<std::string> userKeys = KeyfileEntries(home.configHome());
      TestProcess runner(TARNWICK_TEST_PROBE_RUNNER, {},
                         home.runnerEnv({{"TARNWICK_PROBE_FAST_MODE", "1"}}));
      ASSERT_TRUE(FastModeOn(runner)) << runner.log();
      ASSERT_TRUE(DesktopPointsAtUs());
      const std::set<std::string> ours = KeyfileEntries(home.configHome());
      KeyfileWatch watch(home.configHome());
      runner.signal(sig);
      EXPECT_EQ(runner.exitCode(), 0) << runner.log();
      for (const std::set<std::string>& seen : watch.stop()) {
        EXPECT_TRUE(seen == ours || seen == userKeys)
            << ::testing::PrintToString(seen) << runner.log();
      }
      EXPECT_EQ(DesktopProxyListing(), user) << runner.log();
      EXPECT_EQ(KeyfileEntries(home.configHome()), userKeys) << runner.log();
      EXPECT_FALSE(home.logonRestoreArmed()) << runner.log();
      EXPECT_EQ(home.userStore().find("DesktopProxyKept"), std::string::npos) << home.userStore();
      if (HasFailure()) return;
    }
  }
}

// A session manager may send SIGKILL at any moment after SIGTERM; here the
// kill comes as soon as the desktop has left our proxy's mode. The user then
// chooses a proxy or a script address of their own over what the desktop
// shows, with nothing of ours left on it: the next start and the log-in
// restore keep that choice over the user's own keys (none the user never
// set is left pinned to its default value), and our backup, the kept keys
// and the log-in entry have served.
TEST(DesktopProxyProcessTest, AChoiceOverAKilledSessionEndSettlesOurRestore) {
  const Choice choices[] = {
      {"a proxy of their own",
       {{"http", "host", "'proxy.user'"},
        {"http", "port", "8080"},
        {"https", "host", "'proxy.user'"},
        {"https", "port", "8080"},
        {"", "mode", "'manual'"}},
       ""},
      {"their script address",
       {{"", "autoconfig-url", "'http://pac.user/proxy.pac'"}, {"", "mode", "'auto'"}},
       ""},
  };
  for (const Choice& choice : choices) {
    for (const bool nextStart : {true, false}) {
      SCOPED_TRACE(std::string(choice.name) + (nextStart ? ", next start" : ", --restore-sysproxy"));
      DesktopHome home;
      if (!home.hasSchema()) GTEST_SKIP() << "the desktop proxy schema is not installed";
      // Automatic detection: only the connection's flags say the mode.
      ASSERT_TRUE(Apply({{"", "mode", "'auto'"}}));
      const std::set<std::string> userKeys =
          WithChanges(KeyfileEntries(home.configHome()), choice.changes);
      TestProcess runner(TARNWICK_TEST_PROBE_RUNNER, {},
                         home.runnerEnv({{"TARNWICK_PROBE_FAST_MODE", "1"}}));
      ASSERT_TRUE(FastModeOn(runner)) << runner.log();
      ASSERT_TRUE(DesktopPointsAtUs());
      const pid_t pid = runner.pid();
      std::atomic<bool> killed{false};
      KeyfileWatch watch(home.configHome(), [&](const std::set<std::string>& state) {
        if (!killed.load() && !state.contains("[system/proxy] mode='manual'")) {
          ::kill(pid, SIGKILL);
          killed.store(true);
        }
      });
      runner.signal(SIGTERM);
      runner.exitCode();
      watch.stop();

      ASSERT_TRUE(Apply(choice.changes));
      TestProcess next(TARNWICK_TEST_RUNNER, {nextStart ? "--tray" : "--restore-sysproxy"},
                       home.runnerEnv({}));
      if (nextStart) {
        ASSERT_TRUE(next.waitForLog("系统代理启动自愈")) << next.log();
        next.signal(SIGTERM);
      }
      EXPECT_EQ(next.exitCode(), 0) << next.log();
      EXPECT_EQ(KeyfileEntries(home.configHome()), userKeys) << next.log();
      EXPECT_FALSE(home.logonRestoreArmed()) << next.log();
      EXPECT_EQ(home.userStore().find("DesktopProxyKept"), std::string::npos) << home.userStore();
      ProxySnapshot backup;
      int backupPort = 0;
      EXPECT_EQ(ReadSysProxyBackup(&backup, &backupPort, nullptr), BackupStatus::kNone)
          << next.log();
      if (HasFailure()) return;
    }
  }
}

// An earlier version ended the session with the store's values put back
// but not the connection's flags, and carried those to the desktop: an
// automatic desktop was left "none", our backup still on disk. The next
// start and the log-in restore give the user's mode back.
TEST(DesktopProxyProcessTest, AnAutomaticDesktopLeftOffAtAnEarlierSessionEndIsRepaired) {
  for (const bool nextStart : {true, false}) {
    SCOPED_TRACE(nextStart ? "next start" : "--restore-sysproxy");
    DesktopHome home;
    if (!home.hasSchema()) GTEST_SKIP() << "the desktop proxy schema is not installed";
    ASSERT_TRUE(Apply({{"", "mode", "'auto'"}}));
    const std::string user = DesktopProxyListing();
    const std::set<std::string> userKeys = KeyfileEntries(home.configHome());
    TestProcess runner(TARNWICK_TEST_PROBE_RUNNER, {},
                       home.runnerEnv({{"TARNWICK_PROBE_FAST_MODE", "1"}}));
    ASSERT_TRUE(FastModeOn(runner)) << runner.log();
    runner.signal(SIGKILL);
    ASSERT_EQ(runner.exitCode(), -1);

    // What that session end left: the backup's values in the store beside
    // our proxy's flags, and the desktop as they read.
    ProxySnapshot backup;
    int backupPort = 0;
    ASSERT_EQ(ReadSysProxyBackup(&backup, &backupPort, nullptr), BackupStatus::kOk);
    std::string detail;
    ASSERT_TRUE(WriteProxyRegistry(BackupRestorePlan(backup, backupPort).actions, &detail))
        << detail;
    ASSERT_TRUE(Apply({{"http", "host", "''"},
                       {"http", "port", "8080"},
                       {"https", "host", "''"},
                       {"https", "port", "0"},
                       {"ftp", "host", "''"},
                       {"ftp", "port", "0"},
                       {"", "ignore-hosts", "['localhost', '127.0.0.0/8', '::1']"},
                       {"", "mode", "'none'"}}));

    TestProcess next(TARNWICK_TEST_RUNNER, {nextStart ? "--tray" : "--restore-sysproxy"},
                     home.runnerEnv({}));
    if (nextStart) {
      ASSERT_TRUE(next.waitForLog("系统代理启动自愈")) << next.log();
      EXPECT_EQ(KeyfileEntries(home.configHome()), userKeys) << next.logSoFar();
      next.signal(SIGTERM);
    }
    EXPECT_EQ(next.exitCode(), 0) << next.log();
    EXPECT_EQ(DesktopProxyListing(), user) << next.log();
    EXPECT_EQ(KeyfileEntries(home.configHome()), userKeys) << next.log();
    EXPECT_FALSE(home.logonRestoreArmed()) << next.log();
    if (HasFailure()) return;
  }
}

// A file of ours found spoiled: a disk that lost its last writes, a hand or
// a program that wrote over it. Nothing means "deleted".
struct Spoiling {
  const char* name;
  std::optional<std::string> (*spoil)(const std::string& text);
  // No store at all, so no write can replace it (one that reads, or none,
  // takes what a Connect writes).
  bool unreadable;
};

// Spoils the file at `path`; the bytes it then holds, or nothing for none.
std::optional<std::string> Spoil(const std::string& path, const Spoiling& spoiling) {
  const std::optional<std::string> bytes = spoiling.spoil(FileBytes(path));
  std::filesystem::remove(path);
  if (bytes) std::ofstream(path, std::ios::binary) << *bytes;
  return bytes;
}

// The copies of the file at `path` kept aside as broken.
std::vector<std::string> BrokenCopiesOf(const std::string& path) {
  std::vector<std::string> copies;
  const std::filesystem::path file(path);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), error)) {
    if (entry.path().filename().string().starts_with(file.filename().string() + ".broken-")) {
      copies.push_back(entry.path().string());
    }
  }
  return copies;
}

const Spoiling kSpoilings[] = {
    {"emptied", [](const std::string&) -> std::optional<std::string> { return ""; }, false},
    {"deleted", [](const std::string&) -> std::optional<std::string> { return std::nullopt; },
     false},
    {"cut in half, inside a line",
     [](const std::string& text) -> std::optional<std::string> {
       std::size_t half = text.size() / 2;
       if (text[half - 1] == '\n') --half;
       return text.substr(0, half);
     },
     true},
    {"garbage",
     [](const std::string&) -> std::optional<std::string> {
       return std::string("\x8b\x1f\xa0 \xff\xfe not what it was\n\x01", 23);
     },
     true},
    {"JSON",
     [](const std::string&) -> std::optional<std::string> {
       return R"({"ProxyEnable": 1, "ProxyServer": "proxy.corp:3128"})";
     },
     true},
    {"NUL bytes",
     [](const std::string& text) -> std::optional<std::string> {
       return std::string(text.size(), '\0');
     },
     true},
    // A number a hand typed as a word.
    {"ProxyEnable as text",
     [](const std::string& text) -> std::optional<std::string> {
       std::string spoiled = text;
       const std::size_t at = spoiled.find("ProxyEnable=dword:");
       if (at != std::string::npos) spoiled.replace(at, 19, "ProxyEnable=sz:yes");
       return spoiled;
     },
     false},
};

// The line of a desktop listing that holds `key`.
std::string ListingLine(const std::string& listing, const std::string& key) {
  for (const std::string& line : platform::SplitText(listing, '\n')) {
    if (line.find(key) != std::string::npos) return line;
  }
  return {};
}

// What a spoiled store must leave once the runner has read it: the desktop
// as it was, the file kept aside under a name that says so and named in
// the log, and a store made anew that reads.
void ExpectSetAsideAndRebuilt(const std::optional<std::string>& spoiled, const std::string& log) {
  const std::vector<std::string> copies = BrokenCopiesOf(platform::UserStorePath());
  if (spoiled) {
    ASSERT_EQ(copies.size(), 1u) << log;
    EXPECT_EQ(FileBytes(copies.front()), *spoiled);
    EXPECT_NE(log.find(copies.front()), std::string::npos) << log;
  } else {
    EXPECT_TRUE(copies.empty()) << log;
  }
  std::vector<platform::StoreKeyData> keys;
  EXPECT_TRUE(platform::ParseStoreText(FileBytes(platform::UserStorePath()), &keys))
      << FileBytes(platform::UserStorePath());
}

// A runner connected in fast mode, then killed (below).
void ConnectThenKill(DesktopHome& home);

// The runner's next start (ended at once, politely) or the log-in restore.
std::string NextStartOrRestore(DesktopHome& home, bool nextStart) {
  TestProcess next(TARNWICK_TEST_RUNNER, {nextStart ? "--tray" : "--restore-sysproxy"},
                   home.runnerEnv({}));
  if (nextStart) {
    EXPECT_TRUE(next.waitForLog("系统代理启动自愈")) << next.logSoFar();
    next.signal(SIGTERM);
  }
  EXPECT_EQ(next.exitCode(), 0) << next.log();
  return next.log();
}

// Connected in `home` over the user's desktop, then our per-user store
// spoiled, and the road back to the user's desktop taken: a kill and the
// next start or the log-in restore, or Disconnect while connected (the
// runner then ends politely). The log of the road back; `spoiled` receives
// the bytes the store held (nothing for none).
std::string SpoilTheStoreOnTheRoadBack(DesktopHome& home, const Spoiling& spoiling, Road road,
                                       std::optional<std::string>* spoiled) {
  if (road != Road::kDisconnect) {
    ConnectThenKill(home);
    if (::testing::Test::HasFatalFailure()) return {};
    *spoiled = Spoil(platform::UserStorePath(), spoiling);
    return NextStartOrRestore(home, road == Road::kNextStart);
  }
  // Not before the store is spoiled: an earlier round's word goes.
  const std::string stop = home.stopFile();
  std::filesystem::remove(stop);
  TestProcess runner(TARNWICK_TEST_PROBE_RUNNER, {},
                     home.runnerEnv({{"TARNWICK_PROBE_FAST_MODE", "1"},
                                     {"TARNWICK_PROBE_DISCONNECT_AT", stop.c_str()}}));
  EXPECT_TRUE(FastModeOn(runner)) << runner.log();
  EXPECT_TRUE(DesktopPointsAtUs());
  *spoiled = Spoil(platform::UserStorePath(), spoiling);
  home.stop();
  EXPECT_TRUE(runner.waitForLog("probe: fastModeDisable=")) << runner.log();
  runner.signal(SIGTERM);
  EXPECT_EQ(runner.exitCode(), 0) << runner.log();
  return runner.log();
}

// The user's desktop is back exactly, every key as it was (the login
// switch among them), and nothing is kept for a restore any more.
void ExpectTheUsersDesktopBack(DesktopHome& home, const std::string& user,
                               const std::set<std::string>& userKeys, const std::string& log) {
  EXPECT_EQ(DesktopProxyListing(), user) << log;
  EXPECT_EQ(KeyfileEntries(home.configHome()), userKeys) << log;
  EXPECT_FALSE(std::filesystem::exists(SysProxyBackupPath())) << log;
  EXPECT_FALSE(home.logonRestoreArmed()) << log;
  EXPECT_EQ(home.userStore().find("DesktopProxyKept"), std::string::npos) << home.userStore();
}

// Our per-user store spoiled while our proxy is in force (after a kill, or
// while connected): the next start, the log-in restore and Disconnect never
// carry the spoiled store to the desktop, and give the user's company proxy
// back as they do beside a sound store, its login switch too (kept beside
// the backup as well as in the store).
TEST(DesktopProxyProcessTest, AStoreSpoiledAfterAKillLeavesTheBackupToRestore) {
  for (const Spoiling& spoiling : kSpoilings) {
    for (const Road road : {Road::kNextStart, Road::kRestoreSwitch, Road::kDisconnect}) {
      SCOPED_TRACE(std::string(spoiling.name) + ", " + RoadName(road));
      DesktopHome home;
      if (!home.hasSchema()) GTEST_SKIP() << "the desktop proxy schema is not installed";
      ASSERT_TRUE(Apply(kCorporateDesktop));
      const std::string user = DesktopProxyListing();
      const std::set<std::string> userKeys = KeyfileEntries(home.configHome());

      std::optional<std::string> spoiled;
      const std::string log = SpoilTheStoreOnTheRoadBack(home, spoiling, road, &spoiled);
      ASSERT_FALSE(HasFatalFailure());
      ExpectTheUsersDesktopBack(home, user, userKeys, log);
      // A store that a write can replace is replaced by Disconnect's own.
      if (road == Road::kDisconnect && !spoiling.unreadable) spoiled.reset();
      ExpectSetAsideAndRebuilt(spoiled, log);
      if (HasFailure()) return;
    }
  }
}

// The store spoiled again and again in one home, each time the user's
// company proxy is back: the next Connect backs up the whole of it again,
// never a desktop that lost a key.
TEST(DesktopProxyProcessTest, TenSpoiledStoresInARowLeaveTheUsersDesktopEachTime) {
  DesktopHome home;
  if (!home.hasSchema()) GTEST_SKIP() << "the desktop proxy schema is not installed";
  ASSERT_TRUE(Apply(kCorporateDesktop));
  const std::string user = DesktopProxyListing();
  const std::set<std::string> userKeys = KeyfileEntries(home.configHome());
  const Road roads[] = {Road::kNextStart, Road::kRestoreSwitch, Road::kDisconnect};
  for (std::size_t i = 0; i < 10; ++i) {
    const Spoiling& spoiling = kSpoilings[i % std::size(kSpoilings)];
    const Road road = roads[i % std::size(roads)];
    SCOPED_TRACE("round " + std::to_string(i + 1) + ": " + spoiling.name + ", " + RoadName(road));
    std::optional<std::string> spoiled;
    const std::string log = SpoilTheStoreOnTheRoadBack(home, spoiling, road, &spoiled);
    ASSERT_FALSE(HasFatalFailure());
    ExpectTheUsersDesktopBack(home, user, userKeys, log);
    if (HasFailure()) return;
  }
}

// After a start that took the user's company proxy into the store, the
// store spoiled: the next start leaves the desktop as it is. So does a
// Connect and a Disconnect made over a store spoiled while the runner runs;
// the Connect keeps aside a file no write can replace, and makes the
// others whole with its own write.
TEST(DesktopProxyProcessTest, AStoreSpoiledAtRestNeverChangesTheDesktop) {
  for (const Spoiling& spoiling : kSpoilings) {
    for (const bool whileRunning : {false, true}) {
      SCOPED_TRACE(std::string(spoiling.name) + (whileRunning ? ", while running" : ", at rest"));
      DesktopHome home;
      if (!home.hasSchema()) GTEST_SKIP() << "the desktop proxy schema is not installed";
      ASSERT_TRUE(Apply(kCorporateDesktop));
      const std::string user = DesktopProxyListing();
      NextStartOrRestore(home, true);
      std::optional<std::string> spoiled;
      std::string log;
      if (!whileRunning) {
        spoiled = Spoil(platform::UserStorePath(), spoiling);
        log = NextStartOrRestore(home, true);
      } else {
        const std::string go = home.goFile();
        TestProcess runner(TARNWICK_TEST_PROBE_RUNNER, {},
                           home.runnerEnv({{"TARNWICK_PROBE_FAST_MODE_AT", go.c_str()},
                                           {"TARNWICK_PROBE_THEN", "disconnect"}}));
        ASSERT_TRUE(runner.waitForLog("系统代理启动自愈")) << runner.log();
        spoiled = Spoil(platform::UserStorePath(), spoiling);
        home.go();
        ASSERT_TRUE(FastModeOn(runner)) << runner.log();
        ASSERT_TRUE(runner.waitForLog("probe: fastModeDisable=")) << runner.log();
        runner.signal(SIGTERM);
        EXPECT_EQ(runner.exitCode(), 0) << runner.log();
        log = runner.log();
        // Nothing of ours is left.
        EXPECT_FALSE(std::filesystem::exists(SysProxyBackupPath())) << log;
        EXPECT_FALSE(home.logonRestoreArmed()) << log;
        if (!spoiling.unreadable) spoiled.reset();
      }
      EXPECT_EQ(DesktopProxyListing(), user) << log;
      ExpectSetAsideAndRebuilt(spoiled, log);
      if (HasFailure()) return;
    }
  }
}

// Killed while connected, then our backup spoiled: the desktop's settings
// kept beside it give the user's desktop back key by key, the login switch
// too; where those are gone as well, the restore can only switch our proxy
// off, and our bypass list goes with it, back to the desktop's own.
TEST(DesktopProxyProcessTest, ABackupSpoiledAfterAKillGivesWayToTheKeptSettings) {
  const Spoiling& garbage = kSpoilings[3];
  const std::pair<const Spoiling*, bool> cases[] = {
      {&kSpoilings[0], true}, {&kSpoilings[2], true}, {&garbage, true}, {&garbage, false}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& [spoiling, keptKeys] = cases[i];
    const bool nextStart = i % 2 == 1;
    SCOPED_TRACE(std::string(spoiling->name) + (keptKeys ? "" : ", no kept settings") +
                 (nextStart ? ", next start" : ", --restore-sysproxy"));
    DesktopHome home;
    if (!home.hasSchema()) GTEST_SKIP() << "the desktop proxy schema is not installed";
    const std::string defaults = DesktopProxyListing();
    ASSERT_TRUE(Apply(kCorporateDesktop));
    const std::string listing = DesktopProxyListing();
    const std::set<std::string> userKeys = KeyfileEntries(home.configHome());
    ASSERT_NO_FATAL_FAILURE(ConnectThenKill(home));

    const std::optional<std::string> spoiled = Spoil(SysProxyBackupPath(), *spoiling);
    if (!keptKeys) {
      std::string store = FileBytes(platform::UserStorePath());
      std::string kept;
      for (const std::string& line : platform::SplitText(store, '\n')) {
        if (!line.starts_with("DesktopProxyKept")) kept += line + "\n";
      }
      std::ofstream(platform::UserStorePath(), std::ios::binary) << kept;
    }
    const std::string log = NextStartOrRestore(home, nextStart);
    if (keptKeys) {
      EXPECT_EQ(DesktopProxyListing(), listing) << log;
      EXPECT_EQ(KeyfileEntries(home.configHome()), userKeys) << log;
    } else {
      const std::string now = DesktopProxyListing();
      EXPECT_NE(now.find("proxy mode 'none'"), std::string::npos) << now << log;
      // The bypass list as a desktop never touched has it.
      EXPECT_EQ(ListingLine(now, "proxy ignore-hosts"), ListingLine(defaults, "proxy ignore-hosts"))
          << log;
    }
    const std::vector<std::string> copies = BrokenCopiesOf(SysProxyBackupPath());
    ASSERT_EQ(copies.size(), 1u) << log;
    EXPECT_EQ(FileBytes(copies.front()), *spoiled);
    EXPECT_NE(log.find(copies.front()), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(SysProxyBackupPath())) << log;
    EXPECT_FALSE(home.logonRestoreArmed()) << log;
    EXPECT_EQ(FileBytes(platform::UserStorePath()).find("DesktopProxyKept"), std::string::npos);
    if (HasFailure()) return;
  }
}

// The user's own loopback proxy listens on one of fast mode's ports, and
// nothing of ours is in the store: no backup, no note of a write of ours.
// A plain start leaves it; Connect backs it up and Disconnect gives it
// back whole, bypass list and all.
TEST(DesktopProxyProcessTest, AProxyOnOurPortThatNothingOfOursWroteIsTheUsers) {
  DesktopHome home;
  if (!home.hasSchema()) GTEST_SKIP() << "the desktop proxy schema is not installed";
  const std::string port = std::to_string(home.ports().front());
  tarnwick::testing::PortSquatter usersProxy(home.ports().front());
  ASSERT_TRUE(usersProxy.ok());
  ASSERT_TRUE(Apply({{"http", "host", "'127.0.0.1'"},
                     {"http", "port", port},
                     {"https", "host", "'127.0.0.1'"},
                     {"https", "port", port},
                     {"", "ignore-hosts", "['localhost', '*.home.lan']"},
                     {"", "mode", "'manual'"}}));
  const std::string user = DesktopProxyListing();
  const std::set<std::string> userKeys = KeyfileEntries(home.configHome());
  const std::string go = home.goFile();
  TestProcess runner(TARNWICK_TEST_PROBE_RUNNER, {},
                     home.runnerEnv({{"TARNWICK_PROBE_FAST_MODE_AT", go.c_str()},
                                     {"TARNWICK_PROBE_THEN", "disconnect"}}));
  ASSERT_TRUE(runner.waitForLog("系统代理启动自愈")) << runner.log();
  EXPECT_EQ(DesktopProxyListing(), user) << runner.logSoFar();
  EXPECT_EQ(KeyfileEntries(home.configHome()), userKeys) << runner.logSoFar();
  home.go();
  ASSERT_TRUE(FastModeOn(runner)) << runner.log();
  ASSERT_TRUE(runner.waitForLog("probe: fastModeDisable=")) << runner.log();
  EXPECT_EQ(DesktopProxyListing(), user) << runner.logSoFar();
  runner.signal(SIGTERM);
  EXPECT_EQ(runner.exitCode(), 0) << runner.log();
  EXPECT_EQ(DesktopProxyListing(), user) << runner.log();
  EXPECT_EQ(KeyfileEntries(home.configHome()), userKeys) << runner.log();
}


// The user's corporate proxy with its login, as GIO's keyfile store holds it.
const std::vector<KeyChange> kCorporateProxyWithLogin = {
    {"http", "host", "'corp.example'"},
    {"http", "port", "3128"},
    {"https", "host", "'corp.example'"},
    {"https", "port", "3128"},
    {"http", "use-authentication", "true"},
    {"http", "authentication-user", "'alice'"},
    {"http", "authentication-password", "'corp-secret'"},
    {"", "ignore-hosts", "['localhost', '*.home.lan']"},
    {"", "mode", "'manual'"}};

bool SetImmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// While alive, the desktop's settings cannot be written: the keyfile is
// immutable, as a read-only settings file is (GIO's write of it then fails
// without a word to its caller, as on a full disk). Where that cannot be
// done (no root), the settings folder is made read-only instead, which GIO
// refuses before it writes.
class UnwritableDesktop {
 public:
  explicit UnwritableDesktop(const std::string& configHome)
      : folder_(configHome + "/glib-2.0/settings"), file_(folder_ + "/keyfile") {
    immutable_ = SetImmutable(file_, true);
    if (!immutable_ && ::geteuid() != 0) readOnlyFolder_ = ::chmod(folder_.c_str(), 0500) == 0;
  }
  ~UnwritableDesktop() {
    if (immutable_) SetImmutable(file_, false);
    if (readOnlyFolder_) ::chmod(folder_.c_str(), 0700);
  }
  UnwritableDesktop(const UnwritableDesktop&) = delete;
  UnwritableDesktop& operator=(const UnwritableDesktop&) = delete;

  bool ok() const { return immutable_ || readOnlyFolder_; }

 private:
  const std::string folder_;
  const std::string file_;
  bool immutable_ = false;
  bool readOnlyFolder_ = false;
};

// A runner connects in `home` and is killed while connected, as a crash or
// a power cut ends it.
void ConnectThenKill(DesktopHome& home) {
  TestProcess runner(TARNWICK_TEST_PROBE_RUNNER, {},
                     home.runnerEnv({{"TARNWICK_PROBE_FAST_MODE", "1"}}));
  ASSERT_TRUE(FastModeOn(runner)) << runner.log();
  ASSERT_TRUE(DesktopPointsAtUs());
  runner.signal(SIGKILL);
  ASSERT_EQ(runner.exitCode(), -1);
}

// The user's corporate proxy with its login in `home` (as the desktop lists
// it, and its keyfile's entries); then a connect and a kill.
void CorporateProxyThenAKill(DesktopHome& home, std::string* listing,
                             std::set<std::string>* keys) {
  ASSERT_TRUE(Apply(kCorporateProxyWithLogin));
  *listing = DesktopProxyListing();
  *keys = KeyfileEntries(home.configHome());
  ConnectThenKill(home);
}

// Connected, killed, and then the desktop's settings cannot be written: the
// log-in restore changes nothing of ours for good and says why, and the
// backup, the kept keys and the log-in entry all stay. Once the settings can
// be written again, the next log-in or the next start gives the user's proxy
// back, login switch and all.
TEST(DesktopProxyProcessTest, ARestoreTheDesktopDidNotTakeLeavesItsEvidenceForTheNextOne) {
  for (const bool nextStart : {false, true}) {
    SCOPED_TRACE(nextStart ? "then the next start" : "then the next log-in");
    DesktopHome home;
    if (!home.hasSchema()) GTEST_SKIP() << "the desktop proxy schema is not installed";
    std::string user;
    std::set<std::string> userKeys;
    ASSERT_NO_FATAL_FAILURE(CorporateProxyThenAKill(home, &user, &userKeys));
    const std::string ours = DesktopProxyListing();

    {
      UnwritableDesktop readOnly(home.configHome());
      if (!readOnly.ok()) GTEST_SKIP() << "the desktop's settings file cannot be made read-only";
      TestProcess restore(TARNWICK_TEST_RUNNER, {"--restore-sysproxy"}, home.runnerEnv({}));
      EXPECT_EQ(restore.exitCode(), 0) << restore.log();
      EXPECT_EQ(DesktopProxyListing(), ours);
      // The log names the step that failed.
      EXPECT_NE(restore.log().find("restore_failed"), std::string::npos) << restore.log();
      EXPECT_NE(restore.log().find("op=notify_changed"), std::string::npos) << restore.log();
      EXPECT_NE(home.backup(), "") << restore.log();
      EXPECT_TRUE(home.logonRestoreArmed()) << restore.log();
      EXPECT_NE(home.userStore().find("DesktopProxyKept"), std::string::npos) << home.userStore();
    }

    std::string log;
    if (nextStart) {
      TestProcess next(TARNWICK_TEST_RUNNER, {"--tray"}, home.runnerEnv({}));
      ASSERT_TRUE(next.waitForLog("系统代理启动自愈")) << next.log();
      EXPECT_EQ(DesktopProxyListing(), user) << next.logSoFar();
      next.signal(SIGTERM);
      EXPECT_EQ(next.exitCode(), 0) << next.log();
      log = next.log();
    } else {
      TestProcess next(TARNWICK_TEST_RUNNER, {"--restore-sysproxy"}, home.runnerEnv({}));
      EXPECT_EQ(next.exitCode(), 0) << next.log();
      log = next.log();
    }
    EXPECT_EQ(DesktopProxyListing(), user) << log;
    EXPECT_EQ(KeyfileEntries(home.configHome()), userKeys) << log;
    EXPECT_EQ(home.backup(), "") << log;
    EXPECT_FALSE(home.logonRestoreArmed()) << log;
    EXPECT_EQ(home.userStore().find("DesktopProxyKept"), std::string::npos) << home.userStore();
    if (HasFailure()) return;
  }
}

// After a kill while connected, the log-in starts the program, which
// connects at once (its core slow to answer), and the log-in restore beside
// it, the restore at any moment of the program's start and connect. The two
// take turns: whenever our proxy is in force, the backup and the log-in
// entry are behind it, so a kill then leaves nothing that the next log-in
// cannot give back.
TEST(DesktopProxyProcessTest, TheLogInRestoreBesideAConnectingRunnerLeavesOurProxyRestorable) {
  for (const int delayMs : {0, 125, 250, 375, 500, 625, 750, 875, 1000}) {
    SCOPED_TRACE("the restore " + std::to_string(delayMs) + " ms after the program");
    DesktopHome home;
    if (!home.hasSchema()) GTEST_SKIP() << "the desktop proxy schema is not installed";
    std::string user;
    std::set<std::string> userKeys;
    ASSERT_NO_FATAL_FAILURE(CorporateProxyThenAKill(home, &user, &userKeys));
    ASSERT_TRUE(home.logonRestoreArmed());

    TestProcess runner(TARNWICK_TEST_PROBE_RUNNER, {},
                       home.runnerEnv({{"TARNWICK_PROBE_FAST_MODE", "1"},
                                       {"TARNWICK_PROBE_STATUS", "1"},
                                       {"TWCORE_DELAY_MS", "1000"}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    TestProcess entry(TARNWICK_TEST_RUNNER, {"--restore-sysproxy"}, home.runnerEnv({}));
    EXPECT_EQ(entry.exitCode(), 0) << entry.log();
    ASSERT_TRUE(FastModeOn(runner)) << runner.log();
    // Ours again, where the restore came after the connect: the guard's.
    ASSERT_TRUE(QTest::qWaitFor(DesktopPointsAtUs, 5000)) << entry.log() << runner.logSoFar();
    EXPECT_NE(home.backup(), "") << entry.log() << runner.logSoFar();
    EXPECT_TRUE(home.logonRestoreArmed()) << entry.log() << runner.logSoFar();
    runner.signal(SIGKILL);
    ASSERT_EQ(runner.exitCode(), -1);

    // The next log-in.
    if (home.logonRestoreArmed()) {
      TestProcess next(TARNWICK_TEST_RUNNER, {"--restore-sysproxy"}, home.runnerEnv({}));
      EXPECT_EQ(next.exitCode(), 0) << next.log();
    }
    EXPECT_EQ(DesktopProxyListing(), user) << entry.log() << runner.log();
    EXPECT_EQ(KeyfileEntries(home.configHome()), userKeys);
    if (HasFailure()) return;
  }
}

// A Quit (or the session's end) while a Connect waits for a core that has
// not answered yet: the start gives up at once instead of holding the way
// out until the core answers (after 20 s) or the start's own limit passes,
// the desktop is the user's with nothing of ours left, and a start made
// meanwhile is not lost: it runs once this one has gone and shows its
// window.
TEST(DesktopProxyProcessTest, AWayOutDuringAConnectEndsAtOnceAndAStartMeanwhileIsNotLost) {
  struct Core {
    const char* name;
    std::vector<std::pair<const char*, const char*>> knobs;
  };
  const Core cores[] = {
      {"a core slow to listen", {{"TWCORE_DELAY_MS", "20000"}}},
      {"a core that takes connections and never answers, nor stops when asked",
       {{"TWCORE_FAULT", "silent"}, {"TWCORE_IGNORE_STOP", "1"}}},
  };
  for (const Core& core : cores) {
    for (const bool trayQuit : {true, false}) {
      SCOPED_TRACE(std::string(core.name) + (trayQuit ? ", tray quit" : ", SIGTERM"));
      DesktopHome home;
      if (!home.hasSchema()) GTEST_SKIP() << "the desktop proxy schema is not installed";
      ASSERT_TRUE(Apply(kCorporateDesktop));
      const std::string user = DesktopProxyListing();
      const std::set<std::string> userKeys = KeyfileEntries(home.configHome());
      const std::string quit = home.quitFile();
      std::vector<std::pair<const char*, const char*>> knobs = core.knobs;
      knobs.push_back({"TARNWICK_PROBE_FAST_MODE", "1"});
      knobs.push_back({"TARNWICK_PROBE_QUIT_AT", quit.c_str()});
      TestProcess runner(TARNWICK_TEST_PROBE_RUNNER, {}, home.runnerEnv(knobs));
      // Connecting: the core is started and has not answered.
      ASSERT_TRUE(QTest::qWaitFor([&home] { return home.coresRunning() == 1; },
                                  TestProcess::kWaitLimitMs))
          << runner.logSoFar();
      const auto asked = std::chrono::steady_clock::now();
      if (trayQuit) {
        std::ofstream(quit) << "go\n";
        ASSERT_TRUE(runner.waitForLog("probe: quit chosen")) << runner.log();
      } else {
        runner.signal(SIGTERM);
        ASSERT_TRUE(runner.waitForLog("注销/关机")) << runner.log();
      }
      TestProcess later(TARNWICK_TEST_PROBE_RUNNER, {}, home.runnerEnv({}));

      EXPECT_EQ(runner.exitCode(), 0) << runner.log();
      const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - asked)
                              .count();
      ::testing::Test::RecordProperty(
          std::string(core.knobs[0].second) + (trayQuit ? "_quit_ms" : "_sigterm_ms"),
          static_cast<int>(tookMs));
      // Long before the core would have answered, or the start given up.
      EXPECT_LT(tookMs, 10000) << runner.log();
      EXPECT_EQ(runner.log().find("fastModeEnable="), std::string::npos) << runner.log();
      EXPECT_EQ(DesktopProxyListing(), user) << runner.log();
      EXPECT_EQ(KeyfileEntries(home.configHome()), userKeys);
      EXPECT_EQ(home.coresRunning(), 0);
      EXPECT_FALSE(home.logonRestoreArmed()) << runner.log();
      EXPECT_EQ(home.backup(), "") << runner.log();
      EXPECT_EQ(home.userStore().find("DesktopProxyKept"), std::string::npos)
          << home.userStore();

      ASSERT_TRUE(later.waitForLog("probe: window visible=1")) << later.log();
      later.signal(SIGTERM);
      EXPECT_EQ(later.exitCode(), 0) << later.log();
      EXPECT_EQ(DesktopProxyListing(), user) << later.log();
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace tarnwick::runner
