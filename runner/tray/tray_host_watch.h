#pragma once

// Watching the desktop for a notification area that appears while the
// program runs: a panel that starts after the program (an autostart entry
// may run first) or comes back after it went away. The tray then tries its
// icon again, as it does when the area restarts.

#include <functional>
#include <memory>

namespace tarnwick::runner {

class TrayHostWatch {
 public:
  virtual ~TrayHostWatch() = default;
  // Starts watching; `appeared` runs on the platform thread each time a
  // host appears.
  virtual void watch(std::function<void()> appeared) = 0;
  // Whether the desktop has a notification area now, as far as the watch
  // has seen; never waits for the desktop's answer.
  virtual bool areaPresent() = 0;
};

// The desktop's hosts, seen without Qt's tray (which decides once, at its
// first look, which kind of area it uses, and never looks again): a host
// registered with the StatusNotifier watcher on the session bus (asked
// without waiting when the watch starts and whenever the watcher's name
// gets an owner, and told by the watcher's signals), or, on X11, an owner of
// a screen's "_NET_SYSTEM_TRAY_S<n>" selection (looked at once when the
// watch starts, then told by the "MANAGER" message a new owner sends to the
// root window; nothing is asked of the X server while no area comes).
std::unique_ptr<TrayHostWatch> MakeDesktopTrayHostWatch();

}  // namespace tarnwick::runner
