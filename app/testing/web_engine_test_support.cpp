/*
 * Keeps page-loading tests from failing on a slow or cold browser engine. Static initialization
 * registers a test environment that loads one page before the tests, and EngineTestScheduler wraps
 * each timer of the real scheduler, lengthening long delays on the way. Both take the same
 * environment factor from testTimeScale().
 */
#include "app/testing/web_engine_test_support.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

namespace tarnwick::app {

int testTimeScale() {
  bool ok = false;
  const int scale = qEnvironmentVariableIntValue("TARNWICK_TEST_TIME_SCALE", &ok);
  // Unset, non-numeric, zero and negative values all give 1, so the factor can't shorten a wait.
  return ok && scale > 1 ? scale : 1;
}

namespace {

// A timer of the stretched scheduler: runs through a timer of the real one.
class StretchedTimer final : public detail::TimerState {
 public:
  using TimerState::TimerState;
  TimerHandle inner;

 protected:
  void stop() override { inner.cancel(); }
};

// Starts the engine and waits for its first page before any test runs.
class EngineWarmUp final : public ::testing::Environment {
 public:
  void SetUp() override {
    QWebEnginePage page(QWebEngineProfile::defaultProfile());
    bool loaded = false;
    QObject::connect(&page, &QWebEnginePage::loadFinished, [&loaded](bool) { loaded = true; });
    page.setHtml(QStringLiteral("<!DOCTYPE html><p>warm</p>"));
    ASSERT_TRUE(QTest::qWaitFor([&loaded] { return loaded; }, engineWaitMs()))
        << "the browser engine did not start";
  }
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new EngineWarmUp);

}  // namespace

std::shared_ptr<detail::TimerState> EngineTestScheduler::startTimer(
    std::chrono::milliseconds delay, bool periodic, std::function<void()> callback) {
  auto timer = std::make_shared<StretchedTimer>(std::move(callback), periodic);
  // The wrapper owns the real timer's handle, so a strong reference in that timer's callback could
  // form a cycle and keep both alive.
  const std::weak_ptr<detail::TimerState> weak = timer;
  auto fire = [weak] {
    if (const auto self = weak.lock()) self->fire();
  };
  using namespace std::chrono_literals;
  // With a scale of 2, a 10 s delay becomes 10 * 5 * 2 = 100 s, while 9,999 ms stays as it is.
  const std::chrono::milliseconds stretched =
      delay >= 10s ? delay * (kEngineLimitStretch * testTimeScale()) : delay;
  timer->inner = periodic ? real_.periodic(stretched, fire) : real_.singleShot(stretched, fire);
  return timer;
}

}  // namespace tarnwick::app
