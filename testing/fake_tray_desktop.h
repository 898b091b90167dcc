#pragma once

// The desktop's notification area for tests of the tray: what the tray
// shows is recorded, adds succeed unless `acceptAdd` is cleared, and the
// tray's timers stay armed until the test fires them through
// TrayIcon::onTimer.
//
//   FakeTrayDesktop desktop;
//   TrayIcon tray(desktop);
//   tray.createTrayIcon(callbacks);
//   if (desktop.delay(TrayTimer::kStatusPoll)) tray.onTimer(TrayTimer::kStatusPoll);

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runner/tray/tray_icon.h"

namespace tarnwick::testing {

class FakeTrayDesktop final : public runner::TrayDesktop {
 public:
  using TrayTimer = runner::TrayTimer;

  bool addIcon(const std::u16string& tooltip) override {
    ++adds;
    if (acceptAdd) tooltips.push_back(tooltip);
    return acceptAdd;
  }
  void setTooltip(const std::u16string& tooltip) override { tooltips.push_back(tooltip); }
  void showBalloon(const std::u16string& title, const std::u16string& text) override {
    balloons.push_back(title + u"|" + text);
  }
  bool balloonsShown() override { return notifications; }
  bool reloadImage() override { return true; }
  void removeIcon() override { ++removes; }
  void armTimer(TrayTimer timer, int delayMs) override { armed[timer] = delayMs; }
  void killTimer(TrayTimer timer) override { armed.erase(timer); }
  void menuChanged() override { ++menuChanges; }

  // The delay of an armed timer; nullopt when it is not armed.
  std::optional<int> delay(TrayTimer timer) const {
    const auto it = armed.find(timer);
    return it == armed.end() ? std::nullopt : std::optional<int>(it->second);
  }

  bool acceptAdd = true;
  bool notifications = true;  // a notification server shows the balloons
  int adds = 0;
  int removes = 0;
  int menuChanges = 0;
  std::vector<std::u16string> tooltips;  // every tooltip shown, the add's first
  std::vector<std::u16string> balloons;  // "title|text"
  std::map<TrayTimer, int> armed;
};

}  // namespace tarnwick::testing
