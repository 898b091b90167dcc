#pragma once

// A task started by hand, for tests that drive it (a press, a released
// hold) and look at it in between.
//
//   const auto done = startTask(page->state().connectAndReport());
//   ... press the dialog's button ...
//   ASSERT_TRUE(done->finished);  EXPECT_TRUE(*done->value);

#include <memory>

#include "testing/run_task.h"

namespace tarnwick::testing {

// Starts `task` and gives the record of its end.
template <typename T>
std::shared_ptr<TaskRecord<T>> startTask(QCoro::Task<T> task) {
  auto record = std::make_shared<TaskRecord<T>>();
  TaskRecord<T>::start(std::move(task), record);
  return record;
}

}  // namespace tarnwick::testing
