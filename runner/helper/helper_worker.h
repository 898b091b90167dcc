// A serial worker thread with its own queue, for helper requests that are
// posted now and answered later. Jobs run one at a time in posting order,
// each with a fresh CancelToken that stop() cancels.

#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "runner/helper/cancel_token.h"

namespace tarnwick::runner {

class HelperWorker {
 public:
  using Job = std::function<void(CancelToken&)>;

  HelperWorker();
  ~HelperWorker();  // stop(), then discards the queue
  HelperWorker(const HelperWorker&) = delete;
  HelperWorker& operator=(const HelperWorker&) = delete;

  // False for an empty job or when the worker is stopping (the job is
  // destroyed without running).
  bool post(Job job);
  // Refuses later posts, cancels the running job's token with kShutdown,
  // discards queued jobs and joins the thread. Idempotent; never call it
  // from a job.
  void stop();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  CancelToken* running_ = nullptr;
  bool stopping_ = false;
  std::mutex joinMutex_;  // stop() may come from the quit path and the destructor
  std::thread thread_;
};

}  // namespace tarnwick::runner
