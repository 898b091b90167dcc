/*
 * Reads the per-user proxy settings into a ProxySnapshot, judges whose proxy a snapshot shows, and
 * builds and writes the values that point the desktop at a local port of ours. Reading asks the
 * desktop first and falls back to the per-user store. Writing goes through SystemInternetOptions
 * for connections and through UserStore for the stored values, and a failing step adds an "op=...
 * err=..." item to the caller's detail text. Planning and verifying work on snapshots alone and
 * change no setting. No function here takes the SysProxyTurn, so whoever strings a read and a
 * write together has to hold it.
 */
#include "runner/fastmode/system_proxy.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "platform/key_value_store.h"
#include "platform/port_probe.h"
#include "platform/stored_proxy_values.h"
#include "platform/text_util.h"
#include "platform/win_error.h"
#include "platform/write_steps.h"
#include "runner/fastmode/fastmode_names.h"
#include "runner/fastmode/proxy_server_text.h"
#include "runner/fastmode/sysproxy_names.h"

namespace tarnwick::runner {
namespace {

using platform::KeyValueStore;
using platform::StoreValue;

// Longest string value read, in UTF-16 units with the terminator.
constexpr std::size_t kMaxStringUnits = 8192;

// Whether `text` takes more UTF-16 units, with its terminator, than a value
// read may. No UTF-8 byte makes more than one unit, so a text of fewer bytes
// fits without being converted to count them (the status tick reads the
// proxy values every second while connected).
bool TooLongForValue(std::string_view text) {
  // The first test is the cheap one: 8191 bytes plus the terminator make 8192 and fit without a
  // conversion. A text of 8192 bytes is converted: as plain ASCII it needs 8193 units and is too
  // long, as two-byte characters only 4097 and fits.
  return text.size() + 1 > kMaxStringUnits &&
         platform::Utf8ToWide(text).size() + 1 > kMaxStringUnits;
}

// A text value: false when the value cannot be read or is too long; a
// missing value or one of another type is absent and still succeeds.
bool ReadText(const KeyValueStore& store, std::string_view name, std::optional<std::string>* out) {
  if (platform::ReadStoredText(store, platform::kInternetSettingsKey, name, out) !=
      platform::kErrorSuccess) {
    return false;
  }
  if (*out && TooLongForValue(**out)) {
    // Cleared so that a failed read hands no oversized text to a caller that looks at `out`
    // anyway.
    out->reset();
    return false;
  }
  return true;
}

bool IsOurPort(const std::vector<int>& ports, int port) {
  return std::find(ports.begin(), ports.end(), port) != ports.end();
}

}  // namespace

void AppendDetailItem(std::string& detail, std::string_view item) {
  if (!detail.empty()) detail.push_back(' ');
  detail.append(item);
}

std::string OpItem(std::string_view op, std::uint32_t err) {
  return "op=" + std::string(op) + " err=" + std::to_string(err);
}

std::string_view VerifyOutcomeName(VerifyOutcome outcome) {
  switch (outcome) {
    case VerifyOutcome::kApplied:
      return "applied";
    case VerifyOutcome::kVerifyNotEnabled:
      return "verify_not_enabled";
    case VerifyOutcome::kVerifyWrongServer:
      return "verify_wrong_server";
    case VerifyOutcome::kVerifyPacStillThere:
      return "verify_pac_still_there";
  }
  // Reached only by a number outside the enumeration. With no default label in the switch, a
  // compiler can still warn when a new outcome is left out.
  return "unknown";
}

std::string_view ProxyPolicyName(ProxyPolicy policy) {
  switch (policy) {
    case ProxyPolicy::kPolicyOk:
      return "policy_ok";
    case ProxyPolicy::kPolicyPerMachine:
      return "policy_per_machine";
    case ProxyPolicy::kPolicyLocked:
      return "policy_locked";
    case ProxyPolicy::kPolicyPerMachineAndLocked:
      return "policy_per_machine_and_locked";
  }
  return "unknown";
}

// Cuts the text at its commas and refuses the whole of it at the first bad piece, so a caller gets
// the complete list or nothing.
std::optional<std::vector<int>> ParseFastModePorts(std::string_view text) {
  std::vector<int> ports;
  std::size_t at = 0;
  // The `<=` gives a text that is empty or ends in a comma one more, empty piece, which is then
  // refused: for "80," the second round starts at 3, the text's size. After a proper last piece
  // `at` is size + 1 and the loop ends.
  while (at <= text.size()) {
    // The last piece has no comma after it; the minimum turns npos into the end of the text.
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string_view piece = text.substr(at, comma - at);
    int port = 0;
    // from_chars skips no blanks and reports a number too large for an int as an error. It stops
    // without an error at the first character that is no digit, so `end` must be compared with the
    // piece's end to refuse "80x".
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), port);
    if (piece.empty() || error != std::errc() || end != piece.data() + piece.size() ||
        port < 1 || port > 65535 || std::find(ports.begin(), ports.end(), port) != ports.end()) {
      return std::nullopt;
    }
    ports.push_back(port);
    // Checked after the append, so ten ports pass and the eleventh refuses the list.
    if (ports.size() > 10) return std::nullopt;
    at = comma + 1;
  }
  return ports;
}

