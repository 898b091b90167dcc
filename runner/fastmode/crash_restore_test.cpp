/*
 * Exercises the crash-time restore and the log-in entry against the fixture's store. A test sets
 * the user's proxy, applies ours over it or stages a plan by hand, calls the restore in line and
 * then compares a snapshot of the settings. The armed state and the staged values are
 * process-wide, so a test arms afresh before it expects a write. The killed-process tests go
 * further: a child process applies the proxy and really dies, and the parent checks what is left
 * on disk before and after the next start's heal.
 */
#include "runner/fastmode/crash_restore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/autostart_entries.h"
#include "platform/debug_log.h"
#include "platform/linux/gsettings_proxy.h"
#include "platform/stored_proxy_values.h"
#include "runner/fastmode/sysproxy_apply.h"
#include "runner/fastmode/sysproxy_backup.h"
#include "runner/fastmode/sysproxy_names.h"
#include "testing/sysproxy_test_fixture.h"

namespace tarnwick::runner {
namespace {

using testing::SysProxyTest;

class CrashRestoreTest : public SysProxyTest {
 protected:
  // The user's proxy, then ours applied over it.
  void applyOverUsersProxy() {
    setUserProxy(1, "proxy.corp:3128", "intranet");
    const SysProxyResult applied = SysProxyApply(36800, {}, false);
    ASSERT_TRUE(applied.ok) << applied.detail;
    ASSERT_TRUE(IsEmergencyRestoreArmed());
  }
};

// The first call takes the area from armed through restoring to disarmed, so a later call fails
// its compare-exchange and returns before it reaches the store.
TEST_F(CrashRestoreTest, WritesTheStagedValuesOnce) {
  applyOverUsersProxy();
  EmergencyProxyRestore();
  ProxySnapshot now = snapshot();
  EXPECT_EQ(now.enable, 1u);
  EXPECT_EQ(now.server, "proxy.corp:3128");
  EXPECT_EQ(now.override, "intranet");
  EXPECT_FALSE(IsEmergencyRestoreArmed());

  // A second call does nothing at all.
  setUserProxy(1, "127.0.0.1:36800");
  // The server is once more the one the staged edit was made for, so the spent armed state alone
  // keeps this call from writing proxy.corp:3128 back.
  EmergencyProxyRestore();
  EXPECT_EQ(snapshot().server, "127.0.0.1:36800");
}

// Automatic detection is said by the connection's flags alone: they come
// back in the same write as the values, so the store never reads as "no
// proxy" between the two.
TEST_F(CrashRestoreTest, WritesTheConnectionsFlagsWithTheValues) {
  setUserProxy(0, std::nullopt);
  const std::uint32_t autoDetect = platform::kProxyTypeDirect | platform::kProxyTypeAutoDetect;
  // The flags must be in the store before the apply, which has to find them there to be able to
  // give them back.
  ASSERT_TRUE(platform::UserStore()
                  .apply({{std::string(platform::kConnectionsKey),
                           std::string(platform::kLanFlagsValue),
                           platform::StoreValue::Dword(autoDetect)}})
                  .ok);
  const SysProxyResult applied = SysProxyApply(36800, {}, false);
  ASSERT_TRUE(applied.ok) << applied.detail;
  // Had the apply left the flags as they were, the comparison after the restore would pass with
  // nothing restored.
  ASSERT_NE(snapshot().connFlags, autoDetect);
  EmergencyProxyRestore();
  const ProxySnapshot now = snapshot();
  EXPECT_EQ(now.connFlags, autoDetect);
  EXPECT_EQ(now.enable, 0u);
  // The user had no server value, so the restore has to remove ours, not blank it.
  EXPECT_FALSE(now.server.has_value());
}

// The edit is staged together with our own server text and goes ahead only while the store does
// not name another server. The log-in entry written by the apply stays, since the crash-time
// restore never removes it.
TEST_F(CrashRestoreTest, LeavesAProxyChangedBySomebodyElse) {
  applyOverUsersProxy();
  setUserProxy(1, "PROXY.NEW:1");
  EmergencyProxyRestore();
  EXPECT_EQ(snapshot().server, "PROXY.NEW:1");
  EXPECT_TRUE(platform::ReadAutostartEntry(kLogonRestoreEntryName).has_value());
}

// A missing server value does not count as somebody else's choice, so the user's values are still
// written.
TEST_F(CrashRestoreTest, WritesWhenTheServerValueWasDeleted) {
  applyOverUsersProxy();
  ASSERT_TRUE(
      platform::UserStore()
          .apply({{std::string(platform::kInternetSettingsKey), "ProxyServer", std::nullopt}})
          .ok);
  EmergencyProxyRestore();
  EXPECT_EQ(snapshot().server, "proxy.corp:3128");
}

// A store cut inside a line is never made whole: the restore keeps it under
// a name of its own, writes the user's values to a store of their own, and
// the next start's log names the file.
TEST_F(CrashRestoreTest, SetsACutStoreAsideAndTheNextStartNamesIt) {
  applyOverUsersProxy();
  const std::string path = platform::UserStorePath();
  std::string cut;
  {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The added line has no line end, as a write stopped partway would leave it.
    cut = text.str() + "Kept=sz:manual;corp.example:31";
  }
  ASSERT_TRUE(platform::WriteFileAtomic(path, cut).ok);
  EmergencyProxyRestore();
  std::uint32_t error = 0;
  EXPECT_EQ(platform::UserStore().fileState(&error), platform::StoreFileState::kReadable);
  const ProxySnapshot now = snapshot();
  EXPECT_EQ(now.enable, 1u);
  EXPECT_EQ(now.server, "proxy.corp:3128");
  EXPECT_EQ(now.override, "intranet");

  platform::CapturingSink log;
  platform::ScopedDebugSink capture(log);
  MendUserStore(false);
  const std::string text = log.text();
  const std::size_t at = text.find(path + ".broken-");
  ASSERT_NE(at, std::string::npos) << text;
  // The name runs to the end of its log line; if no newline follows, substr clamps the count to
  // the end of the text.
  const std::string aside = text.substr(at, text.find('\n', at) - at);
  std::ifstream in(aside, std::ios::binary);
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str(), cut);
  // Named once.
  log.clear();
  MendUserStore(false);
  EXPECT_EQ(log.text().find(".broken-"), std::string::npos) << log.text();
}

TEST_F(CrashRestoreTest, ArmingLeavesARestoreInProgressAlone) {
  setUserProxy(1, "127.0.0.1:36800");
  RestorePlan first;
  first.actions = {{"ProxyServer", RegistryActionKind::kWriteText, "first.example:1", 0}};
  ArmEmergencyRestore(first, 36800);
  ASSERT_TRUE(IsEmergencyRestoreArmed());

  // With the store's lock held elsewhere, the restore waits inside, with the
  // staged values in hand, while another thread arms anew.
  const int lock = ::open(platform::StoreLockPath(platform::UserStorePath()).c_str(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Zeroed start and length make the lock cover the whole file, and an open-file-description lock
  // requires l_pid to be 0.
  struct flock hold {};
  hold.l_type = F_WRLCK;
  hold.l_whence = SEEK_SET;
  // This kind of lock belongs to the open file, not to the process, so it can hold up another
  // thread of this same process. A classic record lock would not conflict with one taken by its
  // own process.
  ASSERT_EQ(::fcntl(lock, F_OFD_SETLK, &hold), 0);
  // The loop below ends once the thread has moved the state from armed to restoring; arming any
  // earlier would simply replace the first plan.
  std::thread crashing([] { EmergencyProxyRestore(); });
  while (IsEmergencyRestoreArmed()) std::this_thread::yield();
  RestorePlan second;
  second.actions = {{"ProxyServer", RegistryActionKind::kWriteText, "second.example:2", 0}};
  ArmEmergencyRestore(second, 36800);
  ::close(lock);
  // The close above released the lock. Joining before it would wait on a restore that our own lock
  // holds up.
  crashing.join();

  // The first plan's text shows the staged values were not overwritten, and the disarmed state
  // shows the second plan was dropped, not kept for later.
  EXPECT_EQ(snapshot().server, "first.example:1");
  EXPECT_FALSE(IsEmergencyRestoreArmed());
}

TEST_F(CrashRestoreTest, ArmingRefusesWhatDoesNotFit) {
  RestorePlan plan;
  plan.actions = {{"ProxyEnable", RegistryActionKind::kWriteDword, {}, 0}};
  ArmEmergencyRestore(plan, 36800);
  EXPECT_TRUE(IsEmergencyRestoreArmed());

  // Both are one unit over their limits: 64 against 63 for a name, 2048 against 2047 for a text.
  const struct {
    const char* what;
    RegistryAction action;
  } tooLong[] = {
      {"name", {std::string(64, 'n'), RegistryActionKind::kWriteDword, {}, 0}},
      {"text", {"ProxyServer", RegistryActionKind::kWriteText, std::string(2048, 't'), 0}},
  };
  // The first case starts with the restore still armed from above, so it also shows that a refused
  // plan disarms the one before it.
  for (const auto& c : tooLong) {
    plan.actions = {c.action};
    ArmEmergencyRestore(plan, 36800);
    EXPECT_FALSE(IsEmergencyRestoreArmed()) << c.what;
  }
  // Five actions, one more than the four a plan may have.
  plan.actions = {{"A", RegistryActionKind::kDelete, {}, 0},
                  {"B", RegistryActionKind::kDelete, {}, 0},
                  {"C", RegistryActionKind::kDelete, {}, 0},
                  {"D", RegistryActionKind::kDelete, {}, 0},
                  {"E", RegistryActionKind::kDelete, {}, 0}};
  ArmEmergencyRestore(plan, 36800);
  EXPECT_FALSE(IsEmergencyRestoreArmed());
  ArmEmergencyRestore(RestorePlan{}, 36800);
  EXPECT_FALSE(IsEmergencyRestoreArmed());
}

TEST_F(CrashRestoreTest, LogonEntryRunsTheRestoreAndGoesAway) {
  // The space, dollar sign, backticks and quotes must all survive the entry's quoting and be read
  // back unchanged.
  SetRunnerExecutablePathForTesting("/opt/Tarnwick $HOME/`x`/\"q\"/tarnwick");
  std::string detail;
  ArmLogonRestore(&detail);
  EXPECT_EQ(detail, "logon_restore=armed");
  const auto command = platform::ReadAutostartEntry(kLogonRestoreEntryName);
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(*command, (std::vector<std::string>{"/opt/Tarnwick $HOME/`x`/\"q\"/tarnwick",
                                                "--restore-sysproxy"}));

  // Paths the desktop cannot start from an entry arm nothing and say so;
  // the entry already there stays.
  for (const char* path :
       {"/opt/bad\npath", "/opt/100%/tarnwick", "/opt/per%u/tarnwick", "/opt/caf\xE9/tarnwick"}) {
    SetRunnerExecutablePathForTesting(path);
    detail.clear();
    ArmLogonRestore(&detail);
    // The error is 0 because no system call failed: the command line came out empty and nothing
    // was written. In the last path, \xE9 followed by a slash is not valid UTF-8.
    EXPECT_EQ(detail, "op=logon_cmd_empty err=0") << path;
  }
  EXPECT_EQ(platform::ReadAutostartEntry(kLogonRestoreEntryName), command);
  // The override is process-wide and would otherwise outlast this test.
  SetRunnerExecutablePathForTesting("");

  EXPECT_EQ(RunRestoreSysproxyMode(), 0);
  EXPECT_FALSE(platform::ReadAutostartEntry(kLogonRestoreEntryName).has_value());
}

// A process that applied the proxy dies; the next start gives the user's
// settings back, in the store and on the desktop.
class KilledProcessTest : public CrashRestoreTest, public ::testing::WithParamInterface<int> {};

TEST_P(KilledProcessTest, NextStartRestoresTheUsersSettings) {
  const int signal = GetParam();
  // The fast style forks without running the test again from its start, so the child inherits the
  // settings prepared below.
  GTEST_FLAG_SET(death_test_style, "fast");
  std::unique_ptr<platform::StoreInternetOptions> desktopOptions;
  platform::DesktopProxyState users;
  users.mode = "manual";
  users.http = users.https = users.ftp = {"proxy.corp", 3128};
  users.ignoreHosts = {"intranet"};
  platform::GsettingsProxy gsettings;
  platform::DesktopProxyState before;
  home_.setEnv("GSETTINGS_BACKEND", "keyfile");
  const bool desktop = gsettings.read(&before);
  if (desktop) {
    ASSERT_TRUE(gsettings.write(users, before));
    // Declared outside this block because the override takes a raw pointer, which is used until
    // the fixture's options are put back at the end.
    desktopOptions = std::make_unique<platform::StoreInternetOptions>(
        std::make_unique<platform::GsettingsProxy>());
    platform::SetInternetOptionsForTesting(desktopOptions.get());
    // First start: the store learns the user's desktop proxy.
    SysProxyStartupHeal();
    EXPECT_EQ(snapshot().server, "proxy.corp:3128");
  } else {
    setUserProxy(1, "proxy.corp:3128", "intranet");
  }

  // The child's changes reach the parent through the disk alone. A failed apply exits with 3,
  // which does not match death by signal and so fails the test. For SIGSEGV a real write through
  // null is made, volatile so that the compiler keeps it; the handler must still let the process
  // die of that signal.
  EXPECT_EXIT(
      {
        InstallCrashTimeRestore();
        if (!SysProxyApply(36800, {}, false).ok) ::_exit(3);
        if (signal == SIGKILL) ::raise(SIGKILL);
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
      },
      ::testing::KilledBySignal(signal), "");

  // The store, where the handler writes (the desktop's settings, where
  // there are any, are mended by the next start).
  std::optional<std::string> stored;
  ASSERT_EQ(platform::ReadStoredText(platform::UserStore(), platform::kInternetSettingsKey,
                                     platform::kProxyServerValue, &stored),
            0u);
  if (signal == SIGKILL) {
    EXPECT_EQ(stored, "127.0.0.1:36800");  // nothing could run
  } else {
    EXPECT_EQ(stored, "proxy.corp:3128");  // the handler wrote it back
  }
  if (desktop) {
    // Even after SIGSEGV the desktop still names our port, because the handler writes the store
    // alone.
    EXPECT_EQ(snapshot().server, "127.0.0.1:36800");
  }
  EXPECT_TRUE(platform::ReadAutostartEntry(kLogonRestoreEntryName).has_value());

  SysProxyStartupHeal();
  const ProxySnapshot now = snapshot();
  EXPECT_EQ(now.enable, 1u);
  EXPECT_EQ(now.server, "proxy.corp:3128");
  EXPECT_EQ(now.override, "intranet");
  if (desktop) {
    platform::DesktopProxyState after;
    ASSERT_TRUE(gsettings.read(&after));
    EXPECT_EQ(after.mode, "manual");
    EXPECT_EQ(after.http, users.http);
    EXPECT_EQ(after.ignoreHosts, users.ignoreHosts);
  }
  // Must come before desktopOptions is destroyed, or the override would point at a dead object.
  platform::SetInternetOptionsForTesting(&options_);
}

// SIGKILL cannot be caught, so the next start does all the work; SIGSEGV lets the handler write
// first.
INSTANTIATE_TEST_SUITE_P(Signals, KilledProcessTest, ::testing::Values(SIGKILL, SIGSEGV),
                         [](const auto& info) { return info.param == SIGKILL ? "Kill" : "Segv"; });

}  // namespace
}  // namespace tarnwick::runner
