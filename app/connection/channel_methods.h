/*
 * Gives each name passed over the two channels one constant, grouped by channel in its own
 * namespace. The constant's name is free to change, but its text must stay equal to the runner's,
 * letter for letter. They are plain C strings, so comparing two with == compares pointers; turn
 * one side into a string type first.
 */
#pragma once

// The method names and argument keys of the application's side of
// "bridge/vpn" and "bridge/tray". The runner answers (and sends) exactly
// these names; its own table lives with the runner.

namespace tarnwick::app::vpn_method {

inline constexpr const char* kStart = "start";
inline constexpr const char* kStop = "stop";
inline constexpr const char* kStatus = "status";
inline constexpr const char* kSwitchNode = "switchNode";
inline constexpr const char* kSetMode = "setMode";
inline constexpr const char* kStats = "stats";
inline constexpr const char* kStopMonitors = "stopMonitors";
inline constexpr const char* kLastError = "lastError";
inline constexpr const char* kLastExit = "lastExit";
inline constexpr const char* kFastModeEnable = "fastModeEnable";
inline constexpr const char* kFastModeDisable = "fastModeDisable";
inline constexpr const char* kFastModeStatus = "fastModeStatus";
inline constexpr const char* kDetectNetworkConflicts = "detectNetworkConflicts";
// The text spells "urltest" in lower case here and in the next name, but "UrlTest" in
// setUrlTestTargets and setUrlTestMode; the difference must be kept.
inline constexpr const char* kUrlTestReasons = "urltestConfigReasons";
inline constexpr const char* kUrlTestOneCancel = "urltestOneCancel";
inline constexpr const char* kRulesetDir = "rulesetDir";
inline constexpr const char* kWriteRuleSet = "writeRuleSet";
inline constexpr const char* kSetClockOffsetMs = "setClockOffsetMs";
inline constexpr const char* kSetUrlTestTargets = "setUrlTestTargets";
inline constexpr const char* kSetUrlTestMode = "setUrlTestMode";
inline constexpr const char* kAutoStartGet = "autoStartGet";
inline constexpr const char* kAutoStartSet = "autoStartSet";
// The text differs from the constant's name, so search for "neLog" to find the other end.
inline constexpr const char* kKernelLog = "neLog";
inline constexpr const char* kCrashLog = "readCrashLog";
inline constexpr const char* kAppVersion = "appVersion";

// Argument keys.
inline constexpr const char* kConfigArg = "config";
// Argument keys share the namespace with the methods; the Arg ending keeps the two kinds apart.
inline constexpr const char* kAutoArg = "auto";
inline constexpr const char* kNoInstallArg = "noInstall";
inline constexpr const char* kTagArg = "tag";
inline constexpr const char* kModeArg = "mode";
inline constexpr const char* kNameArg = "name";
inline constexpr const char* kBytesArg = "bytes";
inline constexpr const char* kMsArg = "ms";
inline constexpr const char* kTargetsArg = "targets";
inline constexpr const char* kOnArg = "on";

}  // namespace tarnwick::app::vpn_method

namespace tarnwick::app::tray_method {

// Application to runner.
inline constexpr const char* kAlive = "alive";
// These texts carry no prefix, while the names sent by the runner below begin with "tray".
inline constexpr const char* kLabels = "labels";
inline constexpr const char* kModel = "model";

// Runner to application.
inline constexpr const char* kTrayConnect = "trayConnect";
inline constexpr const char* kTrayDisconnect = "trayDisconnect";
inline constexpr const char* kTrayPickWay = "trayPickWay";
inline constexpr const char* kTrayPickNode = "trayPickNode";

}  // namespace tarnwick::app::tray_method
