#pragma once

// Names of fast mode's pieces: the core executable, its files, its stop
// event and the environment it is given.

#include <string_view>

namespace tarnwick::runner {

// The proxy core's executable, found beside the runner's own.
inline constexpr std::string_view kCoreExeName = "kavo-core";
// Moves the folder the core is looked up in (demo runs and tests).
inline constexpr const char* kCoreDirEnv = "TARNWICK_CORE_DIR";
// Replaces fast mode's built-in local ports with a comma-separated list of
// its own, so whole runners of two test suites never meet on one port.
inline constexpr const char* kFastModePortsEnv = "TARNWICK_FAST_MODE_PORTS";
// Replaces the brand id the stop event is named after, so the cores of two
// test suites' whole runners never answer each other's stop.
inline constexpr const char* kStopEventBrandEnv = "TARNWICK_FAST_MODE_STOP_BRAND";

// Fast mode's folder in the product folder, and its files.
inline constexpr std::string_view kFastModeDirName = "fastmode";
inline constexpr std::string_view kCoreConfigFileName = "config.json";
inline constexpr std::string_view kFastCoreLogFileName = "core.log";
inline constexpr std::string_view kCoreOldLogFileName = "core.old.log";

// The stop event: its name is the brand id and this suffix.
inline constexpr std::string_view kStopEventSuffix = "-fast-core-stop";
inline constexpr std::string_view kStopEventGlobalPrefix = "Global\\";
inline constexpr std::string_view kStopEventLocalPrefix = "Local\\";
// The core finds the event's name here, and on its command line.
inline constexpr std::string_view kStopEventEnv = "TORU_STOP_EVENT";

// Variables of these prefixes (any case) are never passed on to the core.
inline constexpr std::string_view kCoreEnvPrefixes[] = {"TORU_", "KAVO_"};

}  // namespace tarnwick::runner
