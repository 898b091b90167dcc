#include "peers/core/core_args.h"

#include <cstdlib>

namespace tarnwick::peers {

CoreArgs CoreArgs::Parse(const std::vector<std::string>& args) {
  CoreArgs parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "-c" && hasValue) {
      parsed.configPath = args[++i];
    } else if (arg == "-stop-event" && hasValue) {
      parsed.stopEventName = args[++i];
    } else {
      parsed.problem = "unsupported argument: " + arg;
      return parsed;
    }
  }
  if (parsed.configPath.empty()) {
    parsed.problem = "no configuration (-c)";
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
