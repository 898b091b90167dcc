// Registration of the runner's two channels on the engine's messenger:
// "bridge/vpn" (answered by the VPN channel: method table, work lanes,
// hand-back) and "bridge/tray" (answered by the tray's channel host).
//
// The runner registers once, from the main window, on the platform thread,
// through RegisterBridgeChannels; what it makes lives until the process
// ends. Tests make BridgeChannelHost objects of their own.

#pragma once

#include <memory>

#include "bridge/binary_messenger.h"
#include "bridge/engine.h"
#include "bridge/method_channel.h"
#include "runner/helper/helper_transport.h"
#include "runner/vpn_channel/platform_hopper.h"
#include "runner/vpn_channel/vpn_channel.h"
#include "runner/vpn_channel/vpn_service_ports.h"
#include "runner/vpn_channel/work_queue.h"

namespace tarnwick::runner {

class BridgeChannelHost {
 public:
  BridgeChannelHost();
  ~BridgeChannelHost();
  BridgeChannelHost(const BridgeChannelHost&) = delete;
  BridgeChannelHost& operator=(const BridgeChannelHost&) = delete;

  // Registers both channels on `messenger` (the engine's host side), with
  // `transport` (not owned; may be null) for the helper's methods and
  // `ports` for the local ones. Platform thread. True when the channels
  // were registered by this call; every other outcome is logged: no
  // messenger, registered before, no hand-back to the platform thread, a
  // lane that cannot start.
  bool registerChannels(bridge::BinaryMessenger* messenger, HelperTransport* transport,
                        VpnServicePorts ports);

  // Null until registered.
  VpnChannel* vpnChannel() const { return vpnChannel_.get(); }
  bridge::MethodChannel* vpnMethodChannel() const { return vpnMethodChannel_.get(); }
  bridge::MethodChannel* trayMethodChannel() const { return trayMethodChannel_.get(); }
  PlatformHopper& hopper() { return hopper_; }

  // How lane threads are started; for tests of a failed start.
  void setThreadStarter(WorkQueue::ThreadStarter starter) { threadStarter_ = std::move(starter); }

 private:
  WorkQueue::ThreadStarter threadStarter_ = WorkQueue::StartThread;
  PlatformHopper hopper_;
  std::unique_ptr<VpnChannel> vpnChannel_;
  std::unique_ptr<bridge::MethodChannel> vpnMethodChannel_;
  std::unique_ptr<bridge::MethodChannel> trayMethodChannel_;
};

// The process's channel host.
BridgeChannelHost& ProcessBridgeChannels();

// Registers the runner's channels on the process's host; see
// BridgeChannelHost::registerChannels.
bool RegisterBridgeChannels(bridge::BinaryMessenger* messenger, HelperTransport* transport,
                            VpnServicePorts ports);

// The same on the messenger of the engine's registrar "TarnwickVpnChannel".
bool RegisterBridgeChannels(bridge::Engine& engine, HelperTransport* transport,
                            VpnServicePorts ports);

}  // namespace tarnwick::runner
