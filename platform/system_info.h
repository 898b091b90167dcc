#pragma once

// Facts about the running process and a clock for measuring durations.

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::platform {

// Milliseconds of a monotonic clock; only differences mean anything.
std::int64_t SteadyMs();
// Milliseconds since the machine started, time spent suspended included, so
// an age measured on it does not stand still while the machine sleeps.
std::int64_t BootTimeMs();

// True when the process runs with administrator rights (effective uid 0).
bool IsProcessElevated();

// The name of the user the process runs as (its real uid), at most 256
// UTF-16 units; empty when it cannot be found or is longer than that.
std::string CurrentUserName();

// The full path of the running executable; empty when it cannot be found.
std::string ExecutablePath();

// The process's environment, one "NAME=value" entry each, in its order.
std::vector<std::string> ProcessEnvironment();

}  // namespace tarnwick::platform
