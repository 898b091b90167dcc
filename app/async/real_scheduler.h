// The scheduler of the running program: Qt timers and the system clocks.

#pragma once

#include <QElapsedTimer>

#include "app/async/scheduler.h"

namespace tarnwick::app {

class RealScheduler final : public Scheduler {
 public:
  qint64 wallMs() const override;
  qint64 steadyMs() const override;
  qint64 bootMs() const override;

 protected:
  std::shared_ptr<detail::TimerState> startTimer(std::chrono::milliseconds delay, bool periodic,
                                                 std::function<void()> callback) override;
};

}  // namespace tarnwick::app
