// One named serial work lane of "bridge/vpn": a worker thread that runs its
// entries one at a time, in the order they were posted. Different lanes run
// in parallel, so a slow helper round trip on one never delays another.
//
// The runner's lanes run for the life of the process; destroying a lane
// (only tests do) stops its thread after the entry it is running and drops
// the entries still queued.

#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tarnwick::runner {

class WorkQueue {
 public:
  using Entry = std::function<void()>;
  // Starts a thread running the given body; throws std::system_error when
  // no thread can be made.
  using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

  explicit WorkQueue(std::string name);
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Starts the lane's thread. False when it cannot be started; `error`
  // receives the Windows error number of the failure.
  bool start(const ThreadStarter& starter, uint32_t* error);

  // Appends an entry and wakes the thread. Any thread.
  void post(Entry entry);

  // Lets the entry being run finish, drops the queued ones and ends the
  // thread. Repeated calls do nothing.
  void stop();

  const std::string& name() const { return name_; }

  // The standard starter: a thread with its own alternate signal stack
  // (platform::StartThread).
  static std::thread StartThread(std::function<void()> body);

 private:
  void run();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Entry> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tarnwick::runner
