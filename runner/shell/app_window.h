#pragma once

// The main window: hosts the UI engine (and with it the application's root
// view), shows itself with the application's first frame unless the runner
// started in the tray, and takes the window-level decisions of the process:
// the installer's quit request, close to the tray, and the end of the
// user's session.

#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <utility>

#include "runner/shell/host_window.h"

namespace tarnwick::bridge {
class Engine;
}

namespace tarnwick::runner {

// What the window asks of the tray when the user closes it.
class WindowTray {
 public:
  virtual ~WindowTray() = default;
  // kWindowCloseHides: the tray icon is there, so hide to it (the tray
  // shows its one-time hint as a balloon); kWindowCloseHidesAfterHint: the
  // same, but the application shows the hint in the window, which hides a
  // moment later; anything else: the tray has no icon and closing quits.
  virtual int onWindowClose() = 0;
};

inline constexpr int kWindowCloseHides = 0;
inline constexpr int kWindowCloseHidesAfterHint = 2;

class AppWindow : public HostWindow {
 public:
  // Registers the runner's channels on the engine and starts the
  // application in it; false when the engine cannot be used.
  using EngineStarter = std::function<bool(bridge::Engine& engine)>;

  explicit AppWindow(EngineStarter starter);
  ~AppWindow() override;

  void setTray(WindowTray* tray) { tray_ = tray; }
  void setStartHidden(bool hidden) { startHidden_ = hidden; }
  // The process's quit path; replaces any earlier one.
  void setQuitHandler(std::function<void()> handler) { quitHandler_ = std::move(handler); }
  // The session is ending: give the user's proxy back at once. Defaults to
  // fast mode's session-end restore.
  void setSessionEndingAction(std::function<void()> action) { sessionEnding_ = std::move(action); }

  // A close that gets through (no quit handler) ends the event loop.
  void setQuitOnDestroy(bool quit) { quitOnDestroy_ = quit; }

  // A quit was asked for: runs the quit handler once, or closes the window
  // when there is none.
  void requestQuit();
  // The installer asked the running instance to quit.
  void onQuitForUpgradeMessage();
  // The user's session is ending; `flags` may hold kEndSessionCloseApp.
  void onEndSession(bool sessionEnds, std::uint32_t flags);
  // A later start asked to see the window: show it, restored when it was
  // minimised, and raise it.
  void showFromOutside();

  // How long the window stays after a close while it shows the close hint.
  void setCloseHintTime(int ms) { closeHintMs_ = ms; }
  // A hide after the close hint is pending.
  bool hideAfterHintPending() const { return hideAfterHint_.isActive(); }

  bool quitRequested() const { return quitRequested_; }
  bool quitInvoked() const { return quitInvoked_; }
  bridge::Engine* engine() const { return engine_; }

 protected:
  bool onCreate() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void invokeQuitHandlerOnce();

  EngineStarter starter_;
  bridge::Engine* engine_ = nullptr;
  WindowTray* tray_ = nullptr;
  bool startHidden_ = false;
  std::function<void()> quitHandler_;
  std::function<void()> sessionEnding_;
  bool quitOnDestroy_ = false;
  bool quitRequested_ = false;
  bool quitInvoked_ = false;
  int closeHintMs_ = 4000;
  QTimer hideAfterHint_;
};

}  // namespace tarnwick::runner
