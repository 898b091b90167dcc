// A Scheduler on virtual time, for tests.
//
// Construction installs it as the process-wide scheduler() and destruction
// puts back the previous one, so a fixture only needs a member:
//
//   VirtualScheduler clock;                 // steady and boot 1'000'000 ms, wall 2025-06-15T12:00:00Z
//   controller.dropConnection();
//   clock.advance(5s);                      // the first reconnect attempt runs
//   EXPECT_EQ(clock.nextDue(), 15s);
//
// Time moves only when the test says so:
//
// - advance(d): moves the clocks forward by d. Every timer that falls due
//   within the window fires at its own due time, in due order (ties in the
//   order they were scheduled); the clocks read that due time while its
//   callback runs. A periodic timer fires once for every interval in the
//   window. Between firings the Qt event loop runs until it is idle, so
//   resumed coroutines and queued calls proceed, and timers they start fire
//   too when they fall due inside the window. At the end the clocks read
//   exactly start + d.
// - jump(d): moves the clocks to start + d at once, as after a suspended
//   machine or a stalled event loop. Then every overdue timer fires exactly
//   once, late, with the clocks at the new time, in the order of its original
//   due time; a periodic timer's next run is one interval after the new time
//   (as a Qt timer reschedules after a stall). Missed repeats are not made up.
//   Timers that those callbacks start fire as in advance() when they fall
//   due at the new time (a zero delay does).
// - suspend(d): the machine sleeps for d. The boot clock and the wall clock
//   move forward by d; the steady clock stands still and no timer fires, as
//   a monotonic clock and the timers built on it stop while suspended.
// - setWall(t): sets the wall clock only; the steady clock and the timers are
//   untouched. advance and jump move the wall clock along from there.
// - settle(): runs the event loop until it is idle, without moving time.
//
// Because time never moves by itself, QCoro::waitFor on a step that sleeps
// hangs; use runUntilDone() for those.

#pragma once

#include <QDateTime>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/async/current_scheduler.h"
#include "testing/run_task.h"

namespace tarnwick::app {

class VirtualScheduler final : public Scheduler {
 public:
  static constexpr qint64 kStartSteadyMs = 1'000'000;
  static constexpr qint64 kStartWallMs = 1'749'988'800'000;  // 2025-06-15T12:00:00Z

  VirtualScheduler();
  ~VirtualScheduler() override;
  VirtualScheduler(const VirtualScheduler&) = delete;
  VirtualScheduler& operator=(const VirtualScheduler&) = delete;

  qint64 wallMs() const override { return wallMs_; }
  qint64 steadyMs() const override { return steadyMs_; }
  qint64 bootMs() const override { return bootMs_; }

  void advance(std::chrono::milliseconds d);
  void jump(std::chrono::milliseconds d);
  void suspend(std::chrono::milliseconds d);
  void setWall(const QDateTime& t);
  void setWall(qint64 msSinceEpoch);
  void settle();

  // Active timers, and how long until the next one fires (nullopt: none).
  int activeTimers() const;
  std::optional<std::chrono::milliseconds> nextDue() const;

  // Drives virtual time from timer to timer until `task` has finished, and
  // returns its value (or rethrows its exception). Throws std::runtime_error
  // when it has not finished within `limit` of virtual time.
  template <typename T>
  T runUntilDone(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::hours(24));

 private:
  class Timer;

  std::shared_ptr<detail::TimerState> startTimer(std::chrono::milliseconds delay, bool periodic,
                                                 std::function<void()> callback) override;
  // Fires the earliest active timer due at or before `until`; false when none is.
  bool fireNext(qint64 until);
  std::shared_ptr<Timer> earliest() const;
  void moveTo(qint64 steady);
  bool stepUntilDone(const bool& finished, qint64 deadline);

  qint64 steadyMs_ = kStartSteadyMs;
  qint64 bootMs_ = kStartSteadyMs;
  qint64 wallMs_ = kStartWallMs;
  quint64 nextSeq_ = 0;
  mutable std::vector<std::weak_ptr<Timer>> timers_;
  ScopedScheduler install_;
};

template <typename T>
T VirtualScheduler::runUntilDone(QCoro::Task<T> task, std::chrono::milliseconds limit) {
  auto record = std::make_shared<tarnwick::testing::TaskRecord<T>>();
  tarnwick::testing::TaskRecord<T>::start(std::move(task), record);
  if (!stepUntilDone(record->finished, steadyMs_ + limit.count())) {
    throw std::runtime_error("VirtualScheduler::runUntilDone: the task did not finish in time");
  }
  return record->take();
}

}  // namespace tarnwick::app
