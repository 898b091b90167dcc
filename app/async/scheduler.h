// The one source of time and timers for the application module.
//
// Every delay, timer, time limit and clock reading in `app` goes through the
// process-wide `scheduler()` (current_scheduler.h), so tests can swap in a virtual clock
// (testing/virtual_scheduler.h) and run a 45 s back-off in microseconds.
// Nothing in `app` starts a QTimer or a QCoro sleep of its own.
//
//   using namespace std::chrono_literals;
//   tick_ = scheduler().periodic(1s, [this] { spawn(tick(), "tick"); });
//   co_await scheduler().sleep(5s);
//   const qint64 started = scheduler().steadyMs();
//
// Durations are std::chrono::milliseconds (pass 5s, 800ms, ...); clock
// readings are plain milliseconds as qint64.
//
// Everything runs on the Qt main thread; nothing here blocks or locks.

#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <memory>

namespace tarnwick::app {

namespace detail {

// Shared state of one timer, owned by its TimerHandle. Scheduler
// implementations derive from it to attach their clock.
class TimerState : public std::enable_shared_from_this<TimerState> {
 public:
  TimerState(std::function<void()> callback, bool periodic);
  virtual ~TimerState();
  TimerState(const TimerState&) = delete;
  TimerState& operator=(const TimerState&) = delete;

  // Idempotent. After it returns the callback never runs again, and the
  // callback's captures are released unless the callback is running now.
  void cancel();
  bool active() const { return active_; }
  bool periodic() const { return periodic_; }

  // Called by the implementation when the timer is due. A single-shot timer
  // is inactive before its callback runs, so the callback may clear or
  // replace its own handle. What the callback throws is reported through the
  // async error sink (spawn.h) instead of unwinding into the event loop.
  void fire();

 protected:
  // Lets the implementation release its clock resources; called at most once.
  virtual void stop() = 0;

 private:
  std::shared_ptr<std::function<void()>> callback_;
  bool active_ = true;
  bool periodic_;
};

}  // namespace detail

// Owns one pending timer: destroying the handle or calling cancel() stops it.
// Move-only; a default-constructed handle holds no timer.
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<detail::TimerState> state);
  ~TimerHandle();
  TimerHandle(TimerHandle&& other) noexcept = default;
  TimerHandle& operator=(TimerHandle&& other) noexcept;
  TimerHandle(const TimerHandle&) = delete;
  TimerHandle& operator=(const TimerHandle&) = delete;

  void cancel();
  // True while the timer may still fire: a single-shot timer that has not
  // fired yet, or a periodic timer that has not been cancelled.
  bool isActive() const;

 private:
  std::shared_ptr<detail::TimerState> state_;
};

class Scheduler {
 public:
  virtual ~Scheduler();

  // Wall clock: milliseconds since the Unix epoch. May jump (user changes the
  // clock, NTP); use it for dates and stamps, never to measure intervals.
  virtual qint64 wallMs() const = 0;
  // The wall clock as a local-time QDateTime.
  QDateTime wallNow() const;
  // Monotonic clock in milliseconds from an arbitrary positive origin; use it
  // for "how long since".
  virtual qint64 steadyMs() const = 0;
  // Milliseconds since the machine started, counting time spent suspended,
  // so an interval measured on it shows a sleep the steady clock skips.
  virtual qint64 bootMs() const = 0;

  // Runs `callback` once after `delay` (negative counts as zero); never
  // inline, always from the event loop.
  [[nodiscard]] TimerHandle singleShot(std::chrono::milliseconds delay,
                                       std::function<void()> callback);
  // Runs `callback` every `interval` (at least 1 ms) until cancelled; the
  // first run is one interval from now.
  [[nodiscard]] TimerHandle periodic(std::chrono::milliseconds interval,
                                     std::function<void()> callback);

  // Resumes the awaiting coroutine after `delay`, from the event loop.
  QCoro::Task<> sleep(std::chrono::milliseconds delay);

 protected:
  virtual std::shared_ptr<detail::TimerState> startTimer(std::chrono::milliseconds delay,
                                                         bool periodic,
                                                         std::function<void()> callback) = 0;
};

}  // namespace tarnwick::app
