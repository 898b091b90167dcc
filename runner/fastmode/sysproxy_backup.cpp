#include "runner/fastmode/sysproxy_backup.h"

#include <algorithm>

#include "platform/atomic_file.h"
#include "platform/debug_log.h"
#include "platform/file_tail.h"
#include "platform/folders.h"
#include "platform/port_probe.h"
#include "platform/staged_store_edit.h"
#include "platform/text_util.h"
#include "platform/win_error.h"
#include "platform/write_steps.h"
#include "runner/fastmode/crash_restore.h"
#include "runner/fastmode/proxy_server_text.h"
#include "runner/fastmode/sysproxy_names.h"
#include "runner/fastmode/sysproxy_turn.h"

namespace tarnwick::runner {
namespace {

constexpr std::size_t kBackupMaxBytes = 262144;
constexpr int kLegacyProbeLimitMs = 200;

bool Contains(const std::vector<int>& ports, int port) {
  return std::find(ports.begin(), ports.end(), port) != ports.end();
}

// An earlier version's crash-time restore wrote only the values of the
// settings key, not the LAN connection's flags: after it, every value is the
// backup's again while the flags are still those of our proxy. The settings
// are then the user's in all but the flags, and only the backup can
// complete them.
// The values a LAN connection write of `set` leaves in the store over
// `before` (platform/internet_options.h).
ProxySnapshot AfterConnectionWrite(const ProxySnapshot& before, const WinInetOptionSet& set) {
  ProxySnapshot after = before;
  after.enable = (set.flags & platform::kProxyTypeProxy) != 0 ? 1u : 0u;
  if (set.server) after.server = set.server;
  if (set.bypass) after.override = set.bypass;
  if (set.pac) after.pac = set.pac->empty() ? std::nullopt : set.pac;
  after.connFlags = set.flags;
  return after;
}

// A restore cut short between its two writes: the connection write of the
// backup's plan is in, its exact values are not.
bool LeftByCutShortRestore(const ProxySnapshot& current, const ProxySnapshot& backup,
                           const RestorePlan& fromBackup) {
  return current != backup && current == AfterConnectionWrite(current, fromBackup.set);
}

bool LeftByCrashTimeRestore(const ProxySnapshot& current, const ProxySnapshot& backup,
                            const RestorePlan& exact) {
  return current.connFlags == (platform::kProxyTypeDirect | platform::kProxyTypeProxy) &&
         exact.set.flags != *current.connFlags && current.enable == backup.enable &&
         current.server == backup.server && current.override == backup.override &&
         current.pac == backup.pac;
}

std::string BackupWriteOp(const std::string& op) {
  if (op == "create") return "backup_create";
  if (op == "rename") return "backup_rename";
  return "backup_write";  // write, flush, close
}

}  // namespace

std::string_view PortSourceName(PortSource source) {
  switch (source) {
    case PortSource::kNone:
      return "none";
    case PortSource::kBackup:
      return "backup";
    case PortSource::kHint:
      return "hint";
    case PortSource::kHintExtra:
      return "hint_extra";
  }
  return "unknown";
}

std::string_view ProxyOwnershipName(ProxyOwnership ownership) {
  switch (ownership) {
    case ProxyOwnership::kNoProxy:
      return "no_proxy";
    case ProxyOwnership::kOurs:
      return "ours";
    case ProxyOwnership::kForeign:
      return "foreign";
  }
  return "unknown";
}

std::string_view RestoreOutcomeName(RestoreOutcome outcome) {
  switch (outcome) {
    case RestoreOutcome::kRestored:
      return "restored";
    case RestoreOutcome::kCleared:
      return "cleared";
    case RestoreOutcome::kSkipForeign:
      return "skip_foreign";
    case RestoreOutcome::kSkipNoProxy:
      return "skip_no_proxy";
  }
  return "unknown";
}

ProxyOwnership ProxyOwnershipOf(const ProxySnapshot& current, int port) {
  if (!current.enabled()) return ProxyOwnership::kNoProxy;
  if (current.server && ServerNamesPort(*current.server, port)) return ProxyOwnership::kOurs;
  return ProxyOwnership::kForeign;
}

std::string SysProxyBackupPath() {
  const std::string dir = platform::ProductLocalDir();
  return dir.empty() ? std::string() : platform::JoinPath(dir, kSysProxyBackupFileName);
}

std::string EscapeBackupValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool UnescapeBackupValue(std::string_view text, std::string* out) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      result.push_back(text[i]);
      continue;
    }
    if (++i >= text.size()) return false;
    switch (text[i]) {
      case '\\':
        result.push_back('\\');
        break;
      case 'n':
        result.push_back('\n');
        break;
      case 'r':
        result.push_back('\r');
        break;
      default:
        return false;
    }
  }
  *out = std::move(result);
  return true;
}

