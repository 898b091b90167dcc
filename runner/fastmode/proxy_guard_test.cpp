/*
 * Checks the guard in two layers. The plain tests feed hand-made GuardState values, in the order
 * attempt, quietTicks, failStreak, waitTicks, through the tick, wait and log-line functions and
 * compare exact results. The fixture tests apply the proxy on port 36800, disturb the settings,
 * the backup or the log-in entry, and then check what one re-assert brings back.
 */
#include "runner/fastmode/proxy_guard.h"

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "runner/fastmode/crash_restore.h"
#include "runner/fastmode/sysproxy_apply.h"
#include "runner/fastmode/sysproxy_backup.h"
#include "testing/sysproxy_test_fixture.h"

namespace tarnwick::runner {
namespace {

using testing::SysProxyTest;

TEST(ProxyGuardTest, TickDecisions) {
  const GuardState busy{7, 12, 3, 4};
  const GuardDecision stopped = GuardTick(busy, false, false);
  EXPECT_EQ(stopped.action, GuardAction::kNothing);
  EXPECT_EQ(stopped.state, GuardState{});

  // During a wait the tick only counts down, 3 to 2, but the lost proxy still clears the 5 quiet
  // ticks.
  GuardDecision d = GuardTick({1, 5, 0, 3}, true, false);
  EXPECT_EQ(d.action, GuardAction::kNothing);
  EXPECT_EQ(d.state, (GuardState{1, 0, 0, 2}));

  // The flag looks at the raised attempt: 19 becomes 20 and is logged, 20 becomes 21 and is not, 0
  // becomes 1 and is logged as the first.
  d = GuardTick({19, 0, 0, 0}, true, false);
  EXPECT_EQ(d.action, GuardAction::kReassert);
  EXPECT_EQ(d.state.attempt, 20);
  EXPECT_TRUE(d.logFlag);
  EXPECT_FALSE(GuardTick({20, 0, 0, 0}, true, false).logFlag);
  EXPECT_TRUE(GuardTick({0, 0, 0, 0}, true, false).logFlag);

  // At the cap the attempt stays put and goes unlogged, yet the re-assert is still asked for.
  d = GuardTick({999999, 0, 0, 0}, true, false);
  EXPECT_EQ(d.action, GuardAction::kReassert);
  EXPECT_EQ(d.state.attempt, 999999);
  EXPECT_FALSE(d.logFlag);

  // The wait of 30 runs out halfway, while attempt and failStreak hold until the 60th quiet tick
  // clears them; quietTicks itself stays at 60.
  GuardState s{55, 0, 9, 30};
  for (int i = 0; i < 60; ++i) s = GuardTick(s, true, true).state;
  EXPECT_EQ(s, (GuardState{0, 60, 0, 0}));
}

TEST(ProxyGuardTest, WaitsAfterReassert) {
  EXPECT_EQ(GuardAfterReassert({1, 0, 2, 0}, true).waitTicks, 0);
  EXPECT_EQ(GuardAfterReassert({3, 0, 0, 0}, true).waitTicks, 2);
  EXPECT_EQ(GuardAfterReassert({9, 0, 0, 0}, true).waitTicks, 5);
  EXPECT_EQ(GuardAfterReassert({9, 0, 2, 0}, true).failStreak, 0);

  // Running 35 failures goes past the streak's cap of 30, so both the growing waits and the cap
  // are seen.
  GuardState s{1, 10, 0, 0};
  std::vector<int> waits;
  for (int i = 0; i < 35; ++i) {
    s = GuardAfterReassert(s, false);
    waits.push_back(s.waitTicks);
    EXPECT_EQ(s.quietTicks, 0);
  }
  EXPECT_EQ(std::vector<int>(waits.begin(), waits.begin() + 6),
            (std::vector<int>{2, 4, 8, 16, 30, 30}));
  EXPECT_EQ(s.failStreak, 30);
}

TEST(ProxyGuardTest, LogLines) {
  SysProxyResult ok{true, "ok", "policy=policy_ok"};
  EXPECT_EQ(GuardLogLine(ok, {1, 0, 0, 0}, true),
            "[guard] sysproxy stolen -> reasserted: ok attempt=1 next_in_ticks=0 policy=policy_ok");
  EXPECT_EQ(GuardLogLine(ok, {2, 0, 0, 1}, false), "");
  SysProxyResult failed{false, "wininet_failed", ""};
  EXPECT_EQ(GuardLogLine(failed, {5, 0, 3, 8}, false),
            "[guard] reassert failed (wininet_failed) attempt=5 fail_streak=3 retry_in_ticks=8");
  // Streak 4 is the first silent one; the line after shows that logFlag brings even streak 9 back
  // into the log.
  EXPECT_EQ(GuardLogLine(failed, {5, 0, 4, 16}, false), "");
  EXPECT_NE(GuardLogLine(failed, {40, 0, 9, 30}, true), "");
}

TEST_F(SysProxyTest, ReassertPutsProxyBackAndKeepsUsersBackup) {
  setUserProxy(1, "proxy.corp:3128");
  ASSERT_TRUE(SysProxyApply(36800, {}, false).ok);
  EXPECT_TRUE(SysProxyIsOurs(36800));

  // Another program adds a PAC address while our server stays.
  const std::string key(platform::kInternetSettingsKey);
  ASSERT_TRUE(platform::UserStore()
                  .apply({{key, "AutoConfigURL", platform::StoreValue::String("http://x/p.pac")}})
                  .ok);
  // The server text still names our port here, so the PAC address alone makes the answer false.
  EXPECT_FALSE(SysProxyIsOurs(36800));
  const SysProxyResult result = SysProxyReassert(36800, {});
  ASSERT_TRUE(result.ok) << result.detail;
  EXPECT_TRUE(SysProxyIsOurs(36800));
  EXPECT_FALSE(snapshot().pac.has_value());
  // The backup must still hold the user's server: one taken afresh during the re-assert would hold
  // our own loopback server instead.
  ProxySnapshot backup;
  int port = 0;
  ASSERT_EQ(ReadSysProxyBackup(&backup, &port, nullptr), BackupStatus::kOk);
  EXPECT_EQ(backup.server, "proxy.corp:3128");

  // A corrupt backup is reported with each re-assert.
  ASSERT_TRUE(platform::WriteFileAtomic(SysProxyBackupPath(), "corrupt").ok);
  setUserProxy(1, "proxy.thief:1");
  const SysProxyResult noted = SysProxyReassert(36800, {});
  EXPECT_TRUE(noted.ok);
  // The note comes after the apply's own detail items, hence the check on the end of the text
  // only.
  EXPECT_TRUE(noted.detail.ends_with("backup=corrupt op=backup_decode err=0")) << noted.detail;
}

// A restore in another process of ours (the log-in restore) may let the
// log-in entry go while the crash-time restore here stays armed: the next
// re-assert of our proxy puts the entry back beside the backup.
TEST_F(SysProxyTest, ReassertArmsTheLogInEntryAgainWhereItWasLetGo) {
  setUserProxy(1, "proxy.corp:3128");
  ASSERT_TRUE(SysProxyApply(36800, {}, false).ok);
  // The crash-time restore has to be armed beforehand, or the re-assert would not meet the
  // half-armed state this test is about.
  ASSERT_TRUE(IsEmergencyRestoreArmed());
  DisarmLogonRestore();
  const SysProxyResult result = SysProxyReassert(36800, {});
  ASSERT_TRUE(result.ok) << result.detail;
  EXPECT_TRUE(IsLogonRestoreArmed()) << result.detail;
}

}  // namespace
}  // namespace tarnwick::runner
