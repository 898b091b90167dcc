#include "runner/helper/call_watchdog.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fatal_signal.h"

namespace tarnwick::runner {

// The one thread behind every watchdog. It lives as long as the process: it
// is started at the first call and never stopped, so nothing waits for it
// at exit.
class WatchdogTimer {
 public:
  static WatchdogTimer& instance() {
    static WatchdogTimer* const timer = new WatchdogTimer;
    return *timer;
  }

  void arm(CallWatchdog* watchdog) {
    bool sooner;
    {
      std::lock_guard lock(mutex_);
      watchdog->armed_ = true;
      armed_.push_back(watchdog);
      sooner = watchdog->next_ < sleepsUntil_;
    }
    // A thread already due to wake before this watchdog's first tick picks
    // it up then; waking it for nothing on every call would make each round
    // trip wait for a second thread on a busy machine.
    if (sooner) wake_.notify_one();
  }

  // Once this returns no tick of `watchdog` runs or will run: ticks run
  // under the same lock.
  void disarm(CallWatchdog* watchdog) {
    std::lock_guard lock(mutex_);
    if (!watchdog->armed_) return;
    watchdog->armed_ = false;
    armed_.erase(std::find(armed_.begin(), armed_.end(), watchdog));
  }

 private:
  using Clock = std::chrono::steady_clock;

  WatchdogTimer() { platform::StartThread([this] { loop(); }).detach(); }

  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (armed_.empty()) {
        // A disarm does not wake the thread, so it may come here only when
        // a wait it set up for a watchdog long gone ends.
        sleepsUntil_ = Clock::time_point::max();
        wake_.wait(lock);
        continue;
      }
      const auto now = Clock::now();
      auto earliest = Clock::time_point::max();
      for (CallWatchdog* watchdog : armed_) {
        if (watchdog->next_ <= now) watchdog->tick(now);
        earliest = std::min(earliest, watchdog->next_);
      }
      sleepsUntil_ = earliest;
      wake_.wait_until(lock, earliest);
    }
  }

  std::mutex mutex_;
  // When the thread wakes next by itself; max while it waits for an arm.
  Clock::time_point sleepsUntil_ = Clock::time_point::max();
  std::condition_variable wake_;
  std::vector<CallWatchdog*> armed_;
};

CallWatchdog::CallWatchdog(CancelToken* token, int budgetMs)
    : token_(token),
      deadline_(Clock::now() + std::chrono::milliseconds(budgetMs)),
      next_(std::min(deadline_, Clock::now() + std::chrono::milliseconds(kTickMs))) {
  WatchdogTimer::instance().arm(this);
}

CallWatchdog::~CallWatchdog() { stop(); }

void CallWatchdog::stop() { WatchdogTimer::instance().disarm(this); }

void CallWatchdog::tick(Clock::time_point now) {
  const auto tickLength = std::chrono::milliseconds(kTickMs);
  if (now < deadline_) {
    // Someone else cancelled: keep aborting the I/O, which may have been
    // started after the first abort.
    if (token_ != nullptr && token_->isCanceled()) token_->rerunOnCancel();
    next_ = std::min(deadline_, now + tickLength);
    return;
  }
  const bool firedBefore = fired_.exchange(true);
  if (token_ != nullptr) {
    if (!firedBefore) {
      token_->cancel(kDeadline);
    } else {
      token_->rerunOnCancel();
    }
  }
  next_ = now + tickLength;
}

}  // namespace tarnwick::runner
