// The service manager's view of the helper stand-in: by default the helper
// service is running and its process is this one (the stand-in's server).

#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/service_query.h"

namespace tarnwick::peers {

class FakeServiceQuery : public platform::ServiceQuery {
 public:
  FakeServiceQuery();

  platform::ServiceStatus query(const std::string& serviceName) override;

  void set(const platform::ServiceStatus& status);
  void setRunning(std::uint32_t processId);     // installed, running, that main process
  void setState(std::uint32_t state);           // installed, in that state, no process
  void setMissing();                            // certainly not installed
  void setUnreadable(std::uint32_t openError);  // the service cannot be opened
  void setManagerUnreachable();
  // Each query takes this long (an identity check slower than its budget).
  void setDelayMs(int delayMs);

  int queries() const { return queries_.load(); }
  std::vector<std::string> names() const;

 private:
  mutable std::mutex mutex_;
  platform::ServiceStatus status_;
  int delayMs_ = 0;
  std::vector<std::string> names_;
  std::atomic<int> queries_{0};
};

}  // namespace tarnwick::peers
