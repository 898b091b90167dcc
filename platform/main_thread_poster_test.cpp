/*
 * Drives MainThreadPoster from the test's own thread, which has to be the Qt main thread. Posted
 * calls run only while that thread processes events, so the tests post first, then spin the loop
 * and look at what ran.
 */
#include "platform/main_thread_poster.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

namespace tarnwick::platform {
namespace {

// Runs the event loop until `done` holds or a few seconds pass.
template <typename Pred>
bool SpinUntil(Pred done) {
  QElapsedTimer timer;
  timer.start();
  // Each pass handles events for about 10 ms at most, and the 5000 ms limit turns a lost call into
  // a failure instead of a hang.
  while (!done() && timer.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return done();
}

TEST(MainThreadPosterTest, RunsWorkerCallsOnTheMainThreadInOrder) {
  MainThreadPoster poster;
  QThread* mainThread = QThread::currentThread();
  std::vector<int> seen;  // touched only on the main thread
  std::atomic<bool> allOnMain{true};
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) {
      // The index is captured by value because the loop variable has moved on by the time the call
      // runs.
      EXPECT_TRUE(poster.post([&, i] {
        if (QThread::currentThread() != mainThread) allOnMain = false;
        seen.push_back(i);
      }));
    }
  });
  // Joining before the loop spins cannot deadlock, as post() only queues and does not wait for the
  // call to run.
  worker.join();
  ASSERT_TRUE(SpinUntil([&] { return seen.size() == 100; }));
  EXPECT_TRUE(allOnMain);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(MainThreadPosterTest, NeverRunsInsideThePostCall) {
  MainThreadPoster poster;
  bool ran = false;
  ASSERT_TRUE(poster.post([&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(SpinUntil([&] { return ran; }));
  EXPECT_FALSE(poster.post({}));
}

TEST(MainThreadPosterTest, ShutdownRefusesNewCallsAndDropsQueuedOnes) {
  // Declared outside both blocks so that it outlives the posters and can still be checked after
  // their destruction.
  bool ran = false;
  {
    MainThreadPoster poster;
    ASSERT_TRUE(poster.post([&] { ran = true; }));
    poster.shutdown();
    poster.shutdown();
    EXPECT_TRUE(poster.isShutDown());
    bool refused = true;
    std::thread worker([&] { refused = !poster.post([&] { ran = true; }); });
    worker.join();
    EXPECT_TRUE(refused);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
  }
  // A poster destroyed with calls still queued drops them.
  {
    MainThreadPoster poster;
    ASSERT_TRUE(poster.post([&] { ran = true; }));
  }
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tarnwick::platform
