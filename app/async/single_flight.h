// One operation in flight, shared by every caller that asks meanwhile.
//
//   SingleFlight<NodeList> loading_;   // member of the owner
//
//   QCoro::Task<NodeList> Controller::loadNodes() {
//     return loading_.run([this] { return fetchAndParseNodes(); });
//   }
//
// run() calls the factory only when nothing is in flight; otherwise it joins
// the running operation and the factory is not called. Every caller gets the
// same result (its own copy), or the same exception rethrown. Once the
// operation has ended, the next run() starts a fresh one; that holds already
// inside the callers' continuations, so a caller that asks again on
// resumption starts anew rather than getting the old result.
//
// The operation is not bound to the SingleFlight: destroying the owner while
// it runs is safe, callers still get its result. Guard `this` inside the
// factory's coroutine as usual (lifetime_guard.h).

#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <QCoro/QCoroTask>

#include "app/async/completion.h"

namespace tarnwick::app {

template <typename T = void>
class SingleFlight {
  using Slot = std::optional<Completion<T>>;

 public:
  SingleFlight() : slot_(std::make_shared<Slot>()) {}
  SingleFlight(const SingleFlight&) = delete;
  SingleFlight& operator=(const SingleFlight&) = delete;

  bool inFlight() const { return slot_->has_value(); }

  // `factory` is called at most once, synchronously, and returns
  // QCoro::Task<T>.
  template <typename Factory>
  QCoro::Task<T> run(Factory factory) {
    if (slot_->has_value()) {
      return waitFor(**slot_);
    }
    Completion<T> done;
    *slot_ = done;
    QCoro::Task<T> operation;
    try {
      operation = factory();
    } catch (...) {
      // A factory that throws before it has a task fails this round only.
      slot_->reset();
      done.fail(std::current_exception());
      return waitFor(done);
    }
    drive(std::move(operation), slot_, done);
    return waitFor(done);
  }

 private:
  static QCoro::Task<T> waitFor(Completion<T> done) { co_return co_await done; }

  // Runs the operation to its end, frees the slot, then settles the round.
  static QCoro::Task<> drive(QCoro::Task<T> operation, std::shared_ptr<Slot> slot,
                             Completion<T> done) {
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await operation;
        value = true;
      } else {
        value = co_await operation;
      }
    } catch (...) {
      error = std::current_exception();
    }
    slot->reset();
    if (error) {
      done.fail(error);
    } else if constexpr (std::is_void_v<T>) {
      done.complete();
    } else {
      done.complete(std::move(*value));
    }
  }

  std::shared_ptr<Slot> slot_;
};

}  // namespace tarnwick::app
