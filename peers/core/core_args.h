#pragma once

// The stand-in core's command line. Fast mode starts it as
//
//   kavo-core -c CONFIG [-stop-event NAME]
//
// Other modes of the real core (the latency test) are refused for now.

#include <string>
#include <vector>

namespace tarnwick::peers {

struct CoreArgs {
  enum class Mode { kFast, kUnsupported };
  Mode mode = Mode::kUnsupported;
  std::string configPath;
  std::string stopEventName;  // from "-stop-event", else TORU_STOP_EVENT; may be empty
  std::string problem;        // why the line was not understood

  static CoreArgs Parse(const std::vector<std::string>& args);
};

}  // namespace tarnwick::peers