std::string EncodeSysProxyBackup(const ProxySnapshot& snapshot, int port,
                                 const std::optional<std::string>& desktop) {
  std::string out(kSysProxyBackupHeader);
  out += "\nport=" + std::to_string(platform::IsValidPort(port) ? port : 0) + "\n";
  if (snapshot.enable) out += "enable=" + std::to_string(*snapshot.enable) + "\n";
  if (snapshot.server) out += "server=" + EscapeBackupValue(*snapshot.server) + "\n";
  if (snapshot.override) out += "override=" + EscapeBackupValue(*snapshot.override) + "\n";
  if (snapshot.pac) out += "pac=" + EscapeBackupValue(*snapshot.pac) + "\n";
  if (snapshot.connFlags) out += "connflags=" + std::to_string(*snapshot.connFlags) + "\n";
  if (desktop) out += "desktop=" + EscapeBackupValue(*desktop) + "\n";
  return out + "end\n";
}

bool DecodeSysProxyBackup(std::string_view text, ProxySnapshot* snapshot, int* port,
                          std::optional<std::string>* desktop) {
  std::vector<std::string> lines;
  for (std::string line : platform::SplitText(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
  }
  if (lines.size() < 3 || lines.front() != kSysProxyBackupHeader || lines.back() != "end") {
    return false;
  }
  ProxySnapshot result;
  std::optional<std::string> desktopCopy;
  std::optional<int> foundPort;
  std::vector<std::string> seen;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    const bool known = key == "port" || key == "enable" || key == "connflags" || key == "server" ||
                       key == "override" || key == "pac" || key == "desktop";
    if (!known) continue;
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) return false;
    seen.push_back(key);
    if (key == "port") {
      std::uint32_t number = 0;
      if (!platform::ParseDecimalU32(value, &number) || number < 1 || number > 65535) return false;
      foundPort = static_cast<int>(number);
    } else if (key == "enable" || key == "connflags") {
      std::uint32_t number = 0;
      if (!platform::ParseDecimalU32(value, &number)) return false;
      (key == "enable" ? result.enable : result.connFlags) = number;
    } else {
      std::string unescaped;
      if (!UnescapeBackupValue(value, &unescaped)) return false;
      (key == "server"     ? result.server
       : key == "override" ? result.override
       : key == "pac"      ? result.pac
                           : desktopCopy) = std::move(unescaped);
    }
  }
  if (!foundPort) return false;
  *snapshot = std::move(result);
  *port = *foundPort;
  if (desktop) *desktop = std::move(desktopCopy);
  return true;
}

