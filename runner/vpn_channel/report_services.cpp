/*
 * Adapters through which the channel reaches fast mode, the diagnostics report and the conflict
 * scan as ports. The fast-mode and conflict classes hold no state and hand arguments and results
 * straight through to free functions. The diagnostics class gathers the inputs of its report anew
 * at each call.
 */
#include "runner/vpn_channel/report_services.h"

#include <utility>

#include "runner/fastmode/crash_restore.h"
#include "runner/fastmode/fast_mode_controller.h"
#include "runner/vpn_channel/app_version.h"
#include "runner/vpn_channel/conflict_scan.h"
#include "runner/vpn_channel/diagnostics_report.h"
#include "runner/vpn_channel/rule_set_files.h"

namespace tarnwick::runner {

DiagnosticsReportService::DiagnosticsReportService(std::function<std::string()> fastCoreLogPath)
    : fastCoreLogPath_(std::move(fastCoreLogPath)) {}

std::string DiagnosticsReportService::kernelLogReport(const std::string& configWarnings) {
  const AppVersionInfo version = ReadAppVersion();
  DiagnosticsInputs inputs;
  inputs.warnings = configWarnings;
  inputs.versionName = version.name;
  inputs.versionCode = version.code;
  inputs.executablePath = RunnerExecutablePath();
  inputs.ruleSetDir = RuleSetDir();
  // Calling an empty std::function throws, hence the test; without a source the field keeps its
  // default value.
  if (fastCoreLogPath_) inputs.fastCoreLogPath = fastCoreLogPath_();
  return KernelLogReport(inputs);
}

FastModeResult FastModeService::fastModeStart(const std::string& config, int32_t preferredPort) {
  return FastModeStart(config, preferredPort);
}

// The capitalised name is the free function, so this does not call itself.
FastModeResult FastModeService::fastModeStop(bool asked) { return FastModeStop(asked); }

FastModeSnapshot FastModeService::fastModeStatusTick() { return FastModeStatusTick(); }

std::vector<std::string> ConflictScanService::scanConflicts(const std::vector<int>& ourPorts) {
  return ScanConflicts(ourPorts);
}

}  // namespace tarnwick::runner
