#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "platform/linux/gsettings_proxy.h"
#include "platform/linux/settings_thread.h"
#include "platform/linux/store_internet_options.h"
#include "testing/desktop_proxy_listing.h"
#include "testing/temp_home.h"

namespace tarnwick::platform {
namespace {

// The settings live in GIO's in-memory store (TempHome picks it), so
// nothing reaches the user's desktop.
class GioDesktopProxyTest : public tarnwick::testing::TempHomeTest {};

TEST_F(GioDesktopProxyTest, WritesTheKeysThatDifferAndReadsThemBack) {
  GioDesktopProxy desktop;
  DesktopProxyState before;
  if (!desktop.read(&before)) GTEST_SKIP() << "the desktop proxy schema is not installed";

  DesktopProxyState want;
  want.mode = "manual";
  want.autoconfigUrl = "http://pac.example/proxy.pac";
  want.ignoreHosts = {"localhost", "10.0.0.0/8", "*.局域网"};
  want.http = want.https = {"127.0.0.1", 7890};
  want.socks = {"127.0.0.1", 7891};
  ASSERT_TRUE(desktop.write(want, before));
  DesktopProxyState now;
  ASSERT_TRUE(desktop.read(&now));
  EXPECT_EQ(now, want);

  // Keys the caller says are already as wanted are left alone: here the
  // HTTP port, while the mode and the list do change.
  DesktopProxyState next = want;
  next.mode = "none";
  next.ignoreHosts.clear();
  next.http.port = 1;
  DesktopProxyState claimed = want;
  claimed.http.port = 1;
  ASSERT_TRUE(desktop.write(next, claimed));
  ASSERT_TRUE(desktop.read(&now));
  EXPECT_EQ(now.mode, "none");
  // No list to give is the desktop's default one, never an empty list.
  EXPECT_FALSE(before.ignoreHosts.empty());
  EXPECT_EQ(now.ignoreHosts, before.ignoreHosts);
  EXPECT_EQ(now.http.port, 7890);
}

// The guard reads every second while connected: a read while nothing
// changed is answered on the caller's thread, even while the settings
// thread is busy, and a change made through another settings object of the
// store shows in the reads that follow.
TEST_F(GioDesktopProxyTest, ReadsWithoutAChangeNeedNoTurnOfTheSettingsThread) {
  GioDesktopProxy desktop;
  DesktopProxyState first;
  if (!desktop.read(&first)) GTEST_SKIP() << "the desktop proxy schema is not installed";

  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread busy([&] {
    RunOnSettingsThread([&] {
      entered.set_value();
      released.wait();
    });
  });
  entered.get_future().wait();
  std::future<bool> reading = std::async(std::launch::async, [&] {
    DesktopProxyState again;
    return desktop.read(&again) && again == first;
  });
  const bool answered = reading.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  release.set_value();
  busy.join();
  EXPECT_TRUE(answered) << "the read waited for the settings thread";
  EXPECT_TRUE(reading.get());

  const std::string other = first.mode == "auto" ? "none" : "auto";
  RunOnSettingsThread([&] {
    GSettings* settings = g_settings_new("org.gnome.system.proxy");
    g_settings_set_string(settings, "mode", other.c_str());
    g_settings_sync();
    g_object_unref(settings);
  });
  DesktopProxyState now;
  for (int i = 0; i < 200 && (!desktop.read(&now) || now.mode != other); ++i) g_usleep(10'000);
  EXPECT_EQ(now.mode, other);
}

// The keyfile store reloads its file on the main loop whenever it changes,
// and the runner writes the proxy from a channel's thread: the reload must
// never run while a write or a read is under way. Writes and reads back
// from a thread of their own, as the runner does, while the main loop runs;
// the child's exit code says how it went (0 all written and read back, 1 a
// write failed or read back wrong).
void WriteFromAThreadWhileTheMainLoopRuns() {
  GioDesktopProxy desktop;
  DesktopProxyState have;
  if (!desktop.read(&have)) std::_Exit(2);
  std::atomic<bool> done{false};
  bool ok = true;
  std::thread writer([&] {
    for (int i = 0; i < 150 && ok; ++i) {
      DesktopProxyState want = have;
      want.mode = i % 2 == 0 ? "manual" : "none";
      want.http = {"h" + std::to_string(i) + ".example", 1000 + i};
      want.ignoreHosts = {"n" + std::to_string(i)};
      DesktopProxyState now;
      ok = desktop.write(want, have) && desktop.read(&now) && now == want;
      have = want;
    }
    done = true;
    g_main_context_wakeup(nullptr);
  });
  // Meanwhile another program adds to the store now and then, so the
  // reloads have news to take in.
  const std::string store =
      std::string(std::getenv("XDG_CONFIG_HOME")) + "/glib-2.0/settings/keyfile";
  for (int n = 0; !done; ++n) {
    g_main_context_iteration(nullptr, FALSE);
    if (n % 8 == 0 && n < 1600) std::ofstream(store, std::ios::app) << "[other]\nturn=" << n << "\n";
    g_usleep(500);
  }
  writer.join();
  DesktopProxyState last;
  std::_Exit(ok && desktop.read(&last) && last == have ? 0 : 1);
}

TEST_F(GioDesktopProxyTest, WritesFromAnotherThreadMeetNoReloadOfTheStore) {
  if (!std::filesystem::exists("/usr/share/glib-2.0/schemas/org.gnome.system.proxy.gschema.xml")) {
    GTEST_SKIP() << "the desktop proxy schema is not installed";
  }
  // GIO picks its store once per process: the run gets a process of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tempHome_.setEnv("GSETTINGS_BACKEND", "keyfile");
  EXPECT_EXIT(WriteFromAThreadWhileTheMainLoopRuns(), ::testing::ExitedWithCode(0), "");
}

// gsettings prints each port as a number; one that is no port number (0 to
// 65535) is not given, so the endpoint keeps the schema's default rather
// than a wrapped number.
TEST_F(GioDesktopProxyTest, GsettingsPortsOutOfRangeAreNotGiven) {
  const std::string program = tempHome_.root() + "/fake-gsettings";
  {
    std::ofstream out(program);
    out << "#!/bin/sh\n"
           "echo \"org.gnome.system.proxy mode 'manual'\"\n"
           "echo \"org.gnome.system.proxy.http host 'h.example'\"\n"
           "echo \"org.gnome.system.proxy.http port 99999999999\"\n"
           "echo \"org.gnome.system.proxy.https port -1\"\n"
           "echo \"org.gnome.system.proxy.socks port 1080\"\n";
  }
  ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
  GsettingsProxy desktop(program);
  DesktopProxyState state;
  ASSERT_TRUE(desktop.read(&state));
  EXPECT_EQ(state.http, (DesktopProxyEndpoint{"h.example", 8080}));
  EXPECT_EQ(state.https, DesktopProxyEndpoint{});
  EXPECT_EQ(state.socks.port, 1080);
}

// GIO's keyfile store in the temporary home, as a desktop keeps the settings:
// another program (the gsettings tool) sees every write, and a key at its
// default has no line in the file.
class GioKeyfileTest : public tarnwick::testing::TempHomeTest {
 protected:
  GioKeyfileTest() { tempHome_.setEnv("GSETTINGS_BACKEND", "keyfile"); }

  // GIO picks its store once per process, at its first use.
  static bool OnKeyfileStore() {
    bool keyfile = false;
    RunOnSettingsThread([&] {
      GSettings* settings = g_settings_new("org.gnome.system.proxy");
      GObject* backend = nullptr;
      g_object_get(settings, "backend", &backend, nullptr);
      keyfile = backend != nullptr &&
                g_strcmp0(G_OBJECT_TYPE_NAME(backend), "GKeyfileSettingsBackend") == 0;
      if (backend != nullptr) g_object_unref(backend);
      g_object_unref(settings);
    });
    return keyfile;
  }
};

TEST_F(GioKeyfileTest, KeysComeBackWholeWithDefaultsAsDefaults) {
  GioDesktopProxy desktop;
  DesktopProxyState defaults;
  if (!desktop.read(&defaults)) GTEST_SKIP() << "the desktop proxy schema is not installed";
  if (!OnKeyfileStore()) GTEST_SKIP() << "GIO picked another store in this process";

  // The user's: a manual proxy, with a PAC address kept for another time.
  DesktopProxyState user = defaults;
  user.mode = "manual";
  user.autoconfigUrl = "http://pac.example/proxy.pac";
  user.http = {"corp.example", 3128};
  ASSERT_TRUE(desktop.write(user, defaults));
  DesktopProxyState read;
  DesktopProxyKeys keys;
  ASSERT_TRUE(desktop.readKeys(&read, &keys));
  EXPECT_EQ(read, user);
  EXPECT_EQ(keys.at("mode"), "'manual'");
  EXPECT_EQ(keys.at("http/port"), "3128");
  EXPECT_EQ(keys.at("https/port"), std::nullopt);  // never set
  EXPECT_EQ(keys.at("http/use-authentication"), std::nullopt);
  EXPECT_EQ(DecodeDesktopKeys(EncodeDesktopKeys(keys)), keys);
  const std::string listing = tarnwick::testing::DesktopProxyListing();
  const std::set<std::string> lines = tarnwick::testing::KeyfileEntries(tempHome_.configHome());
  ASSERT_FALSE(listing.empty());

  // Our proxy over every endpoint writes values out, defaults among them.
  DesktopProxyState ours = user;
  ours.autoconfigUrl.clear();
  ours.http = ours.https = ours.ftp = {"127.0.0.1", 36800};
  ours.socks = {"", 0};
  ours.ignoreHosts = {"localhost"};
  ASSERT_TRUE(desktop.write(ours, user));
  ASSERT_NE(tarnwick::testing::KeyfileEntries(tempHome_.configHome()), lines);

  ASSERT_TRUE(desktop.writeKeys(keys));
  EXPECT_EQ(tarnwick::testing::DesktopProxyListing(), listing);
  EXPECT_EQ(tarnwick::testing::KeyfileEntries(tempHome_.configHome()), lines);
  // Nothing to change: nothing written.
  ASSERT_TRUE(desktop.writeKeys(keys));
  EXPECT_EQ(tarnwick::testing::KeyfileEntries(tempHome_.configHome()), lines);
}

// Back from our proxy to values the user never set: each key written with
// its default value is reset, so the keyfile holds none of them, as before.
TEST_F(GioKeyfileTest, AKeyWrittenWithItsDefaultIsReset) {
  GioDesktopProxy desktop;
  DesktopProxyState defaults;
  if (!desktop.read(&defaults)) GTEST_SKIP() << "the desktop proxy schema is not installed";
  if (!OnKeyfileStore()) GTEST_SKIP() << "GIO picked another store in this process";
  const std::set<std::string> untouched =
      tarnwick::testing::KeyfileEntries(tempHome_.configHome());

  DesktopProxyState ours = defaults;
  ours.mode = "manual";
  ours.http = ours.https = ours.ftp = {"127.0.0.1", 36800};
  ours.socks = {"127.0.0.1", 36801};
  ours.ignoreHosts = {"localhost", "127.0.0.0/8", "::1", "intranet"};
  ASSERT_TRUE(desktop.write(ours, defaults));
  ASSERT_NE(tarnwick::testing::KeyfileEntries(tempHome_.configHome()), untouched);
  ASSERT_TRUE(desktop.write(defaults, ours));
  DesktopProxyState now;
  ASSERT_TRUE(desktop.read(&now));
  EXPECT_EQ(now, defaults);
  EXPECT_EQ(tarnwick::testing::KeyfileEntries(tempHome_.configHome()), untouched);
}

}  // namespace
}  // namespace tarnwick::platform