bool WriteSysProxyBackup(const ProxySnapshot& snapshot, int port, std::string* detail,
                         const std::optional<std::string>& desktop) {
  const std::string path = SysProxyBackupPath();
  if (path.empty()) {
    AppendDetailItem(*detail, OpItem("backup_no_path", 0));
    return false;
  }
  const platform::OpResult folder = platform::EnsureDir(path.substr(0, path.rfind('/')), 0700);
  if (!folder.ok) {
    AppendDetailItem(*detail, OpItem("backup_mkdir", folder.err));
    return false;
  }
  platform::WriteStep("backup");
  const platform::OpResult written = platform::WriteFileAtomic(
      path, EncodeSysProxyBackup(snapshot, port, desktop), 0600, true,
      platform::TempName::kTmpSuffix);
  if (!written.ok) {
    AppendDetailItem(*detail, OpItem(BackupWriteOp(written.op), written.err));
    return false;
  }
  return true;
}

BackupStatus ReadSysProxyBackup(ProxySnapshot* snapshot, int* port, std::string* detail,
                                std::optional<std::string>* desktop) {
  const auto fail = [&](std::string_view op, std::uint32_t err) {
    if (detail) AppendDetailItem(*detail, OpItem(op, err));
    return BackupStatus::kCorrupt;
  };
  const std::string path = SysProxyBackupPath();
  if (path.empty()) return fail("backup_no_path", 0);
  const platform::WholeFile file = platform::ReadWholeFile(path, kBackupMaxBytes);
  using Status = platform::WholeFile::Status;
  if (file.status == Status::kOpenFailed) {
    if (file.error == platform::kErrorFileNotFound || file.error == platform::kErrorPathNotFound) {
      return BackupStatus::kNone;
    }
    return fail("backup_open", file.error);
  }
  if (file.status == Status::kBadSize || (file.status == Status::kOk && file.bytes.empty())) {
    return fail("backup_bad_size", 0);
  }
  if (file.status != Status::kOk) return fail("backup_read", 0);
  ProxySnapshot decoded;
  int decodedPort = 0;
  std::optional<std::string> decodedDesktop;
  if (!DecodeSysProxyBackup(file.bytes, &decoded, &decodedPort, &decodedDesktop)) {
    return fail("backup_decode", 0);
  }
  if (desktop) *desktop = std::move(decodedDesktop);
  *snapshot = std::move(decoded);
  *port = decodedPort;
  return BackupStatus::kOk;
}

void DeleteSysProxyBackup() {
  // The desktop's settings kept beside the backup (the user's proxy login
  // among them) go first: nothing can need them once the backup is gone.
  platform::SystemInternetOptions().forgetDesktopSettings();
  platform::WriteStep("backup");
  platform::RemoveFile(SysProxyBackupPath());
}

void SetAsideSysProxyBackup() {
  platform::SystemInternetOptions().forgetDesktopSettings();
  platform::WriteStep("backup");
  const std::string path = SysProxyBackupPath();
  std::string aside;
  const std::uint32_t error = platform::KeepBrokenFile(path, true, &aside);
  if (error == platform::kErrorSuccess) {
    platform::DebugLog("★系统代理备份文件读不出,已改名留存:" + aside);
  } else if (error != platform::kErrorFileNotFound) {
    // It stays where it is: a restore that finds the user's settings in
    // force leaves it, and the next Connect writes a backup over it.
    platform::DebugLog("★系统代理备份文件读不出,也没能改名留存(err=" + std::to_string(error) +
                       "):" + path);
  }
}

PortChoice ChoosePortSource(const RestoreContext& context, const ProxySnapshot& current) {
  PortChoice choice;
  const bool backupOk = context.backupStatus == BackupStatus::kOk;
  if (!context.hintPorts.empty()) {
    choice.port = context.hintPorts.front();
  } else if (backupOk) {
    choice.port = context.backupPort;
  }
  if (!current.enabled()) return choice;
  const bool veto = context.trust == RestoreTrust::kEvidence && context.legacyPortListening &&
                    !Contains(context.builtinPorts, context.backupPort);
  if (backupOk && !veto && ProxyOwnershipOf(current, context.backupPort) == ProxyOwnership::kOurs) {
    return {true, context.backupPort, PortSource::kBackup};
  }
  for (std::size_t i = 0; i < context.hintPorts.size(); ++i) {
    if (context.backupStatus == BackupStatus::kNone &&
        (i > 0 || context.trust != RestoreTrust::kLive)) {
      break;
    }
    const int hint = context.hintPorts[i];
    if (current.server && ServerNamesPort(*current.server, hint)) {
      return {true, hint, i == 0 ? PortSource::kHint : PortSource::kHintExtra};
    }
  }
  return choice;
}

