/*
 * Checks the worker's promises with real threads: jobs run in posting order, stop() cancels the
 * running one, and queued ones are dropped unrun. Atomics and a gate mutex bring the worker into a
 * known state before each stop, so the results don't hang on lucky timing.
 */
#include "runner/helper/helper_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick::runner {
namespace {

using namespace std::chrono_literals;

TEST(HelperWorker, RunsJobsInOrder) {
  std::mutex m;
  std::vector<int> seen;
  std::atomic<int> done{0};
  HelperWorker worker;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(worker.post([&, i](CancelToken&) {
      std::lock_guard lock(m);
      seen.push_back(i);
      ++done;
    }));
  }
  while (done.load() < 5) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(worker.post({}));
}

TEST(HelperWorker, StopCancelsRunningJobAndDiscardsQueue) {
  HelperWorker worker;
  std::atomic<bool> started{false};
  std::atomic<bool> sawShutdown{false};
  std::atomic<int> queuedRuns{0};
  ASSERT_TRUE(worker.post([&](CancelToken& token) {
    std::mutex m;
    std::condition_variable cv;
    bool canceled = false;
    token.setOnCancel([&] {
      std::lock_guard lock(m);
      canceled = true;
      cv.notify_all();
    });
    started = true;
    std::unique_lock lock(m);
    // Without the cancel this waits the full 5 s, so stop() would miss the 2 s limit checked
    // below.
    cv.wait_for(lock, 5s, [&] { return canceled; });
    sawShutdown = token.canceledByShutdown();
    // The action refers to locals of this job, so it has to go before they do.
    token.clearOnCancel();
  }));
  ASSERT_TRUE(worker.post([&](CancelToken&) { ++queuedRuns; }));
  while (!started.load()) std::this_thread::sleep_for(1ms);

  const auto before = std::chrono::steady_clock::now();
  worker.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_TRUE(sawShutdown.load());
  EXPECT_EQ(queuedRuns.load(), 0);
  EXPECT_FALSE(worker.post([&](CancelToken&) { ++queuedRuns; }));
  worker.stop();  // idempotent
}

TEST(HelperWorker, QueuedJobsNeverRunAfterStop) {
  std::atomic<int> runs{0};
  auto worker = std::make_unique<HelperWorker>();
  std::mutex gate;
  std::unique_lock hold(gate);
  // The first job blocks the thread at the gate, so the later ones stay queued.
  ASSERT_TRUE(worker->post([&](CancelToken&) { std::lock_guard wait(gate); }));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(worker->post([&](CancelToken&) { ++runs; }));
  // stop() needs its own thread: it joins the worker, which is blocked until the gate opens.
  std::thread stopper([&] { worker->stop(); });
  // Posts are refused once the stop has begun; until then they queue too.
  while (worker->post([&](CancelToken&) { ++runs; })) std::this_thread::yield();
  // A refused post proves that stopping_ is set, so the worker finds it when the first job ends
  // and drops the rest.
  hold.unlock();
  stopper.join();
  EXPECT_EQ(runs.load(), 0);
}

}  // namespace
}  // namespace tarnwick::runner
