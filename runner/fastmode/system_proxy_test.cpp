/*
 * Checks the proxy text parsing, the judging of snapshots, the plan of an apply, and whole applies
 * with their backup and rollback. The text and plan tests work on values in memory; those on
 * SysProxyTest write to the stores and look at the outcome through the fixture's snapshot(). Where
 * a step has to fail or be disturbed, a test derives from StoreInternetOptions, overrides the
 * calls in question and installs its object with SetInternetOptionsForTesting. That object lives
 * on the test's stack, so the fixture's options_ must be put back before the test ends, and
 * nothing in between may return early.
 */
#include "runner/fastmode/system_proxy.h"

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/autostart_entries.h"
#include "platform/folders.h"
#include "platform/text_util.h"
#include "runner/fastmode/crash_restore.h"
#include "runner/fastmode/proxy_server_text.h"
#include "runner/fastmode/sysproxy_apply.h"
#include "runner/fastmode/sysproxy_backup.h"
#include "runner/fastmode/sysproxy_names.h"
#include "testing/sysproxy_test_fixture.h"

namespace tarnwick::runner {
namespace {

using testing::SysProxyTest;

TEST(SystemProxyTextTest, ServerAndHostTests) {
  struct Case {
    const char* server;
    int port;
    bool names;
  };
  const Case cases[] = {
      {"http=127.0.0.1:36800;https=127.0.0.1:36800", 36800, true},
      {"http=127.0.0.1:36800;https=127.0.0.1:36800;ftp=10.0.0.1:21", 36800, false},
      {"localhost:36801", 36800, false},
      {"localhost:36801", 36801, true},
      {" ; [::1]:36800 ;", 36800, true},
      {"127.000.000.001:36800", 36800, true},
      {"127.1:36800", 36800, false},
      {"", 36800, false},
      {"127.0.0.1:36800", 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ServerNamesPort(c.server, c.port), c.names) << c.server << " " << c.port;
  }

  const HostPort v6 = ParseHostPort("[::1]:8080");
  EXPECT_TRUE(v6.ok);
  // The host keeps its brackets, and IsLoopbackHost has to accept it in that form.
  EXPECT_EQ(v6.host, "[::1]");
  EXPECT_EQ(v6.port, 8080);
  EXPECT_TRUE(IsLoopbackHost(v6.host));
  // In turn: an IPv6 address without brackets, ports just below and just above the range 1 to
  // 65535, no host, no port, and no colon after the bracket.
  for (const char* bad :
       {"::1:8080", "127.0.0.1:0", "127.0.0.1:65536", ":80", "host:", "[::1]8080"}) {
    EXPECT_FALSE(ParseHostPort(bad).ok) << bad;
  }

  // No port is needed here, as "http=localhost" shows, but a single piece on another host is
  // enough for a no.
  EXPECT_TRUE(AllProxyServersLoopback("http=localhost;https=127.0.0.1:8"));
  EXPECT_FALSE(AllProxyServersLoopback("localhost;proxy.corp:3128"));

  // Scheme and host are compared without regard to case, and the user part and the port do not
  // count. Another scheme than http or a missing host gives false, even where the host is
  // loopback.
  EXPECT_TRUE(PacHostIsLoopback("HTTP://USER:PW@LOCALHOST:1080/PROXY.PAC"));
  EXPECT_FALSE(PacHostIsLoopback("ftp://127.0.0.1/p.pac"));
  EXPECT_FALSE(PacHostIsLoopback("http://"));
  EXPECT_FALSE(PacHostIsLoopback("http://pac.corp/p.pac"));
}

TEST(SystemProxyTextTest, OwnFastModePortsAreAShortListOfDistinctPortNumbers) {
  using Ports = std::vector<int>;
  // The accepted cases sit on the limits: ports 1 and 65535, and ten entries. Of the refused ones,
  // "-5" is read as a number and falls at the range check, "80, 81" falls at the blank, and
  // "80,80" is a duplicate.
  const std::pair<const char*, std::optional<Ports>> cases[] = {
      {"41999", Ports{41999}},
      {"1,65535,20000", Ports{1, 65535, 20000}},
      {"1,2,3,4,5,6,7,8,9,10", Ports{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"1,2,3,4,5,6,7,8,9,10,11", std::nullopt},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"65536", std::nullopt},
      {"-5", std::nullopt},
      {"80,80", std::nullopt},
      {"80,", std::nullopt},
      {",80", std::nullopt},
      {"80, 81", std::nullopt},
      {"80x", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const auto& [text, ports] : cases) EXPECT_EQ(ParseFastModePorts(text), ports) << text;
}

TEST(SystemProxyTextTest, ForeignLocalProxy) {
  ProxySnapshot other;
  other.enable = 1;
  other.server = "127.0.0.1:7890";
  // Holds while the ports in force include 36800 and not 7890, as the built-in ones do;
  // FastModeHintPorts would take others from the environment.
  EXPECT_TRUE(PointsAtForeignLocalProxy(other, FastModeHintPorts()));
  other.server = "127.0.0.1:36800";
  EXPECT_FALSE(PointsAtForeignLocalProxy(other, FastModeHintPorts()));
  // `enable` stays absent here: a PAC address on loopback is enough without it.
  ProxySnapshot pacOnly;
  pacOnly.pac = "http://127.0.0.1:9000/pac";
  EXPECT_TRUE(PointsAtForeignLocalProxy(pacOnly, FastModeHintPorts()));
}

TEST(SystemProxyTextTest, BypassListKeepsDefaultsOnceAndLocalLast) {
  std::string defaults;
  for (const std::string& entry : DefaultBypassEntries()) defaults += entry + ";";
  EXPECT_EQ(DefaultBypassEntries().size(), 24u);
  EXPECT_EQ(BuildProxyOverride({}), defaults + "<local>");
  // Of the five pieces only the first is new. " PRINTER " equals it once trimmed and lowered, the
  // third is empty, "<LOCAL>" is left to the end of the list, and "localhost" is a default
  // already.
  EXPECT_EQ(BuildProxyOverride({"printer; PRINTER ;;<LOCAL>;localhost"}),
            defaults + "printer;<local>");
}

TEST(SystemProxyTextTest, VerifyOutcomes) {
  // One snapshot is put right field by field, so each step shows the next check in line. An absent
  // server and one on the neighbouring port give the same outcome.
  ProxySnapshot s;
  EXPECT_EQ(VerifyApplied(s, 36800), VerifyOutcome::kVerifyNotEnabled);
  s.enable = 1;
  EXPECT_EQ(VerifyApplied(s, 36800), VerifyOutcome::kVerifyWrongServer);
  s.server = "127.0.0.1:36801";
  EXPECT_EQ(VerifyApplied(s, 36800), VerifyOutcome::kVerifyWrongServer);
  s.server = "127.0.0.1:36800";
  s.pac = "";
  EXPECT_EQ(VerifyApplied(s, 36800), VerifyOutcome::kApplied);
  s.pac = "http://pac/";
  EXPECT_EQ(VerifyApplied(s, 36800), VerifyOutcome::kVerifyPacStillThere);
}

TEST_F(SysProxyTest, SnapshotReadsNumbersWrittenAsText) {
  const std::string key(platform::kInternetSettingsKey);
  // The server text is built with its length of 5 because a plain literal would end at the zero
  // and the test would store nothing behind it.
  ASSERT_TRUE(
      platform::UserStore()
          .apply({{key, "ProxyEnable", platform::StoreValue::String(" 1 ")},
                  {key, "ProxyServer", platform::StoreValue::String(std::string("a:1\0b", 5))}})
          .ok);
  const ProxySnapshot s = snapshot();
  EXPECT_EQ(s.enable, 1u);
  EXPECT_EQ(s.server, "a:1");  // a string ends at its first zero
  EXPECT_FALSE(s.pac.has_value());

  // A fresh profile has no settings at all, and that reads as "all absent".
  tarnwick::testing::TempHome fresh;
  // The comparison covers all five fields, so the connection flags have to be absent as well.
  EXPECT_EQ(snapshot(), ProxySnapshot{});
}

TEST_F(SysProxyTest, PolicyTakesTheLargestLockValue) {
  // Each call replaces the whole machine store. The ASSERTs leave only the lambda, so after a
  // failed write the test itself runs on.
  const auto writeMachine = [&](const std::string& text) {
    ASSERT_TRUE(platform::EnsureDir(platform::ProductProgramDataDir()).ok);
    ASSERT_TRUE(platform::WriteFileAtomic(platform::MachineStorePath(), text).ok);
  };
  const std::string lockKey(kProxyLockPolicyKey);
  // The user's 1 is the only lock value at first, so the proxy is locked. It stays in place for
  // the rest of the test.
  ASSERT_TRUE(platform::UserStore().apply({{lockKey, "Proxy", platform::StoreValue::Dword(1)}}).ok);
  std::string name;
  EXPECT_FALSE(ReadProxyPolicy(&name));
  EXPECT_EQ(name, "policy_locked");

  writeMachine(
      "tarnwick-store 1\n"
      "# kept by the administrator\n"
      "[Software\\Policies\\Microsoft\\Internet Explorer\\Control Panel]\n"
      "Proxy=dword:2\n");
  // The machine's 2 is now the largest value, and only a largest value of exactly 1 locks.
  EXPECT_TRUE(ReadProxyPolicy(&name));
  EXPECT_EQ(name, "policy_ok");

  writeMachine(
      "tarnwick-store 1\n"
      "[SOFTWARE\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n"
      "ProxySettingsPerUser=dword:0\n");
  // The new machine file has no lock value any more, so the user's 1 is the largest again, and the
  // per-user setting of 0 adds the second half of the verdict.
  EXPECT_FALSE(ReadProxyPolicy(&name));
  EXPECT_EQ(name, "policy_per_machine_and_locked");
}

TEST_F(SysProxyTest, ApplyPointsAtPortBacksUpAndArms) {
  setUserProxy(1, "proxy.corp:3128", "intranet", std::nullopt);
  const SysProxyResult result = SysProxyApply(36800, {"*.example"}, false);
  ASSERT_TRUE(result.ok) << result.detail;
  EXPECT_EQ(result.code, "ok");
  EXPECT_TRUE(result.detail.ends_with("logon_restore=armed policy=policy_ok")) << result.detail;

  const ProxySnapshot now = snapshot();
  EXPECT_EQ(now.enable, 1u);
  EXPECT_EQ(now.server, "127.0.0.1:36800");
  // The caller's entries come after the defaults and directly before the closing "<local>".
  EXPECT_TRUE(now.override->find("*.example;<local>") != std::string::npos);
  // 3 is kProxyTypeDirect and kProxyTypeProxy together, the flags OurProxyOptions sets.
  EXPECT_EQ(now.connFlags, 3u);

  ProxySnapshot backup;
  int port = 0;
  ASSERT_EQ(ReadSysProxyBackup(&backup, &port, nullptr), BackupStatus::kOk);
  EXPECT_EQ(port, 36800);
  // The backup holds the values from before the change, while its port is the one that was
  // applied.
  EXPECT_EQ(backup.server, "proxy.corp:3128");
  EXPECT_EQ(backup.override, "intranet");
  EXPECT_TRUE(IsEmergencyRestoreArmed());
  const auto entry = platform::ReadAutostartEntry(kLogonRestoreEntryName);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->back(), "--restore-sysproxy");

  // Applying again over our own proxy keeps the user's backup.
  ASSERT_TRUE(SysProxyApply(36801, {}, false).ok);
  ASSERT_EQ(ReadSysProxyBackup(&backup, &port, nullptr), BackupStatus::kOk);
  EXPECT_EQ(backup.server, "proxy.corp:3128");
}

// What an apply backs up: everything but a proxy in use whose every scheme
// is ours. The user's own choices over a proxy of ours that a crash left
// behind are theirs to get back at the disconnect.
TEST(SystemProxyPlanTest, EverySettingOfTheUsersIsBackedUp) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> enable;
    std::optional<std::string> server;
    std::optional<std::string> pac;
    bool backedUp;
  };
  // Only a proxy that is enabled and ours in every scheme goes without a backup. In "new proxy in
  // two schemes" the ftp part still names our port, but the other two are the user's and would be
  // lost.
  const Case cases[] = {
      {"ours", 1u, "127.0.0.1:36800", std::nullopt, false},
      {"ours, two of our ports", 1u, "http=127.0.0.1:36800;https=127.0.0.1:41801", std::nullopt,
       false},
      {"ours, this port", 1u, "127.0.0.1:50000", std::nullopt, false},
      {"switched off over ours", 0u, "127.0.0.1:36800", std::nullopt, true},
      {"new proxy in two schemes", 1u,
       "http=proxy.corp:3128;https=proxy.corp:3128;ftp=127.0.0.1:36800", std::nullopt, true},
      {"automatic over ours", 0u, "127.0.0.1:36800", "http://pac.corp/p.pac", true},
      {"the user's", 1u, "proxy.corp:3128", std::nullopt, true},
  };
  for (const Case& c : cases) {
    ProxySnapshot current;
    current.enable = c.enable;
    current.server = c.server;
    current.pac = c.pac;
    // OurPortSet(0) does not hold 50000; "ours, this port" passes because the plan adds the port
    // being applied. With reuseBackup false, the snapshot alone decides.
    const ProxyApplyPlan plan = MakeProxyApplyPlan(current, 50000, {}, false, OurPortSet(0));
    EXPECT_EQ(plan.writeBackup, c.backedUp) << c.name;
  }
}

