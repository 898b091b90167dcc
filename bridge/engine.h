// The UI engine as the runner hosts it.
//
// The engine owns the two ends of the method channels: hostMessenger() for
// the runner and appMessenger() for the application, linked to each other.
// Host-side plug-ins reach the host end through a named PluginRegistrar.
//
// The application shows itself by calling setRootView(), which installs its
// root widget into the host widget given at construction. The first such
// call makes the engine's first frame: on the next turn of the event loop
// firstFrame() is emitted, and then every action queued with
// runAtNextFrame() runs, in order. After the first frame, runAtNextFrame()
// runs its action on the next turn of the event loop.

#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge/binary_messenger.h"
#include "bridge/plugin_registrar.h"

namespace tarnwick::bridge {

class Engine : public QObject {
  Q_OBJECT

 public:
  // `host` is the widget the application's root view is installed into; it
  // may be nullptr (headless), in which case the root view is left
  // unparented and stays the caller's.
  explicit Engine(QWidget* host = nullptr, QObject* parent = nullptr);
  ~Engine() override;

  BinaryMessenger& hostMessenger() { return *hostMessenger_; }
  BinaryMessenger& appMessenger() { return *appMessenger_; }

  // The registrar of that name, made on first request; later requests give
  // the same object. Its messenger is the host side, its view the host.
  PluginRegistrar& registrar(const std::string& name);

  void runAtNextFrame(std::function<void()> action);

  // Installs `view` as the root view, filling the host widget (which takes
  // ownership). A later call replaces the view; the previous one is removed
  // and deleted later. nullptr is ignored.
  void setRootView(QWidget* view);

  QWidget* host() const { return host_; }
  QWidget* rootView() const { return rootView_; }
  bool hasFirstFrame() const { return firstFrameDone_; }

 signals:
  void firstFrame();

 private:
  void renderFirstFrame();

  QPointer<QWidget> host_;
  QPointer<QWidget> rootView_;
  std::unique_ptr<BinaryMessenger> hostMessenger_;
  std::unique_ptr<BinaryMessenger> appMessenger_;
  std::map<std::string, std::unique_ptr<PluginRegistrar>> registrars_;
  std::vector<std::function<void()>> frameActions_;
  bool firstFrameScheduled_ = false;
  bool firstFrameDone_ = false;
};

}  // namespace tarnwick::bridge