const std::vector<int>& FastModeHintPorts() {
  // Filled by the first call and fixed from then on, so a later change of the environment variable
  // has no effect in this process. Callers may keep the reference.
  static const std::vector<int> ports = [] {
    const char* configured = std::getenv(kFastModePortsEnv);
    if (configured != nullptr) {
      // A malformed value counts as no value: the built-in ports below are used, not the part of
      // the list that could be read.
      if (auto own = ParseFastModePorts(configured)) return *std::move(own);
    }
    return std::vector<int>{36800, 36801, 36802, 36803, 36804,
                            41800, 41801, 41802, 41803, 41804};
  }();
  return ports;
}

std::vector<int> OurPortSet(int backupPort) {
  std::vector<int> ports = FastModeHintPorts();
  // A backup port outside 7899 to 7903, 0 included, adds nothing. With the built-in list, 7900
  // gives eleven ports, while 36800 or 50000 leaves the ten as they are.
  if (backupPort >= 7899 && backupPort <= 7903 && !IsOurPort(ports, backupPort)) {
    ports.push_back(backupPort);
  }
  return ports;
}

const std::vector<std::string>& DefaultBypassEntries() {
  static const std::vector<std::string> entries = {
      "localhost", "127.*",     "10.*",      "172.16.*", "172.17.*", "172.18.*",
      "172.19.*",  "172.20.*",  "172.21.*",  "172.22.*", "172.23.*", "172.24.*",
      "172.25.*",  "172.26.*",  "172.27.*",  "172.28.*", "172.29.*", "172.30.*",
      "172.31.*",  "192.168.*", "169.254.*", "*.local",  "*.lan",    "*.home.arpa"};
  return entries;
}

const std::vector<std::string>& DirectDomains() {
  // Connectivity checks of the desktops and the speech-input service: they
  // must see the real network, not the proxy's exit.
  static const std::vector<std::string> domains = {
      "*.msftconnecttest.com", "*.msftncsi.com", "*.nmcheck.gnome.org",
      "*.connectivity-check.ubuntu.com", "speech.platform.bing.com"};
  return domains;
}

ProxySnapshot SnapshotOf(platform::PresentProxyValues values) {
  ProxySnapshot snapshot;
  snapshot.enable = values.enable;
  snapshot.server = std::move(values.server);
  snapshot.override = std::move(values.bypass);
  snapshot.pac = std::move(values.pac);
  snapshot.connFlags = values.flags;
  return snapshot;
}

