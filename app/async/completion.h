// A one-shot result that many coroutines can await.
//
//   Completion<QString> ready;
//   ... elsewhere:   QString v = co_await ready;   // any number of awaiters
//   ... once:        ready.complete("done");       // resumes them all
//
// complete() or fail() settles it once; later calls return false and change
// nothing. Every awaiter resumes with its own copy of the value (or the
// exception is rethrown in each), in the order they started waiting, before
// complete() returns. Awaiters that come later get the value at once.
//
// Copies of a Completion share one state, so a copy can be handed to a step
// that outlives the original. An awaiter holds the state itself: destroying
// every Completion handle while someone waits does not crash, but that
// awaiter then waits forever, so settle what others may be waiting for.

#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <QCoro/QCoroTask>

namespace tarnwick::app {

template <typename T = void>
class Completion {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  // monostate while pending, then the value or the exception.
  using Outcome = std::variant<std::monostate, Stored, std::exception_ptr>;

  struct State {
    Outcome outcome;
    std::vector<std::coroutine_handle<>> waiting;
    bool done = false;
  };

 public:
  Completion() : state_(std::make_shared<State>()) {}

  bool isDone() const { return state_->done; }

  // Settles with a value; false (and nothing changes) when already settled.
  bool complete(Stored value) requires(!std::is_void_v<T>) {
    return settle(Outcome(std::in_place_index<1>, std::move(value)));
  }

  bool complete() requires std::is_void_v<T> { return settle(Outcome(std::in_place_index<1>)); }

  // Settles with an exception that every awaiter rethrows.
  bool fail(std::exception_ptr error) {
    return settle(Outcome(std::in_place_index<2>, std::move(error)));
  }

  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    bool await_ready() const noexcept { return state_->done; }
    void await_suspend(std::coroutine_handle<> h) { state_->waiting.push_back(h); }
    T await_resume() const {
      if (auto* error = std::get_if<2>(&state_->outcome)) {
        std::rethrow_exception(*error);
      }
      if constexpr (!std::is_void_v<T>) {
        return std::get<1>(state_->outcome);
      }
    }

   private:
    std::shared_ptr<State> state_;
  };

  Awaiter operator co_await() const { return Awaiter(state_); }

  // The same wait as a Task, for helpers that take one (withTimeout, spawn).
  QCoro::Task<T> wait() const {
    // Copy first: the Task may outlive this handle.
    return waitOn(*this);
  }

 private:
  static QCoro::Task<T> waitOn(Completion c) { co_return co_await c; }

  bool settle(Outcome outcome) {
    if (state_->done) {
      return false;
    }
    // Keep the state alive: a resumed awaiter may drop the last handle.
    const auto state = state_;
    state->outcome = std::move(outcome);
    state->done = true;
    auto waiting = std::move(state->waiting);
    state->waiting.clear();
    for (auto h : waiting) {
      h.resume();
    }
    return true;
  }

  std::shared_ptr<State> state_;
};

}  // namespace tarnwick::app
