#include "runner/fastmode/sysproxy_backup.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "platform/atomic_file.h"
#include "platform/autostart_entries.h"
#include "platform/file_tail.h"
#include "platform/folders.h"
#include "runner/fastmode/crash_restore.h"
#include "runner/fastmode/sysproxy_apply.h"
#include "runner/fastmode/sysproxy_names.h"
#include "testing/sysproxy_test_fixture.h"

namespace tarnwick::runner {
namespace {

using testing::SysProxyTest;

constexpr const char* kHeader = "tarnwick-sysproxy-backup 1\n";

TEST(SysProxyBackupFormatTest, EncodesAndDecodesEveryValue) {
  EXPECT_EQ(EncodeSysProxyBackup(ProxySnapshot{}, 36800),
            std::string(kHeader) + "port=36800\nend\n");

  ProxySnapshot full;
  full.enable = 1;
  full.server = "a\\b\r\nc";
  full.override = "";
  full.pac = "http://pac/";
  full.connFlags = 4294967295u;
  const std::string text = EncodeSysProxyBackup(full, 36801);
  EXPECT_EQ(text, std::string(kHeader) +
                      "port=36801\nenable=1\nserver=a\\\\b\\r\\nc\noverride=\npac=http://pac/\n"
                      "connflags=4294967295\nend\n");
  ProxySnapshot back;
  int port = 0;
  std::optional<std::string> desktop = "left from before";
  ASSERT_TRUE(DecodeSysProxyBackup(text, &back, &port, &desktop));
  EXPECT_EQ(back, full);
  EXPECT_EQ(port, 36801);
  // A backup without a copy of the desktop's settings (an earlier
  // version's) has none.
  EXPECT_EQ(desktop, std::nullopt);

  // The copy of the desktop's settings comes after the values, escaped as
  // they are (a reader that does not know its key passes over the line, as
  // over "mode=" below).
  const std::string copy = "state=mode=manual\nkeys=a\\b\r\n";
  const std::string withCopy = EncodeSysProxyBackup(full, 36801, copy);
  EXPECT_EQ(withCopy, text.substr(0, text.size() - 4) +
                          "desktop=state=mode=manual\\nkeys=a\\\\b\\r\\n\nend\n");
  ASSERT_TRUE(DecodeSysProxyBackup(withCopy, &back, &port, &desktop));
  EXPECT_EQ(back, full);
  EXPECT_EQ(desktop, copy);
  EXPECT_EQ(EncodeSysProxyBackup(full, 36801, ""), text.substr(0, text.size() - 4) +
                                                       "desktop=\nend\n");
}

TEST(SysProxyBackupFormatTest, DecodeAcceptsAndRefuses) {
  struct Case {
    std::string body;  // between the header and "end"
    bool ok;
  };
  const Case cases[] = {
      {"port=36800\r\n\r\nmode=fast\n\nenable=0\r\n", true},  // CR LF, empty lines, unknown key
      {"=x\nport=1\n", true},                                 // an empty key is ignored too
      {"port=36800\nport=36800\n", false},
      {"port=0\n", false},
      {"port=65536\n", false},
      {"port=00000036800\n", false},  // 11 digits
      {"enable=1\n", false},          // no port
      {"port=1\nserver=ends in \\\n", false},
      {"port=1\nserver=a\\tb\n", false},
      {"port=1\nnoequals\n", false},
      {"port=1\nenable=4294967296\n", false},
      {"port=1\ndesktop=state=\\nkeys=\\n\n", true},
      {"port=1\ndesktop=cut \\\n", false},
      {"port=1\ndesktop=\ndesktop=\n", false},
  };
  for (const Case& c : cases) {
    ProxySnapshot s;
    int port = 0;
    EXPECT_EQ(DecodeSysProxyBackup(kHeader + c.body + "end\n", &s, &port), c.ok) << c.body;
  }
  ProxySnapshot s;
  int port = 0;
  EXPECT_FALSE(DecodeSysProxyBackup(std::string(kHeader) + "port=1\nend\ntrailing\n", &s, &port));
  EXPECT_TRUE(DecodeSysProxyBackup(std::string(kHeader) + "port=1\nend\n\n\n", &s, &port));
}

TEST_F(SysProxyTest, BackupFileReaderStatuses) {
  ProxySnapshot s;
  int port = 0;
  std::string detail;
  EXPECT_EQ(ReadSysProxyBackup(&s, &port, &detail), BackupStatus::kNone);
  EXPECT_EQ(detail, "");

  ASSERT_TRUE(platform::EnsureDir(platform::ProductLocalDir()).ok);
  ASSERT_TRUE(platform::WriteFileAtomic(SysProxyBackupPath(), "").ok);
  EXPECT_EQ(ReadSysProxyBackup(&s, &port, &detail), BackupStatus::kCorrupt);
  EXPECT_EQ(detail, "op=backup_bad_size err=0");

  detail.clear();
  ASSERT_TRUE(platform::WriteFileAtomic(SysProxyBackupPath(), std::string(262145, 'x')).ok);
  EXPECT_EQ(ReadSysProxyBackup(&s, &port, &detail), BackupStatus::kCorrupt);
  EXPECT_EQ(detail, "op=backup_bad_size err=0");

  detail.clear();
  ASSERT_TRUE(platform::WriteFileAtomic(SysProxyBackupPath(), "garbage").ok);
  EXPECT_EQ(ReadSysProxyBackup(&s, &port, &detail), BackupStatus::kCorrupt);
  EXPECT_EQ(detail, "op=backup_decode err=0");

  ProxySnapshot mine;
  mine.server = "x";
  ASSERT_TRUE(WriteSysProxyBackup(mine, 41800, &detail));
  EXPECT_EQ(ReadSysProxyBackup(&s, &port, nullptr), BackupStatus::kOk);
  EXPECT_EQ(s, mine);
  EXPECT_EQ(port, 41800);
}

// Restore outcomes by what is in force, the backup and the trust.
TEST_F(SysProxyTest, RestoreDecisionTable) {
  enum class Backup { kNone, kOk, kCorrupt };
  struct Case {
    const char* name;
    std::optional<std::string> server;  // in force, enabled; nullopt: proxy off
    Backup backup;
    RestoreTrust trust;
    const char* code;
    std::uint32_t enable = 1;  // with a server
  };
  const Case cases[] = {
      {"off", std::nullopt, Backup::kOk, RestoreTrust::kEvidence, "skip_no_proxy"},
      {"first hint, ok backup", "127.0.0.1:36800", Backup::kOk, RestoreTrust::kEvidence,
       "restored"},
      {"later hint, ok backup", "127.0.0.1:41802", Backup::kOk, RestoreTrust::kEvidence,
       "restored"},
      {"first hint, corrupt", "127.0.0.1:36800", Backup::kCorrupt, RestoreTrust::kEvidence,
       "cleared"},
      {"first hint, none, live", "127.0.0.1:36800", Backup::kNone, RestoreTrust::kLive, "cleared"},
      {"first hint, none, evidence", "127.0.0.1:36800", Backup::kNone, RestoreTrust::kEvidence,
       "skip_foreign"},
      {"foreign", "proxy.other:8080", Backup::kOk, RestoreTrust::kEvidence, "skip_foreign"},
      // Every scheme on one of our ports, if not all on the same: ours.
      {"every scheme ours", "http=127.0.0.1:36800;https=127.0.0.1:41802", Backup::kOk,
       RestoreTrust::kEvidence, "restored"},
      // The user's own choices after a crash left ours in force: a proxy of
      // their own typed into one scheme, or the proxy switched off with our
      // server still filled in, stay as they are.
      {"one scheme the user's", "http=proxy.other:8080;https=proxy.other:8080;ftp=127.0.0.1:36800",
       Backup::kOk, RestoreTrust::kEvidence, "skip_foreign"},
      {"one scheme the user's, live", "http=proxy.other:8080;ftp=127.0.0.1:36800", Backup::kOk,
       RestoreTrust::kLive, "skip_foreign"},
      {"switched off over ours", "127.0.0.1:36800", Backup::kOk, RestoreTrust::kEvidence,
       "skip_no_proxy", 0},
      {"switched off over ours, live", "127.0.0.1:36800", Backup::kOk, RestoreTrust::kLive,
       "skip_no_proxy", 0},
      {"one scheme ours, none", "http=127.0.0.1:36800;https=proxy.other:8080", Backup::kNone,
       RestoreTrust::kEvidence, "skip_foreign"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarnwick::testing::TempHome home;
    setUserProxy(c.server ? c.enable : 0u, c.server);
    ProxySnapshot user;
    user.enable = 1;
    user.server = "proxy.corp:3128";
    std::string detail;
    if (c.backup == Backup::kOk) {
      ASSERT_TRUE(WriteSysProxyBackup(user, 36800, &detail));
    }
    if (c.backup == Backup::kCorrupt) {
      ASSERT_TRUE(platform::EnsureDir(platform::ProductLocalDir()).ok);
      ASSERT_TRUE(platform::WriteFileAtomic(SysProxyBackupPath(), "corrupt").ok);
    }
    const std::vector<int> hints =
        c.trust == RestoreTrust::kLive ? std::vector<int>{36800} : FastModeHintPorts();
    const SysProxyResult result = SysProxyRestore(hints, c.trust);
    EXPECT_TRUE(result.ok) << result.detail;
    EXPECT_EQ(result.code, c.code) << result.detail;

    const ProxySnapshot now = snapshot();
    const std::string code = c.code;
    if (code == "restored") {
      EXPECT_EQ(now.enable, 1u);
      EXPECT_EQ(now.server, "proxy.corp:3128");
    } else if (code == "cleared") {
      EXPECT_EQ(now.enable, 0u);
      EXPECT_FALSE(now.server.has_value());
    } else {
      EXPECT_EQ(now.server, c.server);
    }
    ProxySnapshot left;
    int port = 0;
    const bool putBack = code == "restored" || code == "cleared";
    EXPECT_EQ(ReadSysProxyBackup(&left, &port, nullptr) == BackupStatus::kNone,
              putBack || c.backup == Backup::kNone);
  }
}

// Our proxy in force and a backup that cannot be read: the desktop's
// settings kept beside it say what the user had, and come back; without
// them the restore switches our proxy off, and our bypass list goes with
// it. The backup is kept aside, not deleted, and so are the kept settings
// let go of once they have served.
TEST_F(SysProxyTest, ABackupThatCannotBeReadGivesWayToTheKeptSettings) {
  platform::DesktopProxyState kept;
  kept.mode = "manual";
  kept.http = kept.https = kept.ftp = {"proxy.corp", 3128};
  kept.ignoreHosts = {"intranet"};
  for (const bool withKept : {true, false}) {
    SCOPED_TRACE(withKept ? "kept settings" : "nothing kept");
    tarnwick::testing::TempHome home;
    setUserProxy(1, "127.0.0.1:36800", BuildProxyOverride(DirectDomains()));
    if (withKept) {
      ASSERT_TRUE(store_
                      .apply({{std::string(platform::kMirrorKey), std::string(platform::kKeptValue),
                               platform::StoreValue::String(platform::EncodeDesktopState(kept))}})
                      .ok);
    }
    ASSERT_TRUE(platform::EnsureDir(platform::ProductLocalDir()).ok);
    ASSERT_TRUE(
        platform::WriteFileAtomic(SysProxyBackupPath(), "tarnwick-sysproxy-backup 1\npo").ok);

    const SysProxyResult result = SysProxyRestore(FastModeHintPorts(), RestoreTrust::kEvidence);
    EXPECT_TRUE(result.ok) << result.detail;
    const ProxySnapshot now = snapshot();
    if (withKept) {
      EXPECT_EQ(result.code, "restored") << result.detail;
      EXPECT_NE(result.detail.find("backup_from_kept=1"), std::string::npos) << result.detail;
      EXPECT_EQ(now, (ProxySnapshot{1u, "proxy.corp:3128", "intranet", std::nullopt, 3u}));
    } else {
      EXPECT_EQ(result.code, "cleared") << result.detail;
      EXPECT_EQ(now.enable, 0u);
      EXPECT_FALSE(now.server.has_value());
      EXPECT_FALSE(now.override.has_value()) << *now.override;
    }
    ProxySnapshot left;
    int port = 0;
    EXPECT_EQ(ReadSysProxyBackup(&left, &port, nullptr), BackupStatus::kNone);
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(platform::ProductLocalDir())) {
      if (entry.path().filename().string().starts_with("sysproxy-backup.txt.broken-")) {
        aside.push_back(entry.path().string());
      }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(platform::ReadWholeFile(aside.front(), 1024).bytes, "tarnwick-sysproxy-backup 1\npo");
    platform::StoreValue value;
    EXPECT_EQ(store_.readValue(platform::kMirrorKey, platform::kKeptValue, &value), 2u);
  }
}

// A restore ended between its connection write and its exact values: the
// next one completes it from the backup.
TEST_F(SysProxyTest, RestoreCutShortIsCompleted) {
  setUserProxy(1, "proxy.corp:3128");
  const ProxySnapshot user = snapshot();
  ASSERT_TRUE(SysProxyApply(36800, {}, false).ok);
  WinInetOptionSet set;
  set.flags = platform::kProxyTypeDirect | platform::kProxyTypeProxy;
  set.server = "proxy.corp:3128";
  set.bypass = "";
  set.pac = "";
  ASSERT_EQ(platform::SystemInternetOptions().setPerConnection(std::nullopt, set), 0u);
  ASSERT_NE(snapshot().override, user.override);

  const SysProxyResult result = SysProxyRestore(FastModeHintPorts(), RestoreTrust::kEvidence);
  EXPECT_EQ(result.code, "restored") << result.detail;
  ProxySnapshot now = snapshot();
  now.connFlags.reset();
  EXPECT_EQ(now, user);
  ProxySnapshot left;
  int port = 0;
  EXPECT_EQ(ReadSysProxyBackup(&left, &port, nullptr), BackupStatus::kNone);
}

// A backup that is our own proxy, left in force by an earlier run, is not
// pointed at again; a local proxy of the user's own on a port that is not
// ours comes back as it was, like any other proxy.
TEST_F(SysProxyTest, RestoreGivesBackALocalProxyOfTheUsersOwnButNotOurs) {
  const struct {
    const char* backupServer;
    bool comesBack;
  } cases[] = {
      {"127.0.0.1:3128", true},                    // a login helper
      {"socks=127.0.0.1:9050", true},              // an onion router's SOCKS
      {"http=localhost:8118;https=[::1]:8118", true},
      {"127.0.0.1:41802", false},                  // one of fast mode's ports
      {"127.0.0.1:36810", false},                  // the port the backup was taken for
      {"http=127.0.0.1:36800;socks=127.0.0.1:9050", true},  // not ours in every scheme
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.backupServer);
    tarnwick::testing::TempHome home;
    setUserProxy(1, "127.0.0.1:36810");
    ProxySnapshot user;
    user.enable = 1;
    user.server = c.backupServer;
    user.override = "<local>";
    std::string detail;
    ASSERT_TRUE(WriteSysProxyBackup(user, 36810, &detail));
    const SysProxyResult result = SysProxyRestore({36810}, RestoreTrust::kLive);
    EXPECT_EQ(result.code, "restored") << result.detail;
    ProxySnapshot now = snapshot();
    if (c.comesBack) {
      now.connFlags.reset();
      EXPECT_EQ(now, user);
    } else {
      EXPECT_EQ(now.enable, 0u);
      EXPECT_FALSE(now.server.has_value());
    }
  }
}

TEST_F(SysProxyTest, LegacyPortBackupFollowsTheListener) {
  ProxySnapshot user;
  user.enable = 0;
  std::string detail;

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(7900);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(listener);
    GTEST_SKIP() << "port 7900 is taken on this machine";
  }
  ASSERT_EQ(::listen(listener, 4), 0);

