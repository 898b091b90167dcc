#pragma once

// The per-user system proxy: reading and writing the proxy settings, the
// group-policy verdict, the runner's bypass list and the plan of an apply
// (sysproxy_apply.h carries it out).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/internet_options.h"

namespace tarnwick::runner {

// Result of every system-proxy operation. The detail is a list of key=value
// items separated by single spaces.
struct SysProxyResult {
  bool ok = false;
  std::string code;
  std::string detail;
};

// Appends `item` to `detail`, with one space before it unless it is the first.
void AppendDetailItem(std::string& detail, std::string_view item);
// "op=<op> err=<err>".
std::string OpItem(std::string_view op, std::uint32_t err);

// The five per-user proxy values, each present or not.
struct ProxySnapshot {
  std::optional<std::uint32_t> enable;     // "ProxyEnable"
  std::optional<std::string> server;       // "ProxyServer"
  std::optional<std::string> override;     // "ProxyOverride", the bypass list
  std::optional<std::string> pac;          // "AutoConfigURL"
  std::optional<std::uint32_t> connFlags;  // the LAN connection's flags

  bool enabled() const { return enable == 1u; }
  bool operator==(const ProxySnapshot&) const = default;
};

// The present values as a snapshot.
ProxySnapshot SnapshotOf(platform::PresentProxyValues values);

// What is written for one connection (flags always; each text when present).
using WinInetOptionSet = platform::PerConnectionOptions;

enum class RegistryActionKind : int { kWriteDword = 0, kWriteText = 1, kDelete = 2 };

struct RegistryAction {
  std::string name;
  RegistryActionKind action = RegistryActionKind::kDelete;
  std::string text;
  std::uint32_t dword = 0;
  bool operator==(const RegistryAction&) const = default;
};

enum class ProxyStep : int {
  kClearPac = 0,
  kApplyProxy = 1,
  kApplyConnections = 2,
  kRegistryExact = 3,
  kNotifySettingsChanged = 4,
  kNotifyRefresh = 5,
  kVerify = 6,
};

enum class VerifyOutcome : int {
  kApplied = 0,
  kVerifyNotEnabled = 1,
  kVerifyWrongServer = 2,
  kVerifyPacStillThere = 3,
};
std::string_view VerifyOutcomeName(VerifyOutcome outcome);

enum class ProxyPolicy : int {
  kPolicyOk = 0,
  kPolicyPerMachine = 1,
  kPolicyLocked = 2,
  kPolicyPerMachineAndLocked = 3,
};
std::string_view ProxyPolicyName(ProxyPolicy policy);

struct ProxyApplyPlan {
  bool ok = false;
  std::string code;  // "ok" or "bad_port"
  bool writeBackup = false;
  // Our proxy with the PAC address cleared, written in one step.
  WinInetOptionSet applySet;
};

// Fast mode's ten built-in local ports, in order of preference, or the
// ports kFastModePortsEnv names (read once per process).
const std::vector<int>& FastModeHintPorts();

// The ports of a kFastModePortsEnv value: 1 to 10 distinct port numbers
// separated by commas; none when the text is anything else.
std::optional<std::vector<int>> ParseFastModePorts(std::string_view text);

// The built-in ports, plus the backup's port when it is one of the ports
// 7899 to 7903 of earlier versions and not in the list yet (0: no backup port).
std::vector<int> OurPortSet(int backupPort);

// The 24 default bypass entries.
const std::vector<std::string>& DefaultBypassEntries();
// The five extra bypass entries of every commit and re-assert.
const std::vector<std::string>& DirectDomains();

// --- Reading -------------------------------------------------------------

bool ReadProxySnapshot(ProxySnapshot* snapshot, std::string* detail);
// The values as the per-user store holds them, whatever the desktop says
// (where it has settings of its own, they follow the store only once
// carried there).
bool ReadStoredProxySnapshot(ProxySnapshot* snapshot, std::string* detail);
bool TryReadProxySnapshot(ProxySnapshot* snapshot);
// True when the verdict is "policy_ok"; the verdict's name goes to `name`.
bool ReadProxyPolicy(std::string* name);
ProxyPolicy ReadProxyPolicyVerdict();

// --- Writing -------------------------------------------------------------

std::string OurProxyServer(int port);
std::string BuildProxyOverride(const std::vector<std::string>& extraEntries);

// 0 or the Windows error.
std::uint32_t ApplyWinInetOptions(const std::optional<std::string>& entry,
                                  const WinInetOptionSet& set);
bool ApplyConnections(const WinInetOptionSet& set, std::string* detail);
// Readies ApplyConnections(set) ahead of the change (InternetOptions::prepareLan),
// and lets that go.
void PrepareConnections(const WinInetOptionSet& set);
void DropPreparedConnections();
bool WriteProxyRegistry(const std::vector<RegistryAction>& actions, std::string* detail);
bool NotifyProxySettingsChanged(std::string* detail);
bool NotifyProxyRefresh(std::string* detail);

VerifyOutcome VerifyApplied(const ProxySnapshot& snapshot, int port);
// What an apply of our proxy on `port` writes for the LAN connection.
WinInetOptionSet OurProxyOptions(int port, const std::vector<std::string>& extraEntries);
ProxyApplyPlan MakeProxyApplyPlan(const ProxySnapshot& current, int port,
                                  const std::vector<std::string>& extraEntries, bool reuseBackup,
                                  const std::vector<int>& ourPorts);

// The proxy in force is ours: in use, and every scheme names a loopback
// host on one of `ports` (not necessarily the same one). One switched off,
// an automatic one, or one the user typed into any scheme is the user's,
// whatever the other fields still hold.
bool PointsAtOurProxy(const ProxySnapshot& snapshot, const std::vector<int>& ports);

// The proxy in force is some other program's local proxy: enabled with a
// loopback server that names none of `ports`, or a PAC address on loopback.
bool PointsAtForeignLocalProxy(const ProxySnapshot& snapshot, const std::vector<int>& ports);

}  // namespace tarnwick::runner
