// Cancellation of one helper call. A deadline or the application's quit
// cancels the token; its one on-cancel action aborts the call's pending I/O.

#pragma once

#include <functional>
#include <mutex>

namespace tarnwick::runner {

enum CancelReason : int { kNotCanceled = 0, kDeadline = 1, kShutdown = 2 };

class CancelToken {
 public:
  using Action = std::function<void()>;

  CancelToken() = default;
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  // The first non-zero reason stays; the action runs at most once through
  // cancel(), outside the token's lock.
  void cancel(CancelReason reason);
  bool isCanceled() const;
  bool canceledByShutdown() const;
  CancelReason reason() const;
  // Stores the action; runs it at once when the token is already cancelled
  // and no action has run yet.
  void setOnCancel(Action action);
  void clearOnCancel();
  // Runs the stored action again when cancelled (no limit on runs).
  void rerunOnCancel();
  int actionRuns() const;

 private:
  mutable std::mutex mutex_;
  Action onCancel_;
  CancelReason reason_ = kNotCanceled;
  bool canceledByShutdown_ = false;
  int actionRuns_ = 0;
};

}  // namespace tarnwick::runner
