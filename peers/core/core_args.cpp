/*
 * Turns the argument list into a CoreArgs in one pass, then checks the combination and picks the
 * mode. The first refusal ends the parse with its reason in `problem` and the mode still
 * kUnsupported, so the mode must be looked at before the other fields. A repeated switch keeps its
 * last value.
 */
#include "peers/core/core_args.h"

#include <cstdlib>

namespace tarnwick::peers {

CoreArgs CoreArgs::Parse(const std::vector<std::string>& args) {
  CoreArgs parsed;
  bool urlTest = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A value switch in last place falls through to the unsupported branch. Whatever follows
    // counts as the value, so `-c -urltest` gives the path `-urltest`.
    const bool hasValue = i + 1 < args.size();
    if (arg == "-c" && hasValue) {
      parsed.configPath = args[++i];
    } else if (arg == "-stop-event" && hasValue) {
      parsed.stopEventName = args[++i];
    } else if (arg == "-urltest") {
      urlTest = true;
    } else if (arg == "-urltest-targets" && hasValue) {
      parsed.urlTestTargets = args[++i];
    } else if (arg == "-urltest-mode" && hasValue) {
      parsed.urlTestMode = args[++i];
    } else if (arg == "-clock-offset-ms" && hasValue) {
      parsed.clockOffsetMs = args[++i];
    } else if (arg == "-urltest-only" && hasValue) {
      parsed.urlTestOnly = args[++i];
      // Kept apart from the text because an empty tag still counts as given.
      parsed.urlTestOnlyGiven = true;
    } else {
      parsed.problem = "unsupported argument: " + arg;
      return parsed;
    }
  }
  if (parsed.configPath.empty()) {
    parsed.problem = "no configuration (-c)";
    return parsed;
  }
  if (urlTest) {
    parsed.mode = Mode::kUrlTest;
    return parsed;
  }
  const bool latencySwitch = !parsed.urlTestTargets.empty() || !parsed.urlTestMode.empty() ||
                             !parsed.clockOffsetMs.empty() || parsed.urlTestOnlyGiven;
  if (latencySwitch) {
    parsed.problem = "latency-test switches without -urltest";
    return parsed;
  }
  if (parsed.stopEventName.empty()) {
    const char* fromEnv = std::getenv("TORU_STOP_EVENT");
    if (fromEnv != nullptr) parsed.stopEventName = fromEnv;
  }
  parsed.mode = Mode::kFast;
  return parsed;
}

}  // namespace tarnwick::peers