bool ReadProxySnapshot(ProxySnapshot* snapshot, std::string* detail) {
  platform::InternetOptions& options = platform::SystemInternetOptions();
  // Where the desktop has proxy settings of its own they are the ones in
  // force, read as they are now; the store only holds what was written.
  platform::PresentProxyValues present;
  // Once the desktop has answered, its values are final: a text that is too long fails the read
  // and does not fall back to the store, which may hold something else.
  if (options.readDesktopValues(&present)) {
    for (const std::optional<std::string>* text : {&present.server, &present.bypass, &present.pac}) {
      if (*text && TooLongForValue(**text)) {
        // The error is 0 because no system call failed; the item only names the step. `*snapshot`
        // is left as it was.
        AppendDetailItem(*detail, OpItem("read_snapshot", 0));
        return false;
      }
    }
    *snapshot = SnapshotOf(std::move(present));
    return true;
  }
  return ReadStoredProxySnapshot(snapshot, detail);
}

bool ReadStoredProxySnapshot(ProxySnapshot* snapshot, std::string* detail) {
  platform::InternetOptions& options = platform::SystemInternetOptions();
  const KeyValueStore& store = platform::UserStore();
  // A profile that never had proxy settings has no key yet: all values absent.
  const std::uint32_t opened = store.openKey(platform::kInternetSettingsKey);
  // Only a missing key is taken as "no settings". Any other error must fail the read, or settings
  // that could not be read would look like a user without a proxy.
  if (opened != platform::kErrorSuccess && opened != platform::kErrorFileNotFound) {
    AppendDetailItem(*detail, OpItem("open_internet_settings", opened));
    return false;
  }
  // Collected in a local first, so that a failure half-way leaves the caller's snapshot untouched.
  ProxySnapshot result;
  result.enable =
      platform::StoredNumberOrNone(store, platform::kInternetSettingsKey, platform::kProxyEnableValue);
  const bool read = ReadText(store, platform::kProxyServerValue, &result.server) &&
                    ReadText(store, platform::kProxyOverrideValue, &result.override) &&
                    ReadText(store, platform::kAutoConfigUrlValue, &result.pac);
  if (!read) {
    // ReadText passes on no error number, so err=0 here does not mean success.
    AppendDetailItem(*detail, OpItem("read_snapshot", 0));
    return false;
  }
  std::uint32_t flags = 0;
  // The second query runs only when the first fails. When both fail the flags stay absent and the
  // read still succeeds, so callers must not count on connFlags being there.
  if (options.queryLanFlags(false, &flags) == platform::kErrorSuccess ||
      options.queryLanFlags(true, &flags) == platform::kErrorSuccess) {
    result.connFlags = flags;
  }
  *snapshot = std::move(result);
  return true;
}

// For callers that need no reason for a failure. ReadProxySnapshot writes to its detail without a
// null check, hence the text that is thrown away.
bool TryReadProxySnapshot(ProxySnapshot* snapshot) {
  if (snapshot == nullptr) return false;
  std::string ignored;
  return ReadProxySnapshot(snapshot, &ignored);
}

ProxyPolicy ReadProxyPolicyVerdict() {
  const std::optional<std::uint32_t> perUser =
      platform::StoredNumberOrNone(platform::MachineStore(), kMachineProxyPolicyKey,
                                   kMachineProxyPolicyValue);
  // A missing value does not equal 0, so only a policy that is there and says 0 counts as per
  // machine.
  const bool perMachine = perUser == 0u;
  std::optional<std::uint32_t> largest;
  for (const KeyValueStore* store : {&platform::UserStore(), &platform::MachineStore()}) {
    const std::optional<std::uint32_t> value =
        platform::StoredNumberOrNone(*store, kProxyLockPolicyKey, kProxyLockPolicyValue);
    // The larger of the user's and the machine's value wins: a user's 1 with a machine's 2 gives
    // 2.
    if (value && (!largest || *value > *largest)) largest = value;
  }
  // Only exactly 1 locks, so a larger value in one store lifts a 1 in the other, and no value in
  // either leaves the proxy unlocked.
  const bool locked = largest == 1u;
  if (perMachine && locked) return ProxyPolicy::kPolicyPerMachineAndLocked;
  if (perMachine) return ProxyPolicy::kPolicyPerMachine;
  if (locked) return ProxyPolicy::kPolicyLocked;
  return ProxyPolicy::kPolicyOk;
}

