#pragma once

// The bytes the stand-in core has relayed since it started, as its local
// controller reports them on "/traffic".

#include <atomic>
#include <cstdint>

namespace tarnwick::peers {

struct CoreTraffic {
  std::atomic<std::uint64_t> up{0};    // from the clients towards their targets
  std::atomic<std::uint64_t> down{0};  // from the targets back to the clients
};

// The process's counters.
inline CoreTraffic& ProcessTraffic() {
  static CoreTraffic traffic;
  return traffic;
}

}  // namespace tarnwick::peers
