/*
 * Fills the ports with the real services, registers the channels with them and then tells fast
 * mode how to reach its lane. The lane hook is set last, so a failed registration leaves it
 * untouched.
 */
#include "runner/vpn_channel/runner_services.h"

#include <memory>
#include <utility>

#include "runner/fastmode/fast_mode_controller.h"
#include "runner/shell/autostart.h"
#include "runner/tray/tray_channel_host.h"
#include "runner/vpn_channel/bridge_channels.h"
#include "runner/vpn_channel/method_table.h"
#include "runner/vpn_channel/report_services.h"
#include "runner/vpn_channel/vpn_channel.h"

namespace tarnwick::runner {

bool StartVpnChannel(bridge::Engine& engine, HelperTransport* helper) {
  VpnServicePorts ports;
  ports.fastMode = std::make_shared<FastModeService>();
  // Passed as a function, so the log's path is asked for when a report is made and not at
  // start-up.
  ports.diagnostics = std::make_shared<DiagnosticsReportService>(&FastCoreLogPath);
  ports.conflicts = std::make_shared<ConflictScanService>();
  ports.autostart = std::make_shared<AutostartService>();
  ports.tray = ProcessTrayChannelHost();
  if (!RegisterBridgeChannels(engine, helper, std::move(ports))) return false;
  SetFastModeLane([](std::function<void()> job) {
    // Looked up for each job, so the hook keeps no pointer to a channel that may be gone.
    VpnChannel* channel = ProcessBridgeChannels().vpnChannel();
    WorkQueue* lane = channel == nullptr ? nullptr : channel->lane(kFastModeLane);
    if (lane != nullptr) lane->post(std::move(job));
  });
  return true;
}

}  // namespace tarnwick::runner
