#pragma once

// Hands work back to the main (Qt) thread from any thread: the runner's work
// lanes and helper workers deliver their results through one of these.

#include <functional>
#include <memory>

namespace tarnwick::platform {

class MainThreadPoster {
 public:
  // Must be made on the main thread, after the QCoreApplication exists.
  MainThreadPoster();
  // Shuts down, then drops the calls still queued. Main thread only.
  ~MainThreadPoster();
  MainThreadPoster(const MainThreadPoster&) = delete;
  MainThreadPoster& operator=(const MainThreadPoster&) = delete;

  // Queues `call` to run on the main thread from the event loop, never
  // inside this call, even when made on the main thread. Calls from one
  // thread run in the order they were posted. Safe from any thread. False
  // (and `call` is dropped) when the poster is shut down or `call` is empty.
  bool post(std::function<void()> call);

  // From now on post() refuses, and calls queued but not yet run are
  // dropped instead of run. Safe from any thread; repeated calls do nothing.
  void shutdown();

  bool isShutDown() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tarnwick::platform
