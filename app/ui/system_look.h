#pragma once

// The system's light/dark scheme and its reduce-motion wish, for the
// appearance (following the system) and the motion policy.
//
// Qt 6.4 reports neither, so a source reads them: by default the
// environment override TARNWICK_COLOR_SCHEME ("dark" / "light") and
// TARNWICK_REDUCE_MOTION ("1" / "0") when set, else the desktop's settings
// through the platform layer, else light with motion on. Tests and the UI
// gallery install a fixed source.

#include <memory>

#include "app/ui/observable.h"

namespace tarnwick::app {

struct SystemLookState {
  bool dark = false;
  bool reduceMotion = false;
  bool operator==(const SystemLookState&) const = default;
};

class SystemLookSource {
 public:
  virtual ~SystemLookSource() = default;
  virtual SystemLookState read() = 0;
};

// Environment override, then the desktop, then the defaults.
std::unique_ptr<SystemLookSource> makeDesktopLookSource();

class SystemLook {
 public:
  static Observable<bool>& dark();
  static Observable<bool>& reduceMotion();

  // Reads the source again and updates both values (listeners run on change).
  static void refresh();

  // Replaces the source and refreshes; nullptr goes back to the desktop's.
  static void setSource(std::unique_ptr<SystemLookSource> source);

  // Refreshes whenever the application is activated or the platform reports
  // a theme change, so a change of the desktop's scheme shows without a
  // restart. Needs the application object; installs itself once.
  static void watchApplication();
};

// A source that answers what it is told; for tests and the gallery.
class FixedLookSource : public SystemLookSource {
 public:
  explicit FixedLookSource(SystemLookState state) : state_(state) {}
  SystemLookState read() override { return state_; }

 private:
  SystemLookState state_;
};

}  // namespace tarnwick::app
