#include "runner/fastmode/sysproxy_apply.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/autostart_entries.h"
#include "runner/fastmode/crash_restore.h"
#include "runner/fastmode/sysproxy_backup.h"
#include "runner/fastmode/sysproxy_names.h"
#include "testing/sysproxy_test_fixture.h"

namespace tarnwick::runner {
namespace {

using testing::SysProxyTest;

// The user's own settings, all five values as a desktop or a hand leaves them.
struct UsersProxy {
  const char* what;
  ProxySnapshot values;
};

const UsersProxy kUsersProxies[] = {
    {"proxy on", {1u, "proxy.corp:3128", "intranet;<local>", std::nullopt, 3u}},
    {"proxy off, server kept", {0u, "proxy.corp:3128", "intranet", std::nullopt, 1u}},
    {"script address", {0u, std::nullopt, std::nullopt, "http://pac.corp/p.pac", 5u}},
};

enum class Recovery { kRestoreSwitch, kNextStart };

// Writes all five values into the store.
void PutProxy(platform::KeyValueStore& store, const ProxySnapshot& values) {
  const std::string key(platform::kInternetSettingsKey);
  const auto text = [](const std::optional<std::string>& v) {
    return v ? std::optional(platform::StoreValue::String(*v)) : std::nullopt;
  };
  ASSERT_TRUE(store
                  .apply({{key, "ProxyEnable", platform::StoreValue::Dword(*values.enable)},
                          {key, "ProxyServer", text(values.server)},
                          {key, "ProxyOverride", text(values.override)},
                          {key, "AutoConfigURL", text(values.pac)},
                          {std::string(platform::kConnectionsKey),
                           std::string(platform::kLanFlagsValue),
                           platform::StoreValue::Dword(*values.connFlags)}})
                  .ok);
}

// Fast mode's start is killed between two steps of the apply, at every step
// in turn; the log-in restore ("--restore-sysproxy") or the next start must
// give the user's settings back exactly, whatever the kill left.
class KilledDuringApplyTest : public SysProxyTest, public ::testing::WithParamInterface<int> {
 protected:
  void putUsersProxy(const ProxySnapshot& values) {
    DeleteSysProxyBackup();
    DisarmLogonRestore();
    PutProxy(store_, values);
    ASSERT_EQ(snapshot(), values);
  }

