#pragma once

// Outcome of a platform operation that can fail part-way: which step failed
// and the Windows error number it failed with, ready for an
// "op=<op> err=<err>" detail item.

#include <cstdint>
#include <string>

namespace tarnwick::platform {

struct OpResult {
  bool ok = true;
  std::string op;         // the failing step; empty when ok
  std::uint32_t err = 0;  // Windows error number of that step; 0 when ok or unknown

  static OpResult Success() { return {}; }
  static OpResult Failure(std::string failedOp, std::uint32_t error) {
    return {false, std::move(failedOp), error};
  }
};

}  // namespace tarnwick::platform
