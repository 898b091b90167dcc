#include "runner/helper/call_watchdog.h"

#include <algorithm>
#include <chrono>

#include "platform/fatal_signal.h"

namespace tarnwick::runner {

CallWatchdog::CallWatchdog(CancelToken* token, int budgetMs) : token_(token) {
  thread_ = platform::StartThread([this, budgetMs] { loop(budgetMs); });
}

CallWatchdog::~CallWatchdog() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void CallWatchdog::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  wake_.notify_all();
}

void CallWatchdog::loop(int budgetMs) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::unique_lock lock(mutex_);
  while (!stopped_) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    const long long remaining = budgetMs - spent;
    if (remaining > 0) {
      const auto wait = std::chrono::milliseconds(std::min<long long>(remaining, kTickMs));
      if (wake_.wait_for(lock, wait, [this] { return stopped_; })) return;
      lock.unlock();
      if (token_ != nullptr && token_->isCanceled()) token_->rerunOnCancel();
      lock.lock();
      continue;
    }
    lock.unlock();
    const bool firedBefore = fired_.exchange(true);
    if (token_ != nullptr) {
      if (!firedBefore) {
        token_->cancel(kDeadline);
      } else {
        token_->rerunOnCancel();
      }
    }
    lock.lock();
    if (wake_.wait_for(lock, std::chrono::milliseconds(kTickMs), [this] { return stopped_; })) {
      return;
    }
  }
}

}  // namespace tarnwick::runner
