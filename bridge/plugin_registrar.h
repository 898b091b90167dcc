// A named registration point on the engine, through which a host-side
// plug-in reaches the host messenger and the host view.

#pragma once

#include <QPointer>
#include <QWidget>
#include <string>

#include "bridge/binary_messenger.h"

namespace tarnwick::bridge {

class PluginRegistrar {
 public:
  PluginRegistrar(std::string name, BinaryMessenger& messenger, QWidget* view)
      : name_(std::move(name)), messenger_(messenger), view_(view) {}

  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;

  const std::string& name() const { return name_; }
  // The host side of the engine's messenger pair.
  BinaryMessenger& messenger() const { return messenger_; }
  // The host widget the engine draws into; nullptr when it has none.
  QWidget* view() const { return view_; }

 private:
  std::string name_;
  BinaryMessenger& messenger_;
  QPointer<QWidget> view_;
};

}  // namespace tarnwick::bridge
