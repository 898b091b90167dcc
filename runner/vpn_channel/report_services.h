// The runner's own services behind the channel's ports: fast mode, the
// diagnostics report and the conflict scan.

#pragma once

#include <functional>
#include <string>
#include <vector>

#include "runner/vpn_channel/vpn_service_ports.h"

namespace tarnwick::runner {

class DiagnosticsReportService final : public DiagnosticsReportPort {
 public:
  // `fastCoreLogPath` names fast mode's core log when called; without it
  // (or when it gives nothing) the report has no fast-mode section.
  explicit DiagnosticsReportService(std::function<std::string()> fastCoreLogPath = {});

  std::string kernelLogReport(const std::string& configWarnings) override;

 private:
  std::function<std::string()> fastCoreLogPath_;
};

// Fast mode's controller; its slow work runs on the channel's "fastmode" lane.
class FastModeService final : public FastModePort {
 public:
  FastModeResult fastModeStart(const std::string& config, int32_t preferredPort) override;
  FastModeResult fastModeStop(bool asked) override;
  FastModeSnapshot fastModeStatusTick() override;
};

class ConflictScanService final : public ConflictScanPort {
 public:
  std::vector<std::string> scanConflicts(const std::vector<int>& ourPorts) override;
};

}  // namespace tarnwick::runner
