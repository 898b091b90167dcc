#pragma once

// The stand-in core in fast mode: reads the configuration's "listen"
// address, serves SOCKS5 and HTTP proxying there (proxy_port.h), ends when
// the stop event is set, and plays the start-up failures the runner must
// tell apart (see core_knobs.h).

#include <string>
#include <vector>

#include "peers/core/core_args.h"
#include "peers/core/core_knobs.h"

namespace tarnwick::peers {

// Runs until the stop event or a fault ends the process; gives the exit code
// of a start-up failure.
int RunFastCore(const CoreArgs& args, const CoreKnobs& knobs, const std::vector<std::string>& argv);

}  // namespace tarnwick::peers
