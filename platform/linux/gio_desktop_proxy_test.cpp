#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tarnwick::platform