TEST_F(SysProxyTest, BadPortChangesNothing) {
  setUserProxy(1, "proxy.corp:3128");
  const SysProxyResult result = SysProxyApply(0, {}, false);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.code, "bad_port");
  // The port is refused before any step runs, so there is no item to report and, as checked below,
  // no backup either.
  EXPECT_EQ(result.detail, "");
  EXPECT_EQ(snapshot().server, "proxy.corp:3128");
  ProxySnapshot backup;
  int port = 0;
  EXPECT_EQ(ReadSysProxyBackup(&backup, &port, nullptr), BackupStatus::kNone);
}

TEST_F(SysProxyTest, FailedApplyPutsTheUsersProxyBack) {
  setUserProxy(1, "proxy.corp:3128", "intranet", "http://pac.corp/p.pac");
  const ProxySnapshot before = snapshot();
  // Writing our proxy fails.
  store_.failNextWrites(0);
  class FailFirstLanWrite : public platform::StoreInternetOptions {
   public:
    FailFirstLanWrite() : StoreInternetOptions(nullptr) {}
    std::uint32_t setPerConnection(const std::optional<std::string>& entry,
                                   const platform::PerConnectionOptions& options) override {
      // Only the first write, the LAN write of the apply, fails. Later ones have to work, since
      // the rollback writes through the same object.
      if (++writes == 1) return 5;
      return StoreInternetOptions::setPerConnection(entry, options);
    }
    int writes = 0;
  } options;
  platform::SetInternetOptionsForTesting(&options);
  const SysProxyResult result = SysProxyApply(36800, {}, false);
  platform::SetInternetOptionsForTesting(&options_);

  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.code, "wininet_failed");
  // The 5 returned above travels through ApplyConnections into its "lan_apply" item, and the
  // rollback's outcome follows it.
  EXPECT_TRUE(result.detail.ends_with("op=lan_apply err=5 rollback=restored")) << result.detail;
  ProxySnapshot after = snapshot();
  // Copying the flags takes them out of the comparison; the other four values must be exactly what
  // they were.
  after.connFlags = before.connFlags;
  EXPECT_EQ(after, before);
  // The restores armed for the change are taken back with it.
  EXPECT_FALSE(IsEmergencyRestoreArmed());
  EXPECT_FALSE(platform::ReadAutostartEntry(kLogonRestoreEntryName).has_value());
}

