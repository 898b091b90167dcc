#include "runner/vpn_channel/runner_services.h"

#include <memory>
#include <string>
#include <utility>

#include "platform/debug_log.h"
#include "runner/fastmode/fast_mode_controller.h"
#include "runner/helper/brand_id.h"
#include "runner/helper/helper_names.h"
#include "runner/helper/helper_transport_adapter.h"
#include "runner/vpn_channel/bridge_channels.h"
#include "runner/vpn_channel/method_table.h"
#include "runner/vpn_channel/report_services.h"
#include "runner/vpn_channel/vpn_channel.h"

namespace tarnwick::runner {

namespace {

// The one helper transport of the process; none when its names cannot be
// formed. It lives until the process ends.
HelperTransport* MakeHelperTransport() {
  HelperPipeOptions options;
  std::string error;
  if (!HelperPipeNameUtf8(kBuiltInBrandId, &options.endpoint, &error) ||
      !HelperServiceNameUtf8(kBuiltInBrandId, &options.serviceName, &error)) {
    platform::DebugLog("★助手名称拼不出来: " + error);
    return nullptr;
  }
  auto* adapter = new HelperTransportAdapter(std::move(options));
  adapter->logStartupProbe();
  return adapter;
}

}  // namespace

bool StartVpnChannel(bridge::Engine& engine) {
  VpnServicePorts ports;
  ports.fastMode = std::make_shared<FastModeService>();
  ports.diagnostics = std::make_shared<DiagnosticsReportService>(&FastCoreLogPath);
  ports.conflicts = std::make_shared<ConflictScanService>();
  if (!RegisterBridgeChannels(engine, MakeHelperTransport(), std::move(ports))) return false;
  SetFastModeLane([](std::function<void()> job) {
    VpnChannel* channel = ProcessBridgeChannels().vpnChannel();
    WorkQueue* lane = channel == nullptr ? nullptr : channel->lane(kFastModeLane);
    if (lane != nullptr) lane->post(std::move(job));
  });
  return true;
}

}  // namespace tarnwick::runner
