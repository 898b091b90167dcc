// The diagnostics report and the conflict scan behind the channel's ports.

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

class ConflictScanService final : public ConflictScanPort {
 public:
  std::vector<std::string> scanConflicts(const std::vector<int>& ourPorts) override;
};

}  // namespace tarnwick::runner
