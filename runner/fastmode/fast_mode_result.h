#pragma once

// What fast mode answers: the result of switching it on or off, and the
// snapshot of the status tick. The "bridge/vpn" channel sends both to the
// application as JSON.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::runner {

struct FastModeResult {
  bool ok = false;
  std::string code;    // "ok", "already_on", "not_on" or a failure code
  std::string detail;  // key=value items separated by single spaces
  std::int32_t port = 0;

  bool operator==(const FastModeResult&) const = default;
};

struct FastModeSnapshot {
  bool running = false;
  std::int32_t port = 0;  // 0 when not running
  bool proxyIsOurs = false;
  std::string exitKind;  // "", "killed", "crashed" or "asked"

  bool operator==(const FastModeSnapshot&) const = default;
};

// Why the core is gone, as kept by the controller.
enum class ExitKind : int { kNone = 0, kKilled = 1, kCrashed = 2, kAsked = 3 };
// "killed", "crashed", "asked"; empty for none and any other value.
std::string_view ExitKindText(int kind);

// Fast mode's own detail item: "step=<step> op=<op> err=<err>".
std::string StepItem(std::string_view step, std::string_view op, std::uint32_t err);

}  // namespace tarnwick::runner