bool ReadProxyPolicy(std::string* name) {
  const ProxyPolicy policy = ReadProxyPolicyVerdict();
  if (name) *name = std::string(ProxyPolicyName(policy));
  return policy == ProxyPolicy::kPolicyOk;
}

std::string OurProxyServer(int port) {
  // An empty text stands for a port that cannot be used. MakeProxyApplyPlan refuses such a port
  // before it builds any options, so a plan never carries an empty server.
  if (!platform::IsValidPort(port)) return {};
  return "127.0.0.1:" + std::to_string(port);
}

// Joins the defaults and the caller's entries, each of which may itself be a list separated by
// semicolons. The first spelling of an entry is kept and later ones are dropped whatever their
// case.
std::string BuildProxyOverride(const std::vector<std::string>& extraEntries) {
  std::vector<std::string> kept;
  std::vector<std::string> keys;
  const auto add = [&](std::string_view entry) {
    std::string trimmed = platform::TrimAscii(entry);
    if (trimmed.empty()) return;
    std::string key = platform::LowerAscii(trimmed);
    // "<local>" is dropped wherever it turns up, because the return below adds it once at the end.
    if (key == "<local>" || std::find(keys.begin(), keys.end(), key) != keys.end()) return;
    kept.push_back(std::move(trimmed));
    keys.push_back(std::move(key));
  };
  for (const std::string& entry : DefaultBypassEntries()) add(entry);
  for (const std::string& extra : extraEntries) {
    for (const std::string& piece : platform::SplitText(extra, ';')) add(piece);
  }
  std::string out;
  for (const std::string& entry : kept) {
    out += entry;
    out += ';';
  }
  return out + "<local>";
}

std::uint32_t ApplyWinInetOptions(const std::optional<std::string>& entry,
                                  const WinInetOptionSet& set) {
  return platform::SystemInternetOptions().setPerConnection(entry, set);
}

// The LAN connection alone decides the result. The named connections are written as far as
// possible, and their failures only show in the detail.
bool ApplyConnections(const WinInetOptionSet& set, std::string* detail) {
  const std::uint32_t lan = ApplyWinInetOptions(std::nullopt, set);
  if (lan != platform::kErrorSuccess) {
    AppendDetailItem(*detail, OpItem("lan_apply", lan));
    return false;
  }
  std::vector<std::string> entries;
  const std::uint32_t listed = platform::SystemInternetOptions().listConnectionEntries(&entries);
  if (listed != platform::kErrorSuccess) {
    AppendDetailItem(*detail, OpItem("ras_enum", listed));
    // The LAN has been written by now, so a list that cannot be read is noted and the apply goes
    // on.
    return true;
  }
  for (const std::string& name : entries) {
    if (name.empty()) continue;
    // Only noted: the entry is written all the same, and its name stays out of the detail.
    if (!platform::IsAsciiText(name)) AppendDetailItem(*detail, OpItem("ras_entry_non_ascii", 0));
    const std::uint32_t applied = ApplyWinInetOptions(name, set);
    if (applied != platform::kErrorSuccess) AppendDetailItem(*detail, OpItem("ras_apply", applied));
  }
  return true;
}

void PrepareConnections(const WinInetOptionSet& set) {
  platform::SystemInternetOptions().prepareLan(set);
}

void DropPreparedConnections() { platform::SystemInternetOptions().dropPreparedLan(); }

bool WriteProxyRegistry(const std::vector<RegistryAction>& actions, std::string* detail) {
  if (actions.empty()) return true;
  std::vector<platform::StoreEdit> edits;
  for (const RegistryAction& action : actions) {
    // The value starts empty. A kDelete action takes neither branch below and goes out that way.
    platform::StoreEdit edit{std::string(platform::kInternetSettingsKey), action.name, {}};
    if (action.action == RegistryActionKind::kWriteDword) {
      edit.value = StoreValue::Dword(action.dword);
    } else if (action.action == RegistryActionKind::kWriteText) {
      edit.value = StoreValue::String(action.text);
    }
    edits.push_back(std::move(edit));
  }
  // All values change in one replacement of the store: when it fails, each
  // of them failed.
  platform::WriteStep("store");
  const platform::OpResult result = platform::UserStore().apply(edits);
  if (result.ok) return true;
  // A store that could not be opened is reported once. For other failures there is one item per
  // action, so three actions refused with error 5 give "op=reg_write err=5" three times.
  if (result.op == "open") {
    AppendDetailItem(*detail, OpItem("open_internet_settings", result.err));
  } else {
    for (std::size_t i = 0; i < actions.size(); ++i) {
      AppendDetailItem(*detail, OpItem("reg_write", result.err));
    }
  }
  return false;
}

