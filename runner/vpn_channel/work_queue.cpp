/*
 * Hands entries from posting threads to a single worker through a deque. One mutex guards the
 * deque and the stop flag, and a condition variable wakes the worker. Entries posted before the
 * thread starts wait and run once it does.
 */
#include "runner/vpn_channel/work_queue.h"

#include <system_error>
#include <utility>

#include "platform/debug_log.h"
#include "platform/fatal_signal.h"
#include "platform/win_error.h"

namespace tarnwick::runner {

WorkQueue::WorkQueue(std::string name) : name_(std::move(name)) {}

WorkQueue::~WorkQueue() { stop(); }

void WorkQueue::stop() {
  std::deque<Entry> abandoned;
  {
    std::lock_guard lock(mutex_);
    // Never cleared, so entries posted later stay queued unrun.
    stopping_ = true;
    abandoned.swap(jobs_);
  }
  wake_.notify_all();
  // Not joinable when the start failed or an earlier stop already joined. An entry must not stop
  // its own lane: the thread would join itself.
  if (thread_.joinable()) thread_.join();
  // Dropped outside the lock: an entry's captures may answer callers as
  // they go.
  abandoned.clear();
}

std::thread WorkQueue::StartThread(std::function<void()> body) {
  return platform::StartThread(std::move(body));
}

bool WorkQueue::start(const ThreadStarter& starter, uint32_t* error) {
  try {
    thread_ = starter([this] { run(); });
  } catch (const std::system_error& e) {
    const int code = e.code().value();
    if (error != nullptr) {
      *error = code != 0 ? platform::WinErrorFromErrno(code) : platform::kErrorNotEnoughMemory;
    }
    return false;
  }
  if (error != nullptr) *error = 0;
  return true;
}

void WorkQueue::post(Entry entry) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(entry));
  }
  wake_.notify_one();
}

void WorkQueue::run() {
  platform::ChannelLog("工作队列 " + name_ + " 已就绪");
  for (;;) {
    Entry entry;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Tested before the queue, so pending entries don't delay stopping.
      if (stopping_) return;
      entry = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs unlocked, so an entry may post to its own lane.
    entry();
  }
}

}  // namespace tarnwick::runner
