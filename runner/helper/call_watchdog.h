// The watchdog of one round trip: a thread that cancels the call's token
// when its budget runs out, and from then on (or whenever someone else has
// cancelled the token) re-issues the I/O abort every tick until stopped.

#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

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

  void stop();
  // True once the budget ran out.
  bool fired() const { return fired_.load(); }

 private:
  void loop(int budgetMs);

  CancelToken* const token_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

}  // namespace tarnwick::runner