bool NotifyProxySettingsChanged(std::string* detail) {
  const std::uint32_t error = platform::SystemInternetOptions().notifySettingsChanged();
  if (error == platform::kErrorSuccess) return true;
  AppendDetailItem(*detail, OpItem("notify_changed", error));
  return false;
}

bool NotifyProxyRefresh(std::string* detail) {
  const std::uint32_t error = platform::SystemInternetOptions().notifyRefresh();
  if (error == platform::kErrorSuccess) return true;
  AppendDetailItem(*detail, OpItem("notify_refresh", error));
  return false;
}

// Reports the first thing that is wrong, in the order enabled, server, PAC: a proxy that is
// switched off is "not enabled" even when a PAC address is there too. An empty PAC text passes,
// since that is what OurProxyOptions writes.
VerifyOutcome VerifyApplied(const ProxySnapshot& snapshot, int port) {
  if (!snapshot.enabled()) return VerifyOutcome::kVerifyNotEnabled;
  if (!snapshot.server || !ServerNamesPort(*snapshot.server, port)) {
    return VerifyOutcome::kVerifyWrongServer;
  }
  if (snapshot.pac && !snapshot.pac->empty()) return VerifyOutcome::kVerifyPacStillThere;
  return VerifyOutcome::kApplied;
}

ProxyApplyPlan MakeProxyApplyPlan(const ProxySnapshot& current, int port,
                                  const std::vector<std::string>& extraEntries, bool reuseBackup,
                                  const std::vector<int>& ourPorts) {
  ProxyApplyPlan plan;
  if (!platform::IsValidPort(port)) {
    plan.code = "bad_port";
    return plan;
  }
  plan.ok = true;
  plan.code = "ok";
  // Ours is never the user's to back up.
  std::vector<int> ports = ourPorts;
  // The port may lie outside the list, such as 50000. Without adding it, applying that port a
  // second time would save our own proxy as the user's.
  ports.push_back(port);
  // A backup is due unless the caller reuses one or the proxy in force is ours. One that is
  // switched off counts as the user's even if its server is still our address.
  plan.writeBackup = !reuseBackup && !PointsAtOurProxy(current, ports);
  plan.applySet = OurProxyOptions(port, extraEntries);
  return plan;
}

WinInetOptionSet OurProxyOptions(int port, const std::vector<std::string>& extraEntries) {
  WinInetOptionSet set;
  set.flags = platform::kProxyTypeDirect | platform::kProxyTypeProxy;
  set.server = OurProxyServer(port);
  set.bypass = BuildProxyOverride(extraEntries);
  // Present but empty on purpose: only texts that are present get written, so an absent one would
  // leave the user's PAC address in force beside our proxy.
  set.pac = std::string();
  return set;
}

bool PointsAtOurProxy(const ProxySnapshot& snapshot, const std::vector<int>& ports) {
  return snapshot.enabled() && snapshot.server &&
         EveryServerPieceNamesPorts(*snapshot.server, ports);
}

bool PointsAtForeignLocalProxy(const ProxySnapshot& snapshot, const std::vector<int>& ports) {
  if (snapshot.enabled() && snapshot.server && !snapshot.server->empty() &&
      !ServerNamesAnyPort(*snapshot.server, ports) && AllProxyServersLoopback(*snapshot.server)) {
    return true;
  }
  // Asked whether or not the proxy is enabled, because that switch belongs to the typed-in server;
  // a PAC address works without it.
  return snapshot.pac && !snapshot.pac->empty() && PacHostIsLoopback(*snapshot.pac);
}

}  // namespace tarnwick::runner
