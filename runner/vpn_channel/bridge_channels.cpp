/*
 * Connects the engine's messenger to the two channel handlers. registerChannels checks its
 * preconditions, starts the VPN channel's lanes and only then installs the handlers, so no call
 * can arrive before there are lanes to take it. Calls on the VPN channel go to HandleVpnCall with
 * the VpnChannel as context; calls on the tray channel go to the tray port. The free functions do
 * the same on one host shared by the process.
 */
#include "runner/vpn_channel/bridge_channels.h"

#include <string>
#include <utility>
#include <vector>

#include "bridge/channel_names.h"
#include "platform/debug_log.h"
#include "runner/vpn_channel/method_table.h"
#include "runner/vpn_channel/vpn_call_handler.h"
#include "runner/vpn_channel/vpn_channel_names.h"

namespace tarnwick::runner {
namespace {

// Names the local services that are not plugged in, for one log line.
std::string MissingPorts(const VpnServicePorts& ports) {
  // Without fast mode and tray the result is "快速模式、托盘"; with every port present it is empty, which
  // the caller takes as nothing to log.
  std::vector<const char*> missing;
  if (!ports.fastMode) missing.push_back("快速模式");
  if (!ports.autostart) missing.push_back("开机自启");
  if (!ports.diagnostics) missing.push_back("诊断报告");
  if (!ports.conflicts) missing.push_back("冲突扫描");
  if (!ports.tray) missing.push_back("托盘");
  std::string joined;
  for (const char* name : missing) {
    if (!joined.empty()) joined += "、";
    joined += name;
  }
  return joined;
}

}  // namespace

BridgeChannelHost::BridgeChannelHost() = default;

BridgeChannelHost::~BridgeChannelHost() {
  // Channels first, so no call reaches a channel context that is going.
  trayMethodChannel_.reset();
  vpnMethodChannel_.reset();
  vpnChannel_.reset();
}

bool BridgeChannelHost::registerChannels(bridge::BinaryMessenger* messenger,
                                         HelperTransport* transport, VpnServicePorts ports) {
  if (messenger == nullptr) {
    platform::ChannelLog("★没有 messenger,频道没注册成(界面上所有功能都会点了没反应)");
    return false;
  }
  // This pointer is set only after the lanes have started, so it marks a finished registration. An
  // attempt that failed earlier leaves it null and may be repeated.
  if (vpnMethodChannel_) {
    platform::ChannelLog("频道已经注册过了,这次跳过");
    return false;
  }
  // A hopper created by an earlier failed attempt is used again.
  if (!hopper_.created() && !hopper_.create()) {
    platform::ChannelLog("★频道没注册:结果搬不回平台线程");
    return false;
  }
  if (transport == nullptr) {
    platform::ChannelLog(
        "★管道客户端没接线(transport 是空的):所有需要小助手的功能都会答\"连不上\"");
  }
  if (const std::string missing = MissingPorts(ports); !missing.empty()) {
    platform::ChannelLog("★本地服务没接全(" + missing + "),这些方法只回默认值");
  }

  // Copied before `ports` is moved into the channel below; the handler's capture then shares
  // ownership of the tray port.
  std::shared_ptr<TrayCallPort> tray = ports.tray;
  auto channel = std::make_unique<VpnChannel>(transport, std::move(ports), hopper_);
  if (!channel->startLanes(threadStarter_)) return false;
  vpnChannel_ = std::move(channel);

  vpnMethodChannel_ = std::make_unique<bridge::MethodChannel>(*messenger, bridge::kVpnChannel);
  // The handler holds a plain pointer, so vpnMethodChannel_ must go before vpnChannel_, as the
  // destructor arranges.
  VpnChannel* context = vpnChannel_.get();
  vpnMethodChannel_->setMethodCallHandler(
      [context](const bridge::MethodCall& call, std::unique_ptr<bridge::MethodResult> result) {
        HandleVpnCall(*context, call, std::move(result));
      });
  platform::ChannelLog("bridge/vpn 已注册(" + std::to_string(MethodTable().size()) + " 个方法)");

  trayMethodChannel_ = std::make_unique<bridge::MethodChannel>(*messenger, bridge::kTrayChannel);
  trayMethodChannel_->setMethodCallHandler(
      [tray](const bridge::MethodCall& call, std::unique_ptr<bridge::MethodResult> result) {
        if (tray) {
          tray->handleTrayCall(call, std::move(result));
        } else {
          result->notImplemented();
        }
      });
  // The tray gets the channel only once its handler is in place.
  if (tray) tray->attachTrayChannel(*trayMethodChannel_);
  platform::ChannelLog("bridge/tray 已注册");
  return true;
}

BridgeChannelHost& ProcessBridgeChannels() {
  // Never destroyed: lanes and channels serve until the process ends.
  static BridgeChannelHost* host = new BridgeChannelHost();
  return *host;
}

bool RegisterBridgeChannels(bridge::BinaryMessenger* messenger, HelperTransport* transport,
                            VpnServicePorts ports) {
  return ProcessBridgeChannels().registerChannels(messenger, transport, std::move(ports));
}

bool RegisterBridgeChannels(bridge::Engine& engine, HelperTransport* transport,
                            VpnServicePorts ports) {
  return RegisterBridgeChannels(
      &engine.registrar(std::string(kVpnChannelRegistrarName)).messenger(), transport,
      std::move(ports));
}

}  // namespace tarnwick::runner
