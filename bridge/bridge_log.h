// Where the channel library writes its diagnostic lines.
//
// By default a line goes to standard error as "[bridge] " + text. A host
// installs its own hook to route the lines into its log; the hook receives
// the bare text and may be called from any thread.

#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace tarnwick::bridge {

class BridgeLog {
 public:
  using Hook = std::function<void(std::string_view line)>;

  // Replaces the hook; an empty hook restores the standard-error default.
  // Returns the hook that was installed before (empty for the default).
  static Hook setHook(Hook hook);
  static void write(std::string_view line);

  // Runs `f`; an exception it throws is logged with `what` and ends here.
  // Used around every handler, callback and action run from the event
  // loop, which an exception must not unwind into.
  template <typename F>
  static void guard(std::string_view what, F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      write(std::string(what) + " threw: " + e.what());
    } catch (...) {
      write(std::string(what) + " threw an unknown exception");
    }
  }
};

}  // namespace tarnwick::bridge