RestorePlan MakeRestorePlan(const ProxySnapshot& backup, bool backupValid, int backupPort,
                            const ProxySnapshot& current, int port) {
  RestorePlan plan;
  if (!current.enabled()) {
    plan.outcome = RestoreOutcome::kSkipNoProxy;
    return plan;
  }
  if (!current.server || !ServerNamesPort(*current.server, port)) {
    plan.outcome = RestoreOutcome::kSkipForeign;
    return plan;
  }
  if (backupValid) return BackupRestorePlan(backup, backupPort);
  plan.applyWinInet = true;
  plan.notify = true;
  plan.outcome = RestoreOutcome::kCleared;
  plan.set.flags = platform::kProxyTypeDirect;
  plan.set.server = std::string();
  // Our bypass list goes with our proxy: none is the desktop's own default
  // list (platform/internet_options.h).
  plan.set.bypass = std::string();
  plan.actions = {
      {std::string(platform::kProxyEnableValue), RegistryActionKind::kWriteDword, {}, 0},
      {std::string(platform::kProxyServerValue), RegistryActionKind::kDelete, {}, 0},
      {std::string(platform::kProxyOverrideValue), RegistryActionKind::kDelete, {}, 0}};
  return plan;
}

RestorePlan BackupRestorePlan(const ProxySnapshot& backup, int backupPort) {
  RestorePlan plan;
  plan.applyWinInet = true;
  plan.notify = true;
  const std::string enable(platform::kProxyEnableValue);
  const std::string server(platform::kProxyServerValue);
  plan.outcome = RestoreOutcome::kRestored;
  // A backup that is itself our proxy (one an earlier run left in force) is
  // not put back: that port is dead by now. Our ports are fast mode's and
  // the one the backup was taken for; a local proxy of the user's own on
  // any other port (a login helper, an onion router) comes back as it was.
  // A proxy that answers on one of fast mode's ports it names is the
  // user's own there: the apply backs up no proxy of ours.
  std::vector<int> ownPorts = OurPortSet(backupPort);
  if (platform::IsValidPort(backupPort)) ownPorts.push_back(backupPort);
  const std::vector<int> named = backup.server ? ServerPorts(*backup.server) : std::vector<int>{};
  const bool ourProxyInBackup =
      backup.server && EveryServerPieceNamesPorts(*backup.server, ownPorts) &&
      std::none_of(named.begin(), named.end(), [&](int p) {
        return p != backupPort && platform::ProbePortListening(p, kLegacyProbeLimitMs);
      });
  std::uint32_t flags = 0;
  if (backup.connFlags) {
    flags = *backup.connFlags;
  } else {
    if (backup.enabled()) flags |= platform::kProxyTypeProxy;
    if (backup.pac && !backup.pac->empty()) flags |= platform::kProxyTypeAutoProxyUrl;
  }
  flags |= platform::kProxyTypeDirect;
  if (ourProxyInBackup) flags &= ~platform::kProxyTypeProxy;
  plan.set.flags = flags;
  plan.set.server = (backup.server && !ourProxyInBackup) ? *backup.server : std::string();
  plan.set.bypass = backup.override.value_or(std::string());
  plan.set.pac = backup.pac.value_or(std::string());

  if (ourProxyInBackup) {
    plan.actions.push_back({enable, RegistryActionKind::kWriteDword, {}, 0});
  } else if (backup.enable) {
    plan.actions.push_back({enable, RegistryActionKind::kWriteDword, {}, *backup.enable});
  } else {
    plan.actions.push_back({enable, RegistryActionKind::kDelete, {}, 0});
  }
  if (!backup.server || ourProxyInBackup) {
    plan.actions.push_back({server, RegistryActionKind::kDelete, {}, 0});
  } else {
    plan.actions.push_back({server, RegistryActionKind::kWriteText, *backup.server, 0});
  }
  const auto textOrDelete = [&](std::string_view name, const std::optional<std::string>& value) {
    plan.actions.push_back(
        value ? RegistryAction{std::string(name), RegistryActionKind::kWriteText, *value, 0}
              : RegistryAction{std::string(name), RegistryActionKind::kDelete, {}, 0});
  };
  textOrDelete(platform::kProxyOverrideValue, backup.override);
  textOrDelete(platform::kAutoConfigUrlValue, backup.pac);
  return plan;
}

