/*
 * Drives the one-shot result with small coroutines that record what they saw in locals of the
 * test. QCoro tasks start eagerly, so each call runs to its co_await before returning, and
 * complete() or fail() then resumes it on the same stack. That is why the tests can check right
 * after settling, without an event loop.
 */
#include "app/async/completion.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tarnwick::app {
namespace {

// The handle is taken by value and so lives in the coroutine frame; the log is a reference and
// must outlive the wait.
QCoro::Task<> awaitInto(Completion<QString> c, QStringList& log, QString who) {
  const QString v = co_await c;
  log << who + "=" + v;
}

TEST(CompletionTest, EveryAwaiterResumesOnceInOrderAndLateOnesAtOnce) {
  Completion<QString> ready;
  QStringList log;
  awaitInto(ready, log, "a");
  awaitInto(ready, log, "b");
  awaitInto(ready, log, "c");
  EXPECT_TRUE(log.isEmpty());

  EXPECT_TRUE(ready.complete("v1"));
  EXPECT_EQ(log, QStringList({"a=v1", "b=v1", "c=v1"})) << "all resumed before complete() returns";

  EXPECT_FALSE(ready.complete("v2"));
  EXPECT_FALSE(ready.fail(std::make_exception_ptr(std::runtime_error("late"))));
  // Already settled, so await_ready() is true and the line is logged before this call returns.
  awaitInto(ready, log, "late");
  EXPECT_EQ(log.last(), "late=v1");
  EXPECT_EQ(QCoro::waitFor(ready.wait()), "v1");
}

TEST(CompletionTest, FailureIsRethrownToEveryAwaiter) {
  Completion<int> c;
  int caught = 0;
  auto waiter = [](Completion<int> done, int& count) -> QCoro::Task<> {
    try {
      co_await done;
    } catch (const std::runtime_error&) {
      ++count;
    }
  };
  waiter(c, caught);
  waiter(c, caught);
  c.fail(std::make_exception_ptr(std::runtime_error("no")));
  // Starts after the failure and catches at once: two resumed by fail() plus this one make 3.
  waiter(c, caught);
  EXPECT_EQ(caught, 3);
}

TEST(CompletionTest, VoidCompletion) {
  Completion<> done;
  bool resumed = false;
  // Parameters are copied into the frame; captures would die with this temporary lambda.
  [](Completion<> d, bool& r) -> QCoro::Task<> {
    co_await d;
    r = true;
  }(done, resumed);
  EXPECT_FALSE(done.isDone());
  EXPECT_TRUE(done.complete());
  EXPECT_TRUE(resumed);
  EXPECT_TRUE(done.isDone());
}

TEST(CompletionTest, AwaiterThatDropsTheOwnerWhileResumingIsSafe) {
  // The first awaiter deletes the object holding the completion; the rest
  // must still resume with the value.
  struct Owner {
    Completion<int> ready;
  };
  auto owner = std::make_unique<Owner>();
  std::vector<int> seen;
  auto deleter = [](Completion<int> c, std::unique_ptr<Owner>& o,
                    std::vector<int>& s) -> QCoro::Task<> {
    s.push_back(co_await c);
    o.reset();
  };
  auto plain = [](Completion<int> c, std::vector<int>& s) -> QCoro::Task<> {
    s.push_back(co_await c);
  };
  // Must wait first, so that the owner is already gone when the second awaiter resumes.
  deleter(owner->ready, owner, seen);
  plain(owner->ready, seen);
  owner->ready.complete(7);
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(seen, (std::vector<int>{7, 7}));
}

}  // namespace
}  // namespace tarnwick::app