  // Runs the apply in a child that `signal` ends once `step` steps are done;
  // the name of the last step done goes to `stepName`. False when the apply
  // had fewer steps and the child ended by itself.
  bool applyKilledAfter(int step, int signal, std::string* stepName) {
    int names[2];
    EXPECT_EQ(::pipe(names), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(names[0]);
      InstallCrashTimeRestore();
      int done = 0;
      SetSysProxyApplyStepHookForTesting([&](std::string_view name) {
        if (done++ != step) return;
        [[maybe_unused]] const ssize_t written = ::write(names[1], name.data(), name.size());
        ::close(names[1]);
        ::raise(signal);
      });
      const bool ok = SysProxyApply(36800, {"*.example"}, false).ok;
      ::_exit(ok ? 0 : 3);
    }
    ::close(names[1]);
    char buffer[64];
    const ssize_t got = ::read(names[0], buffer, sizeof buffer);
    ::close(names[0]);
    stepName->assign(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      return false;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
    return true;
  }
};

TEST_P(KilledDuringApplyTest, UsersSettingsComeBackExactly) {
  const int signal = GetParam();
  for (const UsersProxy& users : kUsersProxies) {
    for (const Recovery recovery : {Recovery::kRestoreSwitch, Recovery::kNextStart}) {
      int step = 0;
      for (;; ++step) {
        putUsersProxy(users.values);
        std::string stepName;
        if (!applyKilledAfter(step, signal, &stepName)) break;
        if (recovery == Recovery::kRestoreSwitch) {
          EXPECT_EQ(RunRestoreSysproxyMode(), 0);
        } else {
          SysProxyStartupHeal();
        }
        EXPECT_EQ(snapshot(), users.values)
            << users.what << ", killed after " << stepName
            << (recovery == Recovery::kRestoreSwitch ? ", --restore-sysproxy" : ", next start");
      }
      EXPECT_GE(step, 4) << "the apply has fewer steps than expected";
    }
  }
}

// The restores are armed while the core starts; what happens to the user's
// settings meanwhile decides what the commit backs up.
TEST_F(SysProxyTest, CommitBacksUpSettingsChangedSincePreparing) {
  const ProxySnapshot first{1u, "proxy.corp:3128", "intranet;<local>", std::nullopt, 3u};
  const ProxySnapshot second{0u, std::nullopt, std::nullopt, "http://pac.corp/p.pac", 5u};
  PutProxy(store_, first);
  SysProxyPrepared prepared = SysProxyPrepare(36800, {}, false);
  ASSERT_TRUE(prepared.ok);
  PutProxy(store_, second);  // the user changes them before the core is ready
  const SysProxyResult applied = SysProxyCommit(std::move(prepared));
  ASSERT_TRUE(applied.ok) << applied.code << " " << applied.detail;
  // A crash now: the log-in restore gives back the settings the change replaced.
  EXPECT_EQ(RunRestoreSysproxyMode(), 0);
  EXPECT_EQ(snapshot(), second);
}

TEST_F(SysProxyTest, CancelledPreparationLeavesNothingArmed) {
  const ProxySnapshot users{1u, "proxy.corp:3128", "intranet;<local>", std::nullopt, 3u};
  PutProxy(store_, users);
  const SysProxyPrepared prepared = SysProxyPrepare(36800, {}, false);
  ASSERT_TRUE(prepared.ok);
  EXPECT_TRUE(IsEmergencyRestoreArmed());
  EXPECT_TRUE(platform::ReadAutostartEntry(kLogonRestoreEntryName).has_value());
  SysProxyCancel(prepared);
  EXPECT_FALSE(IsEmergencyRestoreArmed());
  EXPECT_FALSE(platform::ReadAutostartEntry(kLogonRestoreEntryName).has_value());
  ProxySnapshot backup;
  int port = 0;
  EXPECT_EQ(ReadSysProxyBackup(&backup, &port, nullptr), BackupStatus::kNone);
  EXPECT_EQ(snapshot(), users);
}

// A Connect whose change does not get in leaves nothing of ours behind:
// not where the rollback puts the user's settings back, nor where every
// write fails and the settings in force are the user's all along.
TEST_F(SysProxyTest, AFailedConnectLeavesNothingOfOursBehind) {
  const ProxySnapshot users{1u, "proxy.corp:3128", "intranet;<local>", std::nullopt, 3u};
  for (const int failingWrites : {1, 1000}) {
    SCOPED_TRACE(failingWrites == 1 ? "our write fails" : "every write fails");
    PutProxy(store_, users);
    store_.failNextWrites(failingWrites);
    const SysProxyResult result = SysProxyApply(36800, {}, false);
    store_.failNextWrites(0);
    EXPECT_EQ(result.code, "wininet_failed") << result.detail;
    EXPECT_EQ(snapshot(), users);
    EXPECT_FALSE(IsEmergencyRestoreArmed());
    EXPECT_FALSE(platform::ReadAutostartEntry(kLogonRestoreEntryName).has_value()) << result.detail;
    ProxySnapshot backup;
    int port = 0;
    EXPECT_EQ(ReadSysProxyBackup(&backup, &port, nullptr), BackupStatus::kNone) << result.detail;
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledDuringApplyTest, ::testing::Values(SIGKILL, SIGSEGV, SIGTERM),
                         [](const auto& info) {
                           return info.param == SIGKILL   ? "Kill"
                                  : info.param == SIGSEGV ? "Segv"
                                                          : "Term";
                         });

}  // namespace
}  // namespace tarnwick::runner
