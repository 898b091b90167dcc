#pragma once

// The runner's one tray icon: its status tooltip, its popup menu and the
// close-to-tray hint. The tray knows nothing of connections; its status and
// menu come from the application's model ("bridge/tray"), the helper
// service's status words and the result of its own fast-mode stop, and
// every action it offers runs through the callbacks the runner entry hands
// it. What it needs of the desktop (the icon itself, a balloon, two timers,
// a menu) goes through TrayDesktop, so it runs without a desktop in tests.
//
// One object per process, used on the thread that created it (the platform
// thread). showHelperStatusText, requestTrayRefresh and trayFastModeStopped
// may be called from any thread: off the platform thread they are queued to
// it, through Qt's event loop.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "runner/tray/tray_menu.h"
#include "runner/tray/tray_status.h"

class QObject;

namespace tarnwick::runner {

// An empty callback is skipped; an empty one that answers a bool answers false.
struct TrayCallbacks {
  std::function<void()> showMainWindow;
  std::function<bool()> isAppAlive;  // may be called on any thread
  std::function<void()> askAppDisconnect;
  // Starts a fast-mode stop whose completion calls trayFastModeStopped.
  std::function<void()> stopFastModeWithoutApp;
  // Queue a helper "stop" / "status" call; true when queued.
  std::function<bool()> requestHelperStop;
  std::function<bool()> requestHelperStatus;
  std::function<void()> quitApplication;
  std::function<void()> askAppConnect;
  std::function<void(bool fast)> askAppPickWay;
  std::function<void(int index)> askAppPickNode;
  std::function<bool()> readCloseHintShown;
  std::function<void()> writeCloseHintShown;
  // Asks the application to show the close hint in the window; `done`
  // later tells whether it was shown.
  std::function<void(std::function<void(bool shown)> done)> showCloseHintInWindow;
  // The main window is on screen: shown and not minimised.
  std::function<bool()> isWindowOnScreen;
  // The icon's fate, once it is known: true when it is in the notification
  // area (also when it came only after a retry or a later area), false when
  // the retries ran out without one.
  std::function<void(bool shown)> trayIconSettled;
};

// The answers of TrayIcon::trayOnWindowClose.
inline constexpr int kTrayCloseHides = 0;
inline constexpr int kTrayCloseQuits = 1;
// The window shows the close hint itself and hides a moment later.
inline constexpr int kTrayCloseHidesAfterHint = 2;

enum class TrayTimer : int { kAddRetry = 1, kStatusPoll = 2 };

enum class TrayIconEvent { kSelect, kKeySelect, kBalloonClick, kBalloonTimeout, kOther };

// The desktop's notification area as the tray uses it; platform thread.
class TrayDesktop {
 public:
  virtual ~TrayDesktop() = default;
  // Puts the icon in the notification area; false when the area refuses.
  virtual bool addIcon(const std::u16string& tooltip) = 0;
  virtual void setTooltip(const std::u16string& tooltip) = 0;
  virtual void showBalloon(const std::u16string& title, const std::u16string& text) = 0;
  // Whether a balloon reaches the user now: the desktop has a notification
  // server to show it.
  virtual bool balloonsShown() = 0;
  // Loads the icon image again (the screen's scale changed); false keeps
  // the old one. Applies the new one to a shown icon.
  virtual bool reloadImage() = 0;
  virtual void removeIcon() = 0;
  // Single-shot timers; arming an armed timer restarts it. The desktop
  // calls TrayIcon::onTimer when one fires.
  virtual void armTimer(TrayTimer timer, int delayMs) = 0;
  virtual void killTimer(TrayTimer timer) = 0;
  // What the menu shows may have changed (TrayIcon::menuItems).
  virtual void menuChanged() = 0;
};

class TrayIcon {
 public:
  explicit TrayIcon(TrayDesktop& desktop);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Once, on the platform thread, after the labels are loaded. False when
  // the first add failed (the retries go on).
  bool createTrayIcon(TrayCallbacks callbacks);
  // Takes the icon away; posts still on their way are dropped. A second
  // call does nothing.
  void removeTrayIcon();
  // The main window is being closed: kTrayCloseQuits when there is no icon
  // and the window must really close; kTrayCloseHides when it hides to the
  // tray. The first time ever the close hint shows: as a balloon, or, when
  // the desktop shows none, in the window (kTrayCloseHidesAfterHint), from
  // the sign-in page on as from the home page, but only in a window on
  // screen (closed while minimised, it waits for a close the user sees). It
  // is marked shown only once it was.
  int trayOnWindowClose();
  // The screen's scale changed.
  void reloadTrayIcon();

  // Any thread. A helper status word (may be empty) and whether a helper
  // "start" is under way.
  void showHelperStatusText(const std::string& word, bool startInFlight);
  // Any thread: a helper "stop" failed or was refused.
  void requestTrayRefresh();
  // Any thread: the completion of stopFastModeWithoutApp.
  void trayFastModeStopped(bool stopped);

  // From "bridge/tray"'s "model", in this order.
  void setTrayCanConnect(bool canConnect) { canConnect_ = canConnect; }
  void traySetMenuModel(TrayModel model);
  // New labels arrived: the menu shows them (the tooltip waits for its next
  // change).
  void trayLabelsChanged();

  // From the desktop.
  void onTimer(TrayTimer timer);
  void onIconEvent(TrayIconEvent event);
  // The notification area came back (the desktop's panel restarted).
  void onTaskbarCreated();
  void onMenuCommand(int id);

  // The menu as it would open now.
  TrayMenuPlan planTrayMenu() const;
  std::vector<TrayMenuItem> menuItems() const;

  bool shown() const { return shown_; }
  TrayStatusKind kind() const { return kind_; }
  const std::u16string& statusNote() const { return statusNote_; }
  std::u16string buildTrayTooltip() const;

 private:
  bool onUiThread() const;
  // Runs `step` on the platform thread from the event loop; dropped when
  // there is no icon window (before creation, after removal).
  void post(std::function<void()> step);
  bool appAlive() const;
  bool addTrayIcon();
  void addAgain();
  void scheduleAddRetry();
  void scheduleStatusPoll();
  void statusPollStep();
  void traySetPendingText(const std::string& word, bool startInFlight, bool fromApp);
  void applyPendingStatus();
  void refreshTrayStatus();
  void fastModeStoppedHere(bool stopped);
  void setKind(TrayStatusKind kind);
  void applyTrayTooltip();
  void showTrayBalloon(const std::u16string& title, const std::u16string& text);
  void markCloseHintShown();
  void settleIcon(bool shown);
  void disconnectChoice();

  TrayDesktop& desktop_;
  TrayCallbacks callbacks_;
  std::atomic<std::thread::id> uiThread_{};
  // The stand-in for a hidden window: posts land on its thread's event loop.
  std::unique_ptr<QObject> window_;
  std::atomic<bool> windowExists_{false};
  bool shown_ = false;
  int addRetryCount_ = 0;
  bool canConnect_ = false;
  TrayModel model_;
  bool closeHintShown_ = false;
  bool closeHintAsked_ = false;
  std::optional<bool> iconTold_;
  TrayStatusKind kind_ = TrayStatusKind::kUnknown;
  TrayStatusKind kindBeforeStopping_ = TrayStatusKind::kUnknown;
  bool ownStopping_ = false;
  int pollCount_ = 0;
  std::atomic<bool> appDrivesStatus_{false};
  std::u16string statusNote_;

  std::mutex pendingMutex_;
  std::string pendingWord_;
  bool pendingStartInFlight_ = false;
  bool pendingFromApp_ = false;
};

}  // namespace tarnwick::runner
