#pragma once

// What the runner hands the proxy core: its command line, its environment
// and the name of its stop event; and how the runner reads the core's end
// afterwards (failure lines in its output, the kind of exit).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::runner {

struct CoreLaunchInput {
  std::string exeDir;         // folder of the core (the runner's own folder)
  std::string exeName;        // empty: the built-in core name
  std::string configPath;     // the rewritten configuration
  std::int32_t port = 0;      // the listening port
  std::string stopEventName;  // empty: no stop event
};

struct CoreLaunchPlan {
  bool ok = false;
  std::string error;  // failure code
  std::string exePath;
  std::string workDir;
  std::vector<std::string> args;      // after the executable
  std::string commandLine;            // the whole command line as one text
  std::vector<std::string> extraEnv;  // "NAME=value" entries added for the core
  std::string stopEventName;          // the normalised name, or empty
};

// Fails with "launch_no_exe_dir", "launch_bad_exe_name", "launch_no_config",
// "launch_bad_port" or a stop-name code of ValidateStopEventName.
CoreLaunchPlan BuildCoreLaunch(const CoreLaunchInput& input);

// Quotes one argument by the usual Windows rules, so the command line reads
// back as the same arguments.
std::string QuoteCommandArg(std::string_view arg);
std::string JoinCommandLine(std::string_view exePath, const std::vector<std::string>& args);

// The brand id's stop event base name ("<id>-fast-core-stop"), empty when
// the id is not valid.
std::string StopEventBaseName(std::string_view brandId);

// Checks and normalises a stop event name into the global namespace
// ("Global\<name>"). On failure `error` (when given) gets "stop_name_empty",
// "stop_name_local_ns", "stop_name_only_prefix", "stop_name_extra_backslash",
// "stop_name_control_char" or "stop_name_too_long".
bool ValidateStopEventName(std::string_view name, std::string* normalised, std::string* error);
inline constexpr std::size_t kStopEventNameLimit = 200;

// The runner's environment without the variables reserved for the core's own
// settings (names beginning "TORU_" or "KAVO_", any case), then `extra`.
std::vector<std::string> InheritEnvironmentWithout(const std::vector<std::string>& extra);
// The same over a given environment (one "NAME=value" entry each).
std::vector<std::string> FilterCoreEnvironment(const std::vector<std::string>& environment,
                                               const std::vector<std::string>& extra);

// True when `tail` holds one of the core's failure lines: a failure prefix at
// the very start or right after a line feed, carriage return or space.
bool TailHasFailureLine(std::string_view tail);

enum class CoreExit : int { kNone = 0, kKilled = 1, kCrashed = 2 };
// Why a core that nobody asked to stop is gone: exit code 1 (or the Windows
// debugger's termination code) means it was ended from outside, unless it
// printed a failure line first; any other code is a crash.
CoreExit CoreExitKind(bool codeKnown, std::uint32_t exitCode, std::string_view tail);

}  // namespace tarnwick::runner