  setUserProxy(1, "127.0.0.1:7900");
  ASSERT_TRUE(WriteSysProxyBackup(user, 7900, &detail));
  SysProxyResult result = SysProxyRestore(FastModeHintPorts(), RestoreTrust::kEvidence);
  EXPECT_EQ(result.code, "skip_foreign");
  EXPECT_TRUE(result.detail.starts_with("legacy_port_listening=1")) << result.detail;
  ProxySnapshot left;
  int port = 0;
  EXPECT_EQ(ReadSysProxyBackup(&left, &port, nullptr), BackupStatus::kOk);

  ::close(listener);
  result = SysProxyRestore(FastModeHintPorts(), RestoreTrust::kEvidence);
  EXPECT_EQ(result.code, "restored");
  EXPECT_TRUE(result.detail.starts_with("legacy_port_listening=0")) << result.detail;
  EXPECT_EQ(ReadSysProxyBackup(&left, &port, nullptr), BackupStatus::kNone);

  // A legacy backup whose port is no longer in force is stale.
  ASSERT_TRUE(WriteSysProxyBackup(user, 7900, &detail));
  setUserProxy(1, "proxy.other:8080");
  result = SysProxyRestore(FastModeHintPorts(), RestoreTrust::kEvidence);
  EXPECT_EQ(result.code, "skip_foreign");
  EXPECT_TRUE(result.detail.ends_with("legacy_backup_stale=deleted backup_port=7900"))
      << result.detail;
}

TEST_F(SysProxyTest, FailedWriteKeepsBackupAndArmedRestores) {
  setUserProxy(1, "proxy.corp:3128");
  ASSERT_TRUE(SysProxyApply(36800, {}, false).ok);
  store_.failNextWrites(2);  // the connection write and the exact values
  SysProxyResult result = SysProxyRestore({36800}, RestoreTrust::kLive);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.code, "restore_failed");
  ProxySnapshot left;
  int port = 0;
  EXPECT_EQ(ReadSysProxyBackup(&left, &port, nullptr), BackupStatus::kOk);
  EXPECT_TRUE(IsEmergencyRestoreArmed());
  EXPECT_TRUE(platform::ReadAutostartEntry(kLogonRestoreEntryName).has_value());

  result = SysProxyRestore({36800}, RestoreTrust::kLive);
  EXPECT_EQ(result.code, "restored") << result.detail;
  EXPECT_EQ(snapshot().server, "proxy.corp:3128");
  EXPECT_EQ(ReadSysProxyBackup(&left, &port, nullptr), BackupStatus::kNone);
  EXPECT_FALSE(IsEmergencyRestoreArmed());
  EXPECT_FALSE(platform::ReadAutostartEntry(kLogonRestoreEntryName).has_value());
}

TEST(SysProxyBackupSwitchTest, RestoreSwitchIsExact) {
  EXPECT_TRUE(HasRestoreSysproxySwitch({"--tray", "--restore-sysproxy"}));
  EXPECT_FALSE(HasRestoreSysproxySwitch({"--Restore-sysproxy", "x--restore-sysproxy"}));
}

}  // namespace
}  // namespace tarnwick::runner
