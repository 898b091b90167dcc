#pragma once

// The runner's command line: the arguments as UTF-8, and the switches that
// decide how the process runs. Every switch matches a whole argument,
// case-sensitively.

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::runner {

// An argument as the runner reads it: empty when it is not valid UTF-8, so
// a mangled argument matches no switch.
std::string ArgToUtf8(const char* arg);

// The arguments after the program path, each through ArgToUtf8.
std::vector<std::string> ArgumentsFromArgv(int argc, const char* const* argv);

bool HasQuitForUpgradeSwitch(const std::vector<std::string>& args);
bool HasTraySwitch(const std::vector<std::string>& args);
// The application's arguments: all but every "--tray", in their order.
std::vector<std::string> StripTraySwitch(const std::vector<std::string>& args);

// The two short-lived client modes end the process before anything else
// runs; the restore wins over the quit request, which wins over the rest.
enum class RunMode : int { kApplication = 0, kRestoreSysproxy = 1, kQuitForUpgrade = 2 };
RunMode RunModeOf(const std::vector<std::string>& args);

}  // namespace tarnwick::runner