RestorePlan MakeExactRestorePlan(const ProxySnapshot& snapshot) {
  RestorePlan plan;
  plan.outcome = RestoreOutcome::kRestored;
  plan.applyWinInet = true;
  plan.notify = true;
  std::uint32_t flags = platform::kProxyTypeDirect;
  if (snapshot.connFlags) {
    flags = *snapshot.connFlags;
  } else {
    if (snapshot.enabled()) flags |= platform::kProxyTypeProxy;
    if (snapshot.pac && !snapshot.pac->empty()) flags |= platform::kProxyTypeAutoProxyUrl;
  }
  plan.set.flags = flags;
  plan.set.server = snapshot.server.value_or(std::string());
  plan.set.bypass = snapshot.override.value_or(std::string());
  plan.set.pac = snapshot.pac.value_or(std::string());
  plan.actions.push_back(
      snapshot.enable
          ? RegistryAction{std::string(platform::kProxyEnableValue),
                           RegistryActionKind::kWriteDword,
                           {},
                           *snapshot.enable}
          : RegistryAction{
                std::string(platform::kProxyEnableValue), RegistryActionKind::kDelete, {}, 0});
  const std::pair<std::string_view, const std::optional<std::string>*> texts[] = {
      {platform::kProxyServerValue, &snapshot.server},
      {platform::kProxyOverrideValue, &snapshot.override},
      {platform::kAutoConfigUrlValue, &snapshot.pac}};
  for (const auto& [name, value] : texts) {
    plan.actions.push_back(
        *value ? RegistryAction{std::string(name), RegistryActionKind::kWriteText, **value, 0}
               : RegistryAction{std::string(name), RegistryActionKind::kDelete, {}, 0});
  }
  return plan;
}

bool RunRestorePlan(const RestorePlan& plan, std::string* detail) {
  bool ok = true;
  if (plan.applyWinInet && !ApplyConnections(plan.set, detail)) ok = false;
  // The exact values go in even after a failed first step.
  if (!WriteProxyRegistry(plan.actions, detail)) ok = false;
  if (plan.notify) {
    // Where the desktop has proxy settings of its own, this notice is what
    // writes them, and they are the ones in force: settings it could not
    // write leave our proxy there.
    if (!NotifyProxySettingsChanged(detail)) ok = false;
    NotifyProxyRefresh(detail);
  }
  return ok;
}

