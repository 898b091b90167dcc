#include "app/async/scheduler.h"

#include <algorithm>
#include <utility>

#include "app/async/spawn.h"

namespace tarnwick::app {

namespace detail {

TimerState::TimerState(std::function<void()> callback, bool periodic)
    : callback_(std::make_shared<std::function<void()>>(std::move(callback))),
      periodic_(periodic) {}

TimerState::~TimerState() = default;

void TimerState::cancel() {
  if (!active_) {
    return;
  }
  active_ = false;
  callback_.reset();
  stop();
}

void TimerState::fire() {
  if (!active_) {
    return;
  }
  // Both copies keep this state and the callback alive while it runs, even
  // when the callback drops the last handle to its own timer.
  const auto self = shared_from_this();
  const auto callback = callback_;
  if (!periodic_) {
    active_ = false;
    callback_.reset();
    stop();
  }
  try {
    if (callback && *callback) {
      (*callback)();
    }
  } catch (...) {
    reportAsyncError(QStringLiteral("timer"), std::current_exception());
  }
}

}  // namespace detail

TimerHandle::TimerHandle(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}

TimerHandle::~TimerHandle() { cancel(); }

TimerHandle& TimerHandle::operator=(TimerHandle&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

void TimerHandle::cancel() {
  if (auto state = std::move(state_)) {
    state->cancel();
  }
}

bool TimerHandle::isActive() const { return state_ && state_->active(); }

Scheduler::~Scheduler() = default;

QDateTime Scheduler::wallNow() const { return QDateTime::fromMSecsSinceEpoch(wallMs()); }

TimerHandle Scheduler::singleShot(std::chrono::milliseconds delay, std::function<void()> callback) {
  return TimerHandle(
      startTimer(std::max(delay, std::chrono::milliseconds(0)), false, std::move(callback)));
}

TimerHandle Scheduler::periodic(std::chrono::milliseconds interval,
                                std::function<void()> callback) {
  return TimerHandle(
      startTimer(std::max(interval, std::chrono::milliseconds(1)), true, std::move(callback)));
}

namespace {

// Suspends the awaiting coroutine until a single-shot timer resumes it. The
// awaiter lives in the coroutine frame, so the timer lives exactly as long as
// the wait.
class SleepAwaiter {
 public:
  SleepAwaiter(Scheduler& s, std::chrono::milliseconds delay) : scheduler_(s), delay_(delay) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting) {
    timer_ = scheduler_.singleShot(delay_, [waiting] { waiting.resume(); });
  }
  void await_resume() const noexcept {}

 private:
  Scheduler& scheduler_;
  std::chrono::milliseconds delay_;
  TimerHandle timer_;
};

}  // namespace

QCoro::Task<> Scheduler::sleep(std::chrono::milliseconds delay) {
  co_await SleepAwaiter(*this, delay);
}

}  // namespace tarnwick::app
