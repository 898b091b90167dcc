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
};

// The desktop's hosts: a new owner of the StatusNotifier watcher's name on
// the session bus or a host registering with it, and, while `available`
// (the tray's own question) answers no, a look every few seconds whether it
// says yes now (the X11 system-tray selection got an owner).
std::unique_ptr<TrayHostWatch> MakeDesktopTrayHostWatch(std::function<bool()> available);

}  // namespace tarnwick::runner