namespace {

// The desktop's settings kept for the restore (the user's proxy login
// switch among them) live in the store, which may have been lost since they
// were kept: a store emptied, deleted or spoiled is made anew from the
// desktop as it reads, our proxy then, and keeps nothing of them. The
// backup's copy, taken at the same moment, stands in for them.
void TakeBackKeptSettings(const std::string& copy, std::string* detail) {
  platform::InternetOptions& options = platform::SystemInternetOptions();
  std::string kept;
  if (options.readKeptSettings(&kept)) return;
  const std::uint32_t error = options.keepDesktopSettings(copy);
  AppendDetailItem(*detail, error == platform::kErrorSuccess ? std::string("kept_from_backup=1")
                                                             : OpItem("kept_from_backup", error));
}

// `noApplyBeside`: no apply of ours can be under way beside this restore,
// so settings in force that are exactly the backup's mean the restore is
// done, and what we wrote under the user's own choice made over our proxy
// may be given back (a live restore runs under fast mode's lock, where no
// apply runs either).
SysProxyResult Restore(const std::vector<int>& hintPorts, RestoreTrust trust,
                       bool noApplyBeside) {
  SysProxyResult result;
  MendUserStore(false);
  ProxySnapshot current;
  if (!ReadProxySnapshot(&current, &result.detail)) {
    result.code = "internal";
    return result;
  }
  RestoreContext context;
  ProxySnapshot backup;
  std::optional<std::string> desktopCopy;
  context.backupStatus =
      ReadSysProxyBackup(&backup, &context.backupPort, &result.detail, &desktopCopy);
  context.builtinPorts = FastModeHintPorts();
  context.hintPorts = hintPorts;
  context.trust = trust;
  const bool backupOk = context.backupStatus == BackupStatus::kOk;
  const bool legacyPort = backupOk && !Contains(context.builtinPorts, context.backupPort);
  if (backupOk && desktopCopy) TakeBackKeptSettings(*desktopCopy, &result.detail);

  if (trust == RestoreTrust::kEvidence && legacyPort && current.enabled() && current.server &&
      ServerNamesPort(*current.server, context.backupPort)) {
    context.legacyPortListening =
        platform::ProbePortListening(context.backupPort, kLegacyProbeLimitMs);
    AppendDetailItem(result.detail, std::string("legacy_port_listening=") +
                                        (context.legacyPortListening ? "1" : "0"));
  }

  const PortChoice choice = ChoosePortSource(context, current);
  AppendDetailItem(result.detail,
                   "port=" + std::to_string(choice.port > 0 ? choice.port : 0) +
                       " port_src=" + std::string(PortSourceName(choice.source)) +
                       (trust == RestoreTrust::kEvidence ? " trust=evidence" : " trust=live"));
  if (backupOk && context.backupPort != choice.port) {
    AppendDetailItem(result.detail, "backup_port=" + std::to_string(context.backupPort));
  }
  const int port = choice.found ? choice.port : 0;
  RestorePlan plan = MakeRestorePlan(backup, backupOk, context.backupPort, current, port);
  platform::PresentProxyValues kept;
  if (plan.outcome == RestoreOutcome::kCleared && context.backupStatus == BackupStatus::kCorrupt &&
      platform::SystemInternetOptions().readKeptValues(&kept)) {
    // The backup cannot be read; the desktop's settings kept beside it
    // say what the user had, and come back key by key.
    plan = BackupRestorePlan(SnapshotOf(std::move(kept)), port);
    AppendDetailItem(result.detail, "backup_from_kept=1");
  }
  bool choiceOverOursSettled = false;
  if (backupOk && (plan.outcome == RestoreOutcome::kSkipNoProxy ||
                   plan.outcome == RestoreOutcome::kSkipForeign)) {
    RestorePlan exact = MakeExactRestorePlan(backup);
    RestorePlan fromBackup = BackupRestorePlan(backup, context.backupPort);
    std::vector<int> ownPorts = hintPorts;
    ownPorts.insert(ownPorts.end(), context.builtinPorts.begin(), context.builtinPorts.end());
    // Unless something else serves the backup's port of an earlier version.
    if (!context.legacyPortListening) ownPorts.push_back(context.backupPort);
    if (LeftByCrashTimeRestore(current, backup, exact)) {
      plan = std::move(exact);
      AppendDetailItem(result.detail, "after_crash_restore=1");
    } else if (LeftByCutShortRestore(current, backup, fromBackup)) {
      plan = std::move(fromBackup);
      AppendDetailItem(result.detail, "after_cut_restore=1");
    } else if (PointsAtOurProxy(current, ownPorts)) {
      // Ours, never the user's own setting.
      plan = std::move(fromBackup);
      AppendDetailItem(result.detail, "mixed_ours=1");
    } else if (current == backup && noApplyBeside) {
      // The user's settings are back already (the crash-time restore wrote
      // them and the desktop took them in): nothing to write, and the
      // backup and both restores have served.
      plan = RestorePlan{};
      plan.outcome = RestoreOutcome::kRestored;
      AppendDetailItem(result.detail, "backup_in_force=1");
    } else if (!context.legacyPortListening &&
               (noApplyBeside || trust == RestoreTrust::kLive)) {
      // The user's own choice over our proxy stands (switched off, a proxy
      // of their own typed in); what we wrote and they left as it was goes
      // back to their values, and with that the backup has served. So it
      // has where nothing of ours was left to give back (the choice was
      // made over the user's own settings, back already).
      bool gaveBack = false;
      const std::uint32_t error = platform::SystemInternetOptions().giveBackUntouched(
          OurProxyOptions(context.backupPort, DirectDomains()), ownPorts, &gaveBack);
      if (error != platform::kErrorSuccess) {
        AppendDetailItem(result.detail, OpItem("give_back", error));
      } else if (gaveBack) {
        AppendDetailItem(result.detail, "ours_given_back=1");
        choiceOverOursSettled = true;
      } else if (!current.server || !SomeServerPieceNamesPorts(*current.server, ownPorts)) {
        AppendDetailItem(result.detail, "nothing_ours_left=1");
        choiceOverOursSettled = true;
      }
    }
  }
  AppendDetailItem(result.detail,
                   "own=" + std::string(ProxyOwnershipName(ProxyOwnershipOf(current, port))));

  // The restore writes the store up to three times; the folder is synced
  // once, before the backup and the restores are let go.
  platform::FolderSyncBatch restoredOnDisk;
  const bool ok = RunRestorePlan(plan, &result.detail);
  restoredOnDisk.sync();
  const bool putBack =
      plan.outcome == RestoreOutcome::kRestored || plan.outcome == RestoreOutcome::kCleared;
  if (ok && (putBack || choiceOverOursSettled)) {
    // The log-in entry goes before the backup: one left without a backup
    // could only ever skip, while a backup left after the entry is found
    // in force by the next start, which finishes the restore.
    DisarmLogonRestore();
    DisarmEmergencyRestore();
    if (context.backupStatus == BackupStatus::kCorrupt) {
      SetAsideSysProxyBackup();
    } else {
      DeleteSysProxyBackup();
    }
  } else if (trust == RestoreTrust::kEvidence && legacyPort &&
             (plan.outcome == RestoreOutcome::kSkipForeign ||
              plan.outcome == RestoreOutcome::kSkipNoProxy) &&
             (!current.server || !ServerNamesPort(*current.server, context.backupPort))) {
    DeleteSysProxyBackup();
    AppendDetailItem(result.detail, "legacy_backup_stale=deleted backup_port=" +
                                        std::to_string(context.backupPort));
  }
  result.ok = ok;
  result.code = ok ? std::string(RestoreOutcomeName(plan.outcome)) : "restore_failed";
  return result;
}

}  // namespace

