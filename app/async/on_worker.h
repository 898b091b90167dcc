// Runs a piece of pure work on a thread of its own, so the UI thread goes on
// painting and taking input meanwhile, and resumes the awaiting coroutine
// with its result on the thread that awaits it.
//
//   QCoro::Task<QString> scrubbing = onWorker([text] { return scrub(text); });
//   const QString scrubbed = co_await scrubbing;
//
// The task is named, not awaited where it is made: GCC 12 destroys the
// captures of a lambda made inside a co_await expression twice.
//
// The work must own everything it touches (capture by value): the thread is
// detached, and a coroutine that is destroyed while waiting leaves the work
// to finish and its result unread.

#pragma once

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <atomic>
#include <thread>
#include <type_traits>
#include <utility>

#include <QCoro/QCoroTask>

namespace tarnwick::app {

// How many workers have not yet handed their result back to the event loop;
// a virtual clock's settle() waits for them (testing/virtual_scheduler.h).
inline std::atomic<int> gWorkersInFlight{0};

template <typename Work>
QCoro::Task<std::invoke_result_t<Work&>> onWorker(Work work) {
  using Result = std::invoke_result_t<Work&>;
  QPromise<Result> promise;
  QFuture<Result> future = promise.future();
  promise.start();
  ++gWorkersInFlight;
  std::thread([promise = std::move(promise), work = std::move(work)]() mutable {
    promise.addResult(work());
    promise.finish();
    --gWorkersInFlight;
  }).detach();
  co_return co_await future;
}

}  // namespace tarnwick::app
