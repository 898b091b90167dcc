#pragma once

// Running a task to its end from a test.
//
//   const auto nodes = runTask(Subscription::fetch(url));   // real time; may throw
//
// QCoro::waitFor (0.8) cannot be used for a task that throws: the exception
// ends the task without quitting the loop, and the wait never returns.
// runTask runs a nested event loop until the task has ended and then
// returns its value or rethrows what it threw. For tests on the virtual
// clock use VirtualScheduler::runUntilDone, which records the task the same
// way (TaskRecord).

#include <QEventLoop>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include <QCoro/QCoroTask>

namespace tarnwick::testing {

// How a task ended: its value or what it threw.
template <typename T>
struct TaskRecord {
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

  bool finished = false;
  std::optional<Stored> value;
  std::exception_ptr error;

  // The value, or what the task threw, rethrown.
  T take() {
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
  }

  // Starts `task` and records its end in `record`, then calls `onEnd`.
  static void start(QCoro::Task<T> task, std::shared_ptr<TaskRecord> record,
                    std::function<void()> onEnd = {}) {
    [](QCoro::Task<T> t, std::shared_ptr<TaskRecord> r,
       std::function<void()> end) -> QCoro::Task<> {
      try {
        if constexpr (std::is_void_v<T>) {
          co_await t;
          r->value = true;
        } else {
          r->value.emplace(co_await t);
        }
      } catch (...) {
        r->error = std::current_exception();
      }
      r->finished = true;
      if (end) end();
    }(std::move(task), std::move(record), std::move(onEnd));
  }
};

template <typename T>
T runTask(QCoro::Task<T> task) {
  auto record = std::make_shared<TaskRecord<T>>();
  QEventLoop loop;
  TaskRecord<T>::start(std::move(task), record, [&loop] { loop.quit(); });
  if (!record->finished) loop.exec();
  return record->take();
}

}  // namespace tarnwick::testing
