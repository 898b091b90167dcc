#pragma once

// A one-shot cancellation signal for a download. The flow keeps one copy and
// cancels it; the downloader checks it before each step and watches it at
// every wait. Copies share the signal.

#include <functional>
#include <map>
#include <memory>

namespace tarnwick::app {

class DownloadCancelToken {
 public:
  // Stops a watch when it goes away (or when stop() is called).
  class Watch {
   public:
    Watch() = default;
    ~Watch() { stop(); }
    Watch(Watch&& other) noexcept = default;
    Watch& operator=(Watch&& other) noexcept {
      if (this != &other) {
        stop();
        state_ = std::move(other.state_);
        id_ = other.id_;
      }
      return *this;
    }
    void stop();

   private:
    friend class DownloadCancelToken;
    Watch(std::weak_ptr<void> state, int id) : state_(std::move(state)), id_(id) {}
    std::weak_ptr<void> state_;
    int id_ = 0;
  };

  DownloadCancelToken();

  // Cancels; a second call does nothing. Watchers run in the order they
  // started watching, before cancel() returns.
  void cancel();
  bool isCancelled() const;

  // Runs `onCancel` once when the token is cancelled, unless the watch has
  // been stopped before. A token already cancelled runs nothing here: the
  // caller checks isCancelled() first.
  [[nodiscard]] Watch watch(std::function<void()> onCancel) const;

 private:
  struct State {
    bool cancelled = false;
    int nextId = 1;
    std::map<int, std::function<void()>> watchers;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tarnwick::app
