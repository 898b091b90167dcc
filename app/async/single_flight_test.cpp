/*
 * Checks that callers who ask while an operation runs share its result or its failure, and that a
 * call made after it ends starts a new one. Operations are held open on a Completion; settling it
 * resumes the operation and then its callers before complete() or fail() returns, so results are
 * read directly, with no event loop.
 */
#include "app/async/single_flight.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/async/completion.h"

namespace tarnwick::app {
namespace {

// An operation whose end the test decides.
struct Gate {
  int started = 0;
  Completion<QString> release;
  QCoro::Task<QString> operation() {
    ++started;
    co_return co_await release;
  }
};

// Takes the task by value so that it lives in this coroutine's frame while suspended, and turns a
// failure into text so that both outcomes land in one list.
QCoro::Task<> collect(QCoro::Task<QString> t, std::vector<QString>& out) {
  try {
    out.push_back(co_await t);
  } catch (const std::exception& e) {
    out.push_back(QStringLiteral("error: ") + e.what());
  }
}

TEST(SingleFlightTest, CallersMeanwhileShareTheOneOperation) {
  SingleFlight<QString> flight;
  Gate gate;
  std::vector<QString> results;
  for (int i = 0; i < 3; ++i) {
    // The first run() calls the factory; the other two find the slot filled and join, so started
    // stays 1.
    collect(flight.run([&] { return gate.operation(); }), results);
  }
  EXPECT_EQ(gate.started, 1);
  EXPECT_TRUE(flight.inFlight());
  gate.release.complete("nodes");
  EXPECT_EQ(results, (std::vector<QString>{"nodes", "nodes", "nodes"}));
  EXPECT_FALSE(flight.inFlight());
}

TEST(SingleFlightTest, AFinishedOperationIsNotReusedEvenFromAContinuation) {
  SingleFlight<QString> flight;
  Gate first;
  Gate second;
  std::vector<QString> results;
  // A caller that asks again as soon as it has its answer starts a new round.
  [](SingleFlight<QString>& f, Gate& a, Gate& b, std::vector<QString>& out) -> QCoro::Task<> {
    out.push_back(co_await f.run([&] { return a.operation(); }));
    out.push_back(co_await f.run([&] { return b.operation(); }));
  }(flight, first, second, results);
  first.release.complete("one");
  // drive() empties the slot before it settles the round, so the second run() called its factory
  // inside complete().
  EXPECT_EQ(second.started, 1);
  second.release.complete("two");
  EXPECT_EQ(results, (std::vector<QString>{"one", "two"}));
}

TEST(SingleFlightTest, FailureReachesEveryCallerAndTheNextRoundStartsClean) {
  SingleFlight<QString> flight;
  Gate gate;
  std::vector<QString> results;
  collect(flight.run([&] { return gate.operation(); }), results);
  collect(flight.run([&] { return gate.operation(); }), results);
  gate.release.fail(std::make_exception_ptr(std::runtime_error("offline")));
  EXPECT_EQ(results, (std::vector<QString>{"error: offline", "error: offline"}));

  // A factory that throws before it has a task fails only its own round.
  collect(flight.run([]() -> QCoro::Task<QString> { throw std::runtime_error("no factory"); }),
          results);
  // That lambda is no coroutine, so it throws inside run(), which returns a failed task instead of
  // letting the exception out.
  EXPECT_EQ(results.back(), "error: no factory");
  EXPECT_FALSE(flight.inFlight());
}

TEST(SingleFlightTest, OwnerDestroyedInFlightStillDeliversTheResult) {
  auto flight = std::make_unique<SingleFlight<QString>>();
  Gate gate;
  std::vector<QString> results;
  collect(flight->run([&] { return gate.operation(); }), results);
  // drive() holds its own references to the slot and the completion, so neither goes with the
  // owner.
  flight.reset();
  gate.release.complete("late");
  EXPECT_EQ(results, (std::vector<QString>{"late"}));
}

TEST(SingleFlightTest, VoidOperations) {
  SingleFlight<> flight;
  Completion<> release;
  int started = 0;
  int finished = 0;
  // run() calls its own copy, which is gone once run() returns, so the body may use its captures
  // only before it suspends.
  auto op = [&]() -> QCoro::Task<> {
    ++started;
    co_await release;
  };
  auto caller = [](QCoro::Task<> t, int& n) -> QCoro::Task<> {
    co_await t;
    ++n;
  };
  caller(flight.run(op), finished);
  caller(flight.run(op), finished);
  release.complete();
  EXPECT_EQ(started, 1);
  EXPECT_EQ(finished, 2);
}

}  // namespace
}  // namespace tarnwick::app
