/*
 * Spawns coroutine steps that throw, wait or succeed and compares what reaches a recording sink,
 * which the fixture installs for each test and removes afterwards.
 */
#include "app/async/spawn.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QStringList>
#include <stdexcept>

#include "app/async/completion.h"

namespace tarnwick::app {
namespace {

class SpawnTest : public ::testing::Test {
 protected:
  SpawnTest() {
    setAsyncErrorSink(
        [this](const QString& label, const QString& error) { reports << label + ": " + error; });
  }
  // The sink captures `this`, so it has to go before `reports` does.
  ~SpawnTest() override { setAsyncErrorSink({}); }
  QStringList reports;
};

TEST_F(SpawnTest, WhatEscapesAStepIsReportedWithItsLabel) {
  Completion<> go;
  spawn(
      [](Completion<> g) -> QCoro::Task<> {
        co_await g;
        throw std::runtime_error("parse failed");
      }(go),
      "loadNodes");
  spawn(
      []() -> QCoro::Task<int> {
        throw 42;
        // Never reached, but it makes the lambda a coroutine, so the throw ends up in its Task.
        co_return 0;
      }(),
      "odd");
  // The first step still waits on `go`, so only the second has reported.
  EXPECT_EQ(reports, QStringList({"odd: (non-standard exception)"}));
  go.complete();
  EXPECT_EQ(reports, QStringList({"odd: (non-standard exception)", "loadNodes: parse failed"}));
}

TEST_F(SpawnTest, StepsThatSucceedReportNothingAndASinkThatThrowsIsContained) {
  int value = 0;
  spawn([](int& v) -> QCoro::Task<int> { co_return v = 3; }(value), "fine");
  EXPECT_EQ(value, 3);
  EXPECT_TRUE(reports.isEmpty());

  setAsyncErrorSink([](const QString&, const QString&) { throw std::logic_error("sink broke"); });
  EXPECT_NO_THROW(spawn(
      []() -> QCoro::Task<> {
        throw std::runtime_error("x");
        co_return;
      }(),
      "s"));
}

}  // namespace
}  // namespace tarnwick::app
