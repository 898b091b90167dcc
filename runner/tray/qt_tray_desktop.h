#pragma once

// The tray on the desktop through Qt: a QSystemTrayIcon in the desktop's
// notification area, its QMenu (rebuilt from the tray's items when they
// change and before it opens, never while it is open), balloon messages and
// the tray's two timers, and the watch for a notification area that appears
// later. Everything else is the tray's (tray_icon.h).

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "runner/tray/tray_host_watch.h"
#include "runner/tray/tray_icon.h"

namespace tarnwick::runner {

// Whether the session bus has a notification server, which shows the
// balloons of the tray's icon; false without a session bus.
bool DesktopNotificationServerPresent();

class QtTrayDesktop final : public QObject, public TrayDesktop {
 public:
  // `areaAvailable` tells whether the desktop has a notification area now;
  // by default what `hosts` has seen. `hosts` announces an area that
  // appears; by default the desktop's own (MakeDesktopTrayHostWatch).
  // `notificationsShown` tells whether balloons reach the user; by default
  // DesktopNotificationServerPresent.
  explicit QtTrayDesktop(std::function<bool()> areaAvailable = {},
                         std::unique_ptr<TrayHostWatch> hosts = {},
                         std::function<bool()> notificationsShown = {});
  ~QtTrayDesktop() override;

  // Once, before the tray is created.
  void attach(TrayIcon* tray) { tray_ = tray; }

  bool addIcon(const std::u16string& tooltip) override;
  void setTooltip(const std::u16string& tooltip) override;
  void showBalloon(const std::u16string& title, const std::u16string& text) override;
  bool balloonsShown() override;
  bool reloadImage() override;
  void removeIcon() override;
  void armTimer(TrayTimer timer, int delayMs) override;
  void killTimer(TrayTimer timer) override;
  void menuChanged() override;

  QMenu& menu() { return menu_; }
  // Null until the icon was first added.
  QSystemTrayIcon* icon() { return icon_.get(); }

 private:
  void makeIcon();
  void rebuildMenuIfChanged();
  void fill(QMenu& menu, const std::vector<TrayMenuItem>& items);
  QTimer& timer(TrayTimer which);

  std::function<bool()> areaAvailable_;
  std::function<bool()> notificationsShown_;
  TrayIcon* tray_ = nullptr;
  std::unique_ptr<QSystemTrayIcon> icon_;
  QMenu menu_;
  std::vector<TrayMenuItem> built_;
  bool builtOnce_ = false;
  QTimer addRetryTimer_;
  QTimer statusPollTimer_;
  std::unique_ptr<TrayHostWatch> hosts_;
};

}  // namespace tarnwick::runner
