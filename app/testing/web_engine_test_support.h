#pragma once

// For the test programs that run the real browser engine, which must hold
// on a machine under load, where a page can take longer to load than the
// program's limits allow. These tests check what the pages do; how long the
// program waits for them is checked on virtual time elsewhere.
//
// - Linking web_engine_test_support.cpp (the object library
//   tarnwick_web_engine_test_support) starts the engine and loads a page
//   before the first test, so no test starts a limit's clock on a cold
//   engine.
// - EngineTestScheduler runs the program's time limits (its delays of 10 s
//   and more) kEngineLimitStretch times as long, and engineWaitMs() gives a
//   test's own waits; both grow further with TARNWICK_TEST_TIME_SCALE (the
//   factor of the builds whose tests run slower, such as the sanitizer
//   build). Short pauses keep their length, so the tests take no longer.

#include <memory>

#include "app/async/installed.h"
#include "app/async/real_scheduler.h"
#include "app/async/scheduler.h"

namespace tarnwick::app {

// TARNWICK_TEST_TIME_SCALE as a whole number, at least 1.
int testTimeScale();

inline constexpr int kEngineLimitStretch = 5;

// Long enough for a page that the stretched limits let through.
inline int engineWaitMs() { return 150'000 * testTimeScale(); }

// The program's clocks, with its time limits stretched (above). Install it
// for a test with Installed<Scheduler>::Scope.
class EngineTestScheduler final : public Scheduler {
 public:
  qint64 wallMs() const override { return real_.wallMs(); }
  qint64 steadyMs() const override { return real_.steadyMs(); }
  qint64 bootMs() const override { return real_.bootMs(); }

 protected:
  std::shared_ptr<detail::TimerState> startTimer(std::chrono::milliseconds delay, bool periodic,
                                                 std::function<void()> callback) override;

 private:
  RealScheduler real_;
};

}  // namespace tarnwick::app
