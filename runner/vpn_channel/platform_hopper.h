// The hand-back of finished lane jobs to the platform (main) thread.
//
// Answer handles of "bridge/vpn" are used only on the platform thread, so a
// lane that finished a job posts a completion here; the completions run on
// the platform thread, in posting order, from its event loop. Several posts
// before one drain cost nothing: the first drain runs them all.

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnwick::runner {

// How the hopper wakes the platform thread.
class PlatformWaker {
 public:
  virtual ~PlatformWaker() = default;
  // Queues `call` to run on the platform thread; false when that failed.
  virtual bool wake(std::function<void()> call) = 0;
  // Whether the platform thread still takes calls (false late in the exit).
  virtual bool alive() const = 0;
  // The Windows error number of the last failed wake (0 when unknown).
  virtual uint32_t lastError() const { return 0; }
};

class PlatformHopper {
 public:
  using Completion = std::function<void()>;

  PlatformHopper() = default;
  ~PlatformHopper();
  PlatformHopper(const PlatformHopper&) = delete;
  PlatformHopper& operator=(const PlatformHopper&) = delete;

  // Links the hopper to the platform thread: must be called there, once the
  // application object exists. False (and logged) otherwise.
  bool create();
  // The same with a waker of one's own.
  bool create(std::shared_ptr<PlatformWaker> waker);
  bool created() const;

  // Queues a completion for the platform thread. Any thread. When the wake
  // fails but the platform thread still takes calls, the completion waits
  // for the next successful wake; when it no longer does, every queued
  // completion is dropped unrun.
  void post(Completion completion);

  // Runs every queued completion, in posting order. Platform thread.
  void drain();

 private:
  std::shared_ptr<PlatformWaker> waker() const;

  mutable std::mutex mutex_;
  std::shared_ptr<PlatformWaker> waker_;
  std::vector<Completion> completions_;
};

}  // namespace tarnwick::runner
