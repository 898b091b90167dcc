/*
 * Builds the method table at compile time and looks rows up in it. Pipe and Local make a basic
 * row, and the other helpers take a row by value and return a changed copy, which is why they can
 * be nested inside the table. The table and the list of shape names are constant, so lookups need
 * no locking.
 */
#include "runner/vpn_channel/method_table.h"

#include <array>

namespace tarnwick::runner {
namespace {

using R = MethodRoute;
using S = ReplyShape;

// "start" alone gets 160 seconds; the other pipe rows get 8.
constexpr int32_t kStartBudgetMs = 160000;
constexpr int32_t kCallBudgetMs = 8000;

constexpr MethodSpec Pipe(std::string_view name, int32_t budgetMs, int32_t lane, S shape) {
  MethodSpec spec;
  spec.name = name;
  spec.route = R::kPipe;
  spec.verb = name;  // every pipe method is sent under its own name
  spec.budgetMs = budgetMs;
  spec.lane = lane;
  spec.shape = shape;
  return spec;
}

// verb stays empty and budgetMs 0, since nothing is sent to the helper.
constexpr MethodSpec Local(std::string_view name, int32_t lane, S shape) {
  MethodSpec spec;
  spec.name = name;
  spec.route = R::kLocal;
  spec.lane = lane;
  spec.shape = shape;
  return spec;
}

constexpr MethodSpec WithConfig(MethodSpec spec) {
  spec.needsConfig = true;
  return spec;
}

constexpr MethodSpec WithArg(MethodSpec spec, std::string_view key, bool lower) {
  spec.argKey = key;
  spec.lowerArg = lower;
  return spec;
}

constexpr MethodSpec Coalesced(MethodSpec spec) {
  spec.coalesce = true;
  return spec;
}

// The only row on kLongLane, so its long budget is not spent on the lane of "stop" or of the short
// calls.
constexpr MethodSpec StartRow() {
  MethodSpec spec = WithConfig(Pipe("start", kStartBudgetMs, kLongLane, S::kStart));
  spec.isStart = true;
  return spec;
}

// Changes the route alone; lane, shape and needsConfig stay as the inner calls set them.
constexpr MethodSpec Placeholder(MethodSpec spec) {
  spec.route = R::kLocalPlaceholder;
  return spec;
}

// The size is spelled out: a 22nd row does not compile until it is raised, while a size larger
// than the list would add rows with an empty name.
constexpr std::array<MethodSpec, 21> kTable = {
    StartRow(),
    Pipe("stop", kCallBudgetMs, kStopLane, S::kStop),
    Coalesced(Pipe("status", kCallBudgetMs, kShortLane, S::kStatus)),
    WithArg(Pipe("switchNode", kCallBudgetMs, kShortLane, S::kSwitchNode), "tag", false),
    WithArg(Pipe("setMode", kCallBudgetMs, kShortLane, S::kFireAndForget), "mode", true),
    Coalesced(Pipe("stats", kCallBudgetMs, kShortLane, S::kStats)),
    Coalesced(Pipe("delays", kCallBudgetMs, kShortLane, S::kDelays)),
    Pipe("urltest", kCallBudgetMs, kShortLane, S::kFireAndForget),
    Placeholder(WithConfig(Local("urltestConfig", kUrlTestLane, S::kUrlTest))),
    Local("rulesetDir", kFileLane, S::kRuleSetDir),
    Local("writeRuleSet", kFileLane, S::kWriteRuleSet),
    Local("neLog", kFileLane, S::kKernelLog),
    Local("stopMonitors", kInlineLane, S::kNoop),
    Local("appVersion", kInlineLane, S::kAppVersion),
    WithConfig(Local("fastModeEnable", kFastModeLane, S::kFastModeEnable)),
    Local("fastModeDisable", kFastModeLane, S::kFastModeDisable),
    Local("fastModeStatus", kInlineLane, S::kFastModeStatus),
    Local("autoStartGet", kFileLane, S::kAutoStartGet),
    Local("autoStartSet", kFileLane, S::kAutoStartSet),
    Local("detectNetworkConflicts", kFileLane, S::kNetConflicts),
    Local("lastExit", kInlineLane, S::kLastExit),
};

// Indexed by enumerator value, so the order must match ReplyShape: kFireAndForget is 6 and its
// name stands at index 6.
constexpr std::array<std::string_view, 20> kShapeNames = {
    "kStart",          "kStop",          "kStatus",       "kStats",          "kDelays",
    "kSwitchNode",     "kFireAndForget", "kAppVersion",   "kNoop",           "kRuleSetDir",
    "kWriteRuleSet",   "kKernelLog",     "kUrlTest",      "kFastModeEnable", "kFastModeDisable",
    "kFastModeStatus", "kAutoStartGet",  "kAutoStartSet", "kNetConflicts",   "kLastExit",
};

}  // namespace

std::string_view ReplyShapeName(ReplyShape shape) {
  // A negative value turns into a huge index here, so one comparison covers both ends of the
  // range.
  const auto index = static_cast<std::size_t>(shape);
  return index < kShapeNames.size() ? kShapeNames[index] : std::string_view("?");
}

bool IsPipeShape(ReplyShape shape) {
  // Holds only while kFireAndForget is the last pipe shape; a new pipe shape has to be declared
  // before it.
  return static_cast<int32_t>(shape) <= static_cast<int32_t>(ReplyShape::kFireAndForget);
}

std::span<const MethodSpec> MethodTable() { return kTable; }

// The pointer leads into the static table and stays valid for the life of the program.
const MethodSpec* FindMethodSpec(std::string_view name) {
  for (const MethodSpec& spec : kTable) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

}  // namespace tarnwick::runner