SysProxyResult SysProxyRestore(const std::vector<int>& hintPorts, RestoreTrust trust) {
  // After this process's own crash-time restore (the end of the session),
  // no apply can follow.
  return Restore(hintPorts, trust, EmergencyRestoreWroteValues());
}

bool HasRestoreSysproxySwitch(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), kRestoreSysproxySwitch) != args.end();
}

std::vector<int> OwnProxyPorts() {
  std::vector<int> ports = FastModeHintPorts();
  ProxySnapshot backup;
  int backupPort = 0;
  if (ReadSysProxyBackup(&backup, &backupPort, nullptr) == BackupStatus::kOk &&
      !Contains(ports, backupPort)) {
    ports.push_back(backupPort);
  }
  return ports;
}

namespace {

// An earlier version's crash-time restore (the end of the session's among
// them) wrote the settings' values alone, not the LAN connection's flags,
// which still said "our proxy" after it. Where nothing else says the mode
// (automatic detection without a script address), those values read as "no
// proxy", and a desktop carried over from them has lost the user's mode.
// While the store still holds them so (the user chose nothing over them
// since) and the backup is on disk, the backup completes them, the desktop
// too.
void CompleteCrashTimeRestore() {
  ProxySnapshot backup;
  int backupPort = 0;
  if (ReadSysProxyBackup(&backup, &backupPort, nullptr) != BackupStatus::kOk) return;
  ProxySnapshot stored;
  std::string detail;
  if (!ReadStoredProxySnapshot(&stored, &detail)) return;
  RestorePlan exact = MakeExactRestorePlan(backup);
  if (!LeftByCrashTimeRestore(stored, backup, exact)) return;
  RunRestorePlan(exact, &detail);
}

}  // namespace

