// The watchdog of one round trip: cancels the call's token when its budget
// runs out, and from then on (or whenever someone else has cancelled the
// token) re-issues the I/O abort every tick until stopped. All watchdogs
// share one long-lived timer thread, so a call starts no thread of its own.

#pragma once

#include <atomic>
#include <chrono>

#include "runner/helper/cancel_token.h"

namespace tarnwick::runner {

class CallWatchdog {
 public:
  static constexpr int kTickMs = 250;

  // `token` may be null: then only the fired flag is set at expiry.
  CallWatchdog(CancelToken* token, int budgetMs);
  ~CallWatchdog();
  CallWatchdog(const CallWatchdog&) = delete;
  CallWatchdog& operator=(const CallWatchdog&) = delete;

  // After it returns the timer thread no longer touches the token.
  void stop();
  // True once the budget ran out.
  bool fired() const { return fired_.load(); }

 private:
  friend class WatchdogTimer;
  using Clock = std::chrono::steady_clock;

  // Runs on the timer thread, under its lock, when `next_` has come.
  void tick(Clock::time_point now);

  CancelToken* const token_;
  const Clock::time_point deadline_;
  Clock::time_point next_;
  bool armed_ = false;  // under the timer's lock
  std::atomic<bool> fired_{false};
};

}  // namespace tarnwick::runner