TEST_F(SysProxyTest, ReadBackMismatchRollsBack) {
  setUserProxy(0, "proxy.corp:3128");
  const ProxySnapshot before = snapshot();
  // Somebody slips a PAC address in right after our write.
  class PacInjector : public platform::StoreInternetOptions {
   public:
    PacInjector() : StoreInternetOptions(nullptr) {}
    // The refresh notice comes after our values are written and before they are read back, so a
    // PAC address added here is found by the check and not overwritten by the apply.
    std::uint32_t notifyRefresh() override {
      if (inject) {
        // Once only: a refresh notice sent during the rollback would otherwise put the address
        // back after the restore.
        inject = false;
        platform::UserStore().apply({{std::string(platform::kInternetSettingsKey), "AutoConfigURL",
                                      platform::StoreValue::String("http://127.0.0.1:1/pac")}});
      }
      return 0;
    }
    bool inject = true;
  } options;
  platform::SetInternetOptionsForTesting(&options);
  const SysProxyResult result = SysProxyApply(36800, {}, false);
  platform::SetInternetOptionsForTesting(&options_);

  // The code of the result is the name of the verify outcome.
  EXPECT_EQ(result.code, "verify_pac_still_there");
  EXPECT_TRUE(result.detail.ends_with("policy=policy_ok rollback=restored")) << result.detail;
  ProxySnapshot after = snapshot();
  after.connFlags = before.connFlags;
  EXPECT_EQ(after, before);
}

