// The fixed method table of "bridge/vpn": for each of its 21 methods, who
// answers (the helper service or a service of the runner), on which work
// lane, which arguments are read and how the answer is shaped. A new method
// needs a new row.

#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwick::runner {

enum class MethodRoute : int32_t {
  kPipe = 0,              // the helper service answers through HelperTransport
  kLocal = 1,             // a service of the runner answers
  kLocalPlaceholder = 2,  // a local method whose service does not exist yet
};

// How a job's result becomes a CallOutcome. 0 to 6 belong to pipe routes,
// 7 to 19 to local ones.
enum class ReplyShape : int32_t {
  kStart,
  kStop,
  kStatus,
  kStats,
  kDelays,
  kSwitchNode,
  kFireAndForget,
  kAppVersion,
  kNoop,
  kRuleSetDir,
  kWriteRuleSet,
  kKernelLog,
  kUrlTest,
  kFastModeEnable,
  kFastModeDisable,
  kFastModeStatus,
  kAutoStartGet,
  kAutoStartSet,
  kNetConflicts,
  kLastExit,
};

// The enumerator's name ("kStart" ...), for log lines.
std::string_view ReplyShapeName(ReplyShape shape);

// True for the shapes of pipe routes.
bool IsPipeShape(ReplyShape shape);

// Lane numbers of the table; any number outside 1 to 6 runs inline.
inline constexpr int32_t kInlineLane = 0;
inline constexpr int32_t kLongLane = 1;
inline constexpr int32_t kStopLane = 2;
inline constexpr int32_t kShortLane = 3;
inline constexpr int32_t kFileLane = 4;
inline constexpr int32_t kUrlTestLane = 5;
inline constexpr int32_t kFastModeLane = 6;
inline constexpr int32_t kLaneCount = 6;

struct MethodSpec {
  std::string_view name;  // matched byte for byte
  MethodRoute route = MethodRoute::kLocal;
  std::string_view verb;  // wire verb; empty for local routes
  int32_t budgetMs = 0;   // handed to HelperTransport::call; 0 for local routes
  bool needsConfig = false;
  std::string_view argKey;  // the one text argument forwarded to the helper
  bool coalesce = false;    // identical calls in flight share one job
  bool isStart = false;     // a refused configuration is a channel error
  int32_t lane = kInlineLane;
  ReplyShape shape = ReplyShape::kNoop;
  bool lowerArg = false;  // the argument goes through NormalizeModeArgument
};

// The 21 rows, in table order. Immutable.
std::span<const MethodSpec> MethodTable();

// The row named exactly `name`, or nullptr.
const MethodSpec* FindMethodSpec(std::string_view name);

}  // namespace tarnwick::runner
