#pragma once

// What the system's service manager says about one service: whether it
// exists, its state and its main process. Errors are in the vocabulary of
// win_error.h; states are the service manager's numbers 1..7 (stopped,
// start pending, stop pending, running, continue pending, pause pending,
// paused).

#include <cstdint>
#include <memory>
#include <string>

namespace tarnwick::platform {

inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;
inline constexpr std::uint32_t kServicePaused = 7;

struct ServiceStatus {
  bool managerReached = false;  // the service manager could be asked at all
  bool serviceFound = false;    // the service could be opened
  std::uint32_t openError = 0;  // why not; kErrorServiceDoesNotExist: it certainly does not exist
  bool statusKnown = false;     // its state and process were read
  std::uint32_t currentState = 0;
  std::uint32_t processId = 0;  // its main process, 0 while it is not running
};

class ServiceQuery {
 public:
  virtual ~ServiceQuery() = default;
  // May block for a short while; callable from any thread.
  virtual ServiceStatus query(const std::string& serviceName) = 0;
};

// The system's service manager.
std::shared_ptr<ServiceQuery> SystemServiceQuery();

}  // namespace tarnwick::platform
