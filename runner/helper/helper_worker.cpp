/*
 * Hands posted jobs to one thread, which runs them outside the lock so that post() and stop() stay
 * usable meanwhile. stopping_, queue_ and running_ are shared under mutex_.
 */
#include "runner/helper/helper_worker.h"

#include "platform/fatal_signal.h"

namespace tarnwick::runner {

HelperWorker::HelperWorker() {
  thread_ = platform::StartThread([this] { run(); });
}

HelperWorker::~HelperWorker() { stop(); }

bool HelperWorker::post(Job job) {
  if (!job) return false;
  {
    std::unique_lock lock(mutex_);
    if (stopping_) {
      lock.unlock();
      // Destroyed after unlocking, since destructors of captured objects may call back into the
      // worker.
      job = nullptr;
      return false;
    }
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void HelperWorker::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // The running job's on-cancel action only aborts its I/O, so it may run
    // under the worker's lock.
    if (running_ != nullptr) running_->cancel(kShutdown);
  }
  wake_.notify_all();
  std::lock_guard join(joinMutex_);
  if (thread_.joinable()) thread_.join();
}

void HelperWorker::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) {
      std::deque<Job> discarded;
      discarded.swap(queue_);
      lock.unlock();
      return;  // `discarded` is destroyed without running any job
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    {
      CancelToken token;
      lock.lock();
      // stop() may have come while running_ was still null; the job then still runs, but with a
      // canceled token.
      if (stopping_) token.cancel(kShutdown);
      running_ = &token;
      lock.unlock();
      job(token);
      lock.lock();
      // Cleared under the lock before the token dies, so stop() can't reach a dead one.
      running_ = nullptr;
      lock.unlock();
    }
    job = nullptr;
    lock.lock();
  }
}

}  // namespace tarnwick::runner
