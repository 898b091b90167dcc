#include "runner/fastmode/crash_restore.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/autostart_entries.h"
#include "platform/fatal_signal.h"
#include "platform/internet_options.h"
#include "platform/staged_store_edit.h"
#include "platform/system_info.h"
#include "platform/text_util.h"
#include "platform/win_error.h"
#include "platform/write_steps.h"
#include "runner/fastmode/sysproxy_names.h"

namespace tarnwick::runner {
namespace {

// Limits of the staged values, in UTF-16 units without the terminator.
constexpr std::size_t kMaxServerUnits = 63;
constexpr std::size_t kMaxNameUnits = 63;
constexpr std::size_t kMaxTextUnits = 2047;
// The registry actions a plan may have: a restored plan's four.
constexpr std::size_t kMaxActions = 4;

// The states of the area: a restore takes it from armed to restoring and
// reads it; arming rewrites it only after taking it to disarmed itself.
constexpr std::uint32_t kDisarmed = 0;
constexpr std::uint32_t kArmed = 1;
constexpr std::uint32_t kRestoring = 2;

// Lives from start to end of the process and is never freed; written only
// while disarmed, so a crash-time restore never reads a half-written area.
struct EmergencyRestoreArea {
  std::atomic<std::uint32_t> armed{kDisarmed};
  platform::StagedStoreEdit edit;
};
EmergencyRestoreArea gArea;
std::atomic<bool> gWroteValues{false};

std::mutex gExePathMutex;
std::string gExePathOverride;

std::size_t Units(std::string_view text) { return platform::Utf8ToWide(text).size(); }

}  // namespace

std::vector<std::string> LogonRestoreCommand(const std::string& exePath) {
  if (exePath.empty()) return {};
  return {exePath, std::string(kRestoreSysproxySwitch)};
}

std::string RunnerExecutablePath() {
  {
    std::lock_guard<std::mutex> lock(gExePathMutex);
    if (!gExePathOverride.empty()) return gExePathOverride;
  }
  return platform::ExecutablePath();
}

void SetRunnerExecutablePathForTesting(const std::string& path) {
  std::lock_guard<std::mutex> lock(gExePathMutex);
  gExePathOverride = path;
}

void ArmLogonRestore(std::string* detail) {
  const std::string exePath = RunnerExecutablePath();
  if (exePath.empty()) {
    AppendDetailItem(*detail, OpItem("logon_exe_path", platform::kErrorFileNotFound));
    return;
  }
  const std::vector<std::string> command = LogonRestoreCommand(exePath);
  if (platform::AutostartExecLine(command).empty()) {
    AppendDetailItem(*detail, OpItem("logon_cmd_empty", 0));
    return;
  }
  platform::WriteStep("logon_entry");
  const platform::OpResult written = platform::WriteAutostartEntry(kLogonRestoreEntryName, command);
  if (written.ok) {
    AppendDetailItem(*detail, "logon_restore=armed");
  } else if (written.op == "path" || written.op == "mkdir") {
    AppendDetailItem(*detail, OpItem("logon_open", written.err));
  } else {
    AppendDetailItem(*detail, OpItem("logon_set", written.err));
  }
}

void DisarmLogonRestore() {
  platform::WriteStep("logon_entry");
  platform::RemoveAutostartEntry(kLogonRestoreEntryName);
}

bool IsLogonRestoreArmed() {
  return platform::ReadAutostartEntry(kLogonRestoreEntryName).has_value();
}

void ArmEmergencyRestore(const RestorePlan& plan, int port) {
  // A restore that is reading the area (another thread crashed) keeps it.
  std::uint32_t state = gArea.armed.load();
  do {
    if (state == kRestoring) return;
  } while (!gArea.armed.compare_exchange_weak(state, kDisarmed));
  const std::vector<RegistryAction>& actions = plan.actions;
  if (actions.empty() || actions.size() > kMaxActions) return;
  const std::string server = OurProxyServer(port);
  if (Units(server) > kMaxServerUnits) return;
  std::vector<platform::StoreEdit> edits;
  for (const RegistryAction& action : actions) {
    if (Units(action.name) > kMaxNameUnits) return;
    platform::StoreEdit edit{std::string(platform::kInternetSettingsKey), action.name, {}};
    if (action.action == RegistryActionKind::kWriteDword) {
      edit.value = platform::StoreValue::Dword(action.dword);
    } else if (action.action == RegistryActionKind::kWriteText) {
      if (Units(action.text) > kMaxTextUnits) return;
      edit.value = platform::StoreValue::String(action.text);
    }
    edits.push_back(std::move(edit));
  }
  // The connection's flags go in the same write as the values: where they
  // alone say the mode (automatic detection), values without them read as
  // "no proxy", and the desktop would show that until the flags follow.
  if (plan.applyWinInet) {
    edits.push_back({std::string(platform::kConnectionsKey), std::string(platform::kLanFlagsValue),
                     platform::StoreValue::Dword(plan.set.flags)});
  }
  // Prepared apart, then copied in while disarmed.
  auto staged = std::make_unique<platform::StagedStoreEdit>();
  if (!platform::StageUserStoreEdit(platform::kInternetSettingsKey, platform::kProxyServerValue,
                                    server, edits, staged.get())) {
    return;
  }
  std::memcpy(&gArea.edit, staged.get(), sizeof gArea.edit);
  gArea.armed.store(kArmed);
}

void DisarmEmergencyRestore() {
  std::uint32_t expected = kArmed;
  gArea.armed.compare_exchange_strong(expected, kDisarmed);
}

bool IsEmergencyRestoreArmed() { return gArea.armed.load() == kArmed; }

void EmergencyProxyRestore() {
  std::uint32_t expected = kArmed;
  if (!gArea.armed.compare_exchange_strong(expected, kRestoring)) return;
  // Only the store is written here. The desktop's own settings can be told
  // only by running a program, which a crashing process must not do; the
  // log-in entry therefore stays, and the next log-in (or start) carries the
  // restored values to the desktop.
  if (platform::ApplyStagedStoreEdit(gArea.edit) == platform::StagedEditResult::kWritten) {
    gWroteValues.store(true);
  }
  gArea.armed.store(kDisarmed);
}

bool EmergencyRestoreWroteValues() { return gWroteValues.load(); }

void InstallCrashTimeRestore() { platform::InstallFatalSignalHandlers(&EmergencyProxyRestore); }

}  // namespace tarnwick::runner
