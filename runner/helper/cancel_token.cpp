/*
 * Keeps reason, action and run count under one mutex, but copies the action out and calls it after
 * unlocking, so an action may call back into the token. Whichever of cancel() and setOnCancel()
 * comes second starts the first run.
 */
#include "runner/helper/cancel_token.h"

namespace tarnwick::runner {

void CancelToken::cancel(CancelReason reason) {
  if (reason == kNotCanceled) return;
  Action run;
  {
    std::lock_guard lock(mutex_);
    if (reason_ == kNotCanceled) reason_ = reason;
    // Kept apart from the reason: after a deadline, a shutdown leaves reason_ at kDeadline but
    // still sets this flag.
    if (reason == kShutdown) canceledByShutdown_ = true;
    if (actionRuns_ == 0 && onCancel_) {
      run = onCancel_;
      // Counted before the run and under the lock, so two threads cancelling together start one
      // run.
      ++actionRuns_;
    }
  }
  if (run) run();
}

bool CancelToken::isCanceled() const {
  std::lock_guard lock(mutex_);
  return reason_ != kNotCanceled;
}

bool CancelToken::canceledByShutdown() const {
  std::lock_guard lock(mutex_);
  return canceledByShutdown_;
}

CancelReason CancelToken::reason() const {
  std::lock_guard lock(mutex_);
  return reason_;
}

void CancelToken::setOnCancel(Action action) {
  Action run;
  {
    std::lock_guard lock(mutex_);
    if (reason_ != kNotCanceled && actionRuns_ == 0 && action) {
      run = action;
      ++actionRuns_;
    }
    onCancel_ = std::move(action);
  }
  if (run) run();
}

// Does not wait for a run that already took its copy; what the action uses must outlive that run.
void CancelToken::clearOnCancel() {
  Action old;
  {
    std::lock_guard lock(mutex_);
    old.swap(onCancel_);
  }
  // `old` (and whatever it holds) is released outside the lock.
}

void CancelToken::rerunOnCancel() {
  Action run;
  {
    std::lock_guard lock(mutex_);
    if (reason_ != kNotCanceled && onCancel_) {
      run = onCancel_;
      ++actionRuns_;
    }
  }
  if (run) run();
}

int CancelToken::actionRuns() const {
  std::lock_guard lock(mutex_);
  return actionRuns_;
}

}  // namespace tarnwick::runner
