// The services of the runner that "bridge/vpn" and "bridge/tray" hand work
// to, each behind a narrow port: fast mode, autostart, the diagnostics
// report, the conflict scan and the tray's channel host. The real services
// plug into these ports at start-up; tests plug in fakes.
//
// Each port is called on a fixed thread, said at its methods. A port that
// is not plugged in (null) makes its methods answer their failure values.

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge/method_call.h"
#include "bridge/method_channel.h"
#include "bridge/method_result.h"
#include "runner/fastmode/fast_mode_result.h"

namespace tarnwick::runner {

class FastModePort {
 public:
  virtual ~FastModePort() = default;
  // On the "fastmode" lane; may take long (starts the core).
  virtual FastModeResult fastModeStart(const std::string& config, int32_t preferredPort) = 0;
  // On the "fastmode" lane.
  virtual FastModeResult fastModeStop(bool asked) = 0;
  // On the platform thread, on every status tick of the application: must
  // never wait for a lock or do slow work.
  virtual FastModeSnapshot fastModeStatusTick() = 0;
};

class AutostartPort {
 public:
  virtual ~AutostartPort() = default;
  // Both on the "file" lane.
  virtual bool isAutostartEnabled() = 0;
  // True when the autostart entry is now in the asked state.
  virtual bool setAutostart(bool on) = 0;
};

class DiagnosticsReportPort {
 public:
  virtual ~DiagnosticsReportPort() = default;
  // On the "file" lane. `configWarnings` is what the helper said about the
  // configuration of the last successful "start" (empty when nothing).
  // Never fails: problems are text inside the report.
  virtual std::string kernelLogReport(const std::string& configWarnings) = 0;
};

class ConflictScanPort {
 public:
  virtual ~ConflictScanPort() = default;
  // On the "file" lane: the report lines of the scan; `ourPorts` are the
  // ports fast mode may own.
  virtual std::vector<std::string> scanConflicts(const std::vector<int>& ourPorts) = 0;
};

class TrayCallPort {
 public:
  virtual ~TrayCallPort() = default;
  // Once, on the platform thread, when "bridge/tray" exists: the channel the
  // tray host sends its commands on. It lives until the process ends.
  virtual void attachTrayChannel(bridge::MethodChannel& channel) = 0;
  // Every "bridge/tray" call, on the platform thread; answers `result`.
  virtual void handleTrayCall(const bridge::MethodCall& call,
                              std::unique_ptr<bridge::MethodResult> result) = 0;
};

struct VpnServicePorts {
  std::shared_ptr<FastModePort> fastMode;
  std::shared_ptr<AutostartPort> autostart;
  std::shared_ptr<DiagnosticsReportPort> diagnostics;
  std::shared_ptr<ConflictScanPort> conflicts;
  std::shared_ptr<TrayCallPort> tray;
};

}  // namespace tarnwick::runner
