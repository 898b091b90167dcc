/*
 * Answers service queries from one stored status. The setters build a complete status and replace
 * the old one through set(), so no field lingers from an earlier state. The mutex guards the
 * status, the delay and the recorded names, while the query count is atomic.
 */
#include "peers/helper/fake_service_query.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/win_error.h"

namespace tarnwick::peers {

FakeServiceQuery::FakeServiceQuery() { setRunning(static_cast<std::uint32_t>(::getpid())); }

platform::ServiceStatus FakeServiceQuery::query(const std::string& serviceName) {
  int delayMs;
  platform::ServiceStatus status;
  {
    // Everything is copied under the lock and the sleep comes after it, so a slow query blocks
    // neither setters nor other queries. It answers with the status from its start, even if that
    // changes meanwhile.
    std::lock_guard lock(mutex_);
    names_.push_back(serviceName);
    delayMs = delayMs_;
    status = status_;
  }
  ++queries_;
  if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  return status;
}

void FakeServiceQuery::set(const platform::ServiceStatus& status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

void FakeServiceQuery::setRunning(std::uint32_t processId) {
  set({true, true, 0, true, platform::kServiceRunning, processId});
}

void FakeServiceQuery::setState(std::uint32_t state) { set({true, true, 0, true, state, 0}); }

void FakeServiceQuery::setMissing() {
  set({true, false, platform::kErrorServiceDoesNotExist, false, 0, 0});
}

void FakeServiceQuery::setUnreadable(std::uint32_t openError) {
  set({true, false, openError, false, 0, 0});
}

void FakeServiceQuery::setManagerUnreachable() { set({}); }

void FakeServiceQuery::setDelayMs(int delayMs) {
  std::lock_guard lock(mutex_);
  delayMs_ = delayMs;
}

std::vector<std::string> FakeServiceQuery::names() const {
  std::lock_guard lock(mutex_);
  return names_;
}

}  // namespace tarnwick::peers