TEST_F(SysProxyTest, ConnectionEntriesAreWrittenAndNonAsciiNamesNoted) {
  class WithEntries : public platform::StoreInternetOptions {
   public:
    WithEntries() : StoreInternetOptions(nullptr) {}
    std::uint32_t setPerConnection(const std::optional<std::string>& entry,
                                   const platform::PerConnectionOptions& options) override {
      // The LAN write goes to the real implementation and is not recorded, so `written` lists the
      // named connections alone.
      if (!entry) return StoreInternetOptions::setPerConnection(entry, options);
      written.push_back(*entry);
      return *entry == "broken" ? 87 : 0;
    }
    std::uint32_t listConnectionEntries(std::vector<std::string>* names) override {
      *names = {"vpn", "", "拨号", "broken"};
      return 0;
    }
    std::vector<std::string> written;
  } options;
  platform::SetInternetOptionsForTesting(&options);
  std::string detail;
  // Succeeds although one entry is refused with 87, because only the LAN write can fail the call.
  EXPECT_TRUE(ApplyConnections(platform::PerConnectionOptions{}, &detail));
  platform::SetInternetOptionsForTesting(&options_);
  // The empty name is skipped, the non-ASCII one is written like the others, and the failing one
  // was at least tried.
  EXPECT_EQ(options.written, (std::vector<std::string>{"vpn", "拨号", "broken"}));
  EXPECT_EQ(detail, "op=ras_entry_non_ascii err=0 op=ras_apply err=87");
}

TEST_F(SysProxyTest, BackupThatCannotBeWrittenStopsTheApply) {
  setUserProxy(1, "proxy.corp:3128");
  // A folder where the backup file should be.
  ASSERT_TRUE(platform::EnsureDir(SysProxyBackupPath()).ok);
  const SysProxyResult result = SysProxyApply(36800, {}, false);
  EXPECT_EQ(result.code, "backup_write_failed");
  // Only the start of the item is compared, so the test does not depend on which step of writing
  // the backup meets the folder.
  EXPECT_TRUE(result.detail.starts_with("op=backup_")) << result.detail;
  // The backup comes before the first change of a setting, so an apply that cannot save the user's
  // proxy leaves it in force.
  EXPECT_EQ(snapshot().server, "proxy.corp:3128");
}

}  // namespace
}  // namespace tarnwick::runner
