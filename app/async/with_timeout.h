// Waits for a step at most a given time, and lets the step run on.
//
//   std::optional<QString> v = co_await withTimeout(askVersion(), 3s);
//   if (!v) { ... timed out, use the fallback ... }
//
//   bool inTime = co_await withTimeout(writeRules(), 5s);   // Task<void>
//
// On time-out the awaiting side resumes with nullopt (false for a void step)
// while the step keeps running to its own end; its late result or exception
// is dropped. Nothing is cancelled: a step that must stop checks a
// generation or lifetime token itself. An exception the step throws in time
// is rethrown to the awaiting side.
//
// Time comes from scheduler() unless another scheduler is passed.

#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include <QCoro/QCoroTask>

#include "app/async/completion.h"
#include "app/async/current_scheduler.h"

namespace tarnwick::app {

namespace detail {

template <typename T>
struct TimeoutRace {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  // Empty optional: the time-out came first.
  Completion<std::optional<Value>> finished;
  std::exception_ptr error;
  TimerHandle timer;
};

// Runs the step to its end. It holds the race state, so the state outlives
// an awaiting side that already left; settling a finished race is a no-op.
template <typename T>
QCoro::Task<> runRaced(QCoro::Task<T> step, std::shared_ptr<TimeoutRace<T>> race) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await step;
      race->finished.complete(std::optional<std::monostate>(std::monostate{}));
    } else {
      race->finished.complete(std::optional<T>(co_await step));
    }
  } catch (...) {
    if (!race->finished.isDone()) {
      race->error = std::current_exception();
      race->finished.complete(std::nullopt);
    }
  }
}

template <typename T>
QCoro::Task<std::optional<typename TimeoutRace<T>::Value>> raceTimeout(
    QCoro::Task<T> step, std::chrono::milliseconds limit, Scheduler& s) {
  auto race = std::make_shared<TimeoutRace<T>>();
  std::weak_ptr<TimeoutRace<T>> weak = race;
  race->timer = s.singleShot(limit, [weak] {
    if (auto r = weak.lock()) {
      r->finished.complete(std::nullopt);
    }
  });
  runRaced(std::move(step), race);  // eager; QCoro frees its frame at its end
  auto outcome = co_await race->finished;
  race->timer.cancel();
  if (race->error) {
    std::rethrow_exception(race->error);
  }
  co_return outcome;
}

}  // namespace detail

template <typename T>
requires(!std::is_void_v<T>) QCoro::Task<std::optional<T>> withTimeout(
    QCoro::Task<T> step, std::chrono::milliseconds limit, Scheduler& s = scheduler()) {
  return detail::raceTimeout(std::move(step), limit, s);
}

// For a step without a value: true when it finished in time.
inline QCoro::Task<bool> withTimeout(QCoro::Task<> step, std::chrono::milliseconds limit,
                                     Scheduler& s = scheduler()) {
  const auto outcome = co_await detail::raceTimeout(std::move(step), limit, s);
  co_return outcome.has_value();
}

}  // namespace tarnwick::app
