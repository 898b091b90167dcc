#pragma once

// The stand-in core's command line. Fast mode starts it as
//
//   kavo-core -c CONFIG [-stop-event NAME]
//
// and the application's latency test as
//
//   kavo-core -urltest -c CONFIG [-urltest-targets A,B] [-urltest-mode M]
//             [-clock-offset-ms N] [-urltest-only TAG]

#include <string>
#include <vector>

namespace tarnwick::peers {

struct CoreArgs {
  enum class Mode { kFast, kUrlTest, kUnsupported };
  Mode mode = Mode::kUnsupported;
  std::string configPath;
  std::string stopEventName;  // from "-stop-event", else TORU_STOP_EVENT; may be empty
  // The latency test's switches; recorded, only "-urltest-only" changes
  // what is measured.
  std::string urlTestTargets;
  std::string urlTestMode;
  std::string clockOffsetMs;
  std::string urlTestOnly;
  bool urlTestOnlyGiven = false;
  std::string problem;        // why the line was not understood

  static CoreArgs Parse(const std::vector<std::string>& args);
};

}  // namespace tarnwick::peers