void MendUserStore(bool thorough) {
  // A crash-time restore cannot log: it notes what it set aside in the
  // store it made, and the log names it here.
  const std::string crashAside = platform::TakeStoreSetAsideNote();
  if (!crashAside.empty()) {
    platform::DebugLog("★用户存储文件读不出,崩溃时的还原只写下了要还原的代理设置,原文件另存为 " +
                       crashAside);
  }
  std::string report;
  platform::SystemInternetOptions().mendStore(thorough, &report);
  if (report.empty()) return;
  const bool keptAside = report.find("set_aside=") != std::string::npos;
  platform::DebugLog(std::string(keptAside ? "★" : "") +
                     "用户存储文件不在或读不出,代理设置按桌面现状重建:" + report);
}

void ResynchroniseDesktopProxy() {
  MendUserStore(true);
  ProxySnapshot backup;
  int backupPort = 0;
  const bool ourBackup = ReadSysProxyBackup(&backup, &backupPort, nullptr) != BackupStatus::kNone;
  // A desktop the user changed meanwhile is adopted first, and stands.
  platform::SystemInternetOptions().resynchronise(OwnProxyPorts(), ourBackup);
  CompleteCrashTimeRestore();
}

int RunRestoreSysproxyMode(bool instanceRuns) {
  // The desktop starts the program beside this entry at log-in: whatever
  // the program's start is doing to the proxy ends before this restore
  // reads it.
  const SysProxyTurn turn;
  if (!turn.held() && turn.error() == platform::kErrorTimeout) {
    platform::DebugLog("★登录时还原:等不到系统代理的轮次,这次什么都不动,留给下次启动或登录");
    return 0;
  }
  ResynchroniseDesktopProxy();
  // Without a running instance, no apply of ours can be under way.
  const SysProxyResult result =
      instanceRuns ? SysProxyRestore(FastModeHintPorts(), RestoreTrust::kEvidence)
                   : Restore(FastModeHintPorts(), RestoreTrust::kEvidence, true);
  platform::DebugLog("登录时还原:" + result.code + " " + result.detail);
  // The entry is one-shot once the restore has done what it found to do;
  // one that failed leaves it for the next log-in.
  if (result.ok) DisarmLogonRestore();
  return 0;
}

SysProxyResult SysProxyStartupHeal() {
  const SysProxyTurn turn;
  ResynchroniseDesktopProxy();
  // The instance is ours alone by now: no apply of ours runs anywhere.
  SysProxyResult result = Restore(FastModeHintPorts(), RestoreTrust::kEvidence, true);
  platform::DebugLog("系统代理启动自愈:" + result.code + " " + result.detail);
  return result;
}

}  // namespace tarnwick::runner
