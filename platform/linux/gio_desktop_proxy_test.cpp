#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "platform/linux/gsettings_proxy.h"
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
  EXPECT_TRUE(now.ignoreHosts.empty());
  EXPECT_EQ(now.http.port, 7890);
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

}  // namespace
}  // namespace tarnwick::platform
