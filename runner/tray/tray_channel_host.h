#pragma once

// The runner's end of "bridge/tray". The application pushes the tray's
// texts ("labels"), a heartbeat ("alive") and the menu's model ("model");
// the runner sends back the four commands of the tray menu: "trayConnect",
// "trayDisconnect", "trayPickWay" (bool, true = fast mode) and
// "trayPickNode" (32-bit index). Wrong argument types are never an error:
// each value falls back to its default.
//
// The heartbeat decides whether a Disconnect from the tray goes to the
// application or is carried out by the runner itself: the application
// counts as alive for 6 s after its last "alive" or "model", on a clock that
// keeps counting while the machine sleeps, so a laptop that wakes up does
// not take a stale beat for a fresh one.
//
// Calls and commands run on the platform thread; isAppAlive may be called
// on any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bridge/method_channel.h"
#include "runner/tray/tray_icon.h"
#include "runner/vpn_channel/vpn_service_ports.h"

namespace tarnwick::runner {

// The channel's methods.
inline constexpr const char* kTrayLabelsMethod = "labels";
inline constexpr const char* kTrayAliveMethod = "alive";
inline constexpr const char* kTrayModelMethod = "model";
inline constexpr const char* kTrayConnectCommand = "trayConnect";
inline constexpr const char* kTrayDisconnectCommand = "trayDisconnect";
inline constexpr const char* kTrayPickWayCommand = "trayPickWay";
inline constexpr const char* kTrayPickNodeCommand = "trayPickNode";

// How long a beat keeps the application alive.
inline constexpr std::int64_t kTrayBeatLifeMs = 6000;

class TrayChannelHost final : public TrayCallPort {
 public:
  // `clockMs` reads the clock of the heartbeat; it must not stand still
  // while the machine is suspended. 0 stands for "no beat", so it should
  // never read 0.
  explicit TrayChannelHost(std::function<std::int64_t()> clockMs);

  void attachTrayChannel(bridge::MethodChannel& channel) override;
  void handleTrayCall(const bridge::MethodCall& call,
                      std::unique_ptr<bridge::MethodResult> result) override;

  // Once, before any call can arrive: the tray that "model" drives.
  void setTrayForChannels(TrayIcon* tray) { tray_.store(tray); }

  // The application's heartbeat is fresh; any thread.
  bool isAppAlive() const;

  // Commands to the application; dropped before the channel exists. No
  // answer is awaited.
  void invokeTrayMethod(const std::string& name);
  void invokeTrayMethodBool(const std::string& name, bool value);
  void invokeTrayMethodInt(const std::string& name, std::int32_t value);

 private:
  void send(const std::string& name, const bridge::EncodableValue& argument);

  std::function<std::int64_t()> clockMs_;
  std::atomic<std::int64_t> beatMs_{0};
  std::atomic<TrayIcon*> tray_{nullptr};
  bridge::MethodChannel* channel_ = nullptr;
};

// The process's host, on the boot-time clock; never destroyed.
std::shared_ptr<TrayChannelHost> ProcessTrayChannelHost();

}  // namespace tarnwick::runner
