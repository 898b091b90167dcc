/*
 * Carries completions from other threads to the platform thread through one mutex-guarded list.
 * post() appends to the list and asks the waker to run drain(), which takes the whole list and
 * runs it; a drain that finds the list already emptied does nothing. A waker has to be set by
 * create() first, for a post without one drops what is queued. The lock is held only to move data
 * in or out.
 */
#include "runner/vpn_channel/platform_hopper.h"

#include <QCoreApplication>
#include <QThread>
#include <string>
#include <utility>

#include "platform/debug_log.h"
#include "platform/main_thread_poster.h"
#include "platform/win_error.h"

namespace tarnwick::runner {
namespace {

class PosterWaker final : public PlatformWaker {
 public:
  bool wake(std::function<void()> call) override { return poster_.post(std::move(call)); }
  bool alive() const override { return !poster_.isShutDown(); }

 private:
  platform::MainThreadPoster poster_;
};

}  // namespace

PlatformHopper::~PlatformHopper() {
  // Declared outside the locked block, so the completions are destroyed after the mutex is
  // released and their destructors may take other locks.
  std::vector<Completion> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(completions_);
  }
}

bool PlatformHopper::create() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() != app->thread()) {
    // Without an event loop on this thread nothing could carry a result back.
    platform::ChannelLog("★建不出隐藏窗口(错误码 " + std::to_string(platform::kErrorInvalidHandle) +
                         "),异步结果没法回到平台线程");
    return false;
  }
  return create(std::make_shared<PosterWaker>());
}

bool PlatformHopper::create(std::shared_ptr<PlatformWaker> waker) {
  if (!waker) return false;
  std::lock_guard lock(mutex_);
  waker_ = std::move(waker);
  return true;
}

bool PlatformHopper::created() const { return waker() != nullptr; }

std::shared_ptr<PlatformWaker> PlatformHopper::waker() const {
  std::lock_guard lock(mutex_);
  return waker_;
}

void PlatformHopper::post(Completion completion) {
  std::shared_ptr<PlatformWaker> current;
  {
    std::lock_guard lock(mutex_);
    completions_.push_back(std::move(completion));
    current = waker_;
  }
  // Called with the mutex free: a waker that ran the call at once would have drain() lock the same
  // mutex again.
  if (current && current->wake([this] { drain(); })) return;

  if (current && current->alive()) {
    std::size_t waiting = 0;
    {
      std::lock_guard lock(mutex_);
      waiting = completions_.size();
    }
    platform::ChannelLog("★这次没能叫醒平台线程(错误码 " + std::to_string(current->lastError()) +
                         ")," + std::to_string(waiting) +
                         " 个待答复的调用先留在队里,等下一次成功时一起答复");
    return;
  }
  std::vector<Completion> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(completions_);
  }
  platform::ChannelLog("★回不到平台线程(窗口已经没了,多半正在退出),丢弃 " +
                       std::to_string(dropped.size()) + " 个待答复的调用");
  // Destroyed here, unrun.
}

void PlatformHopper::drain() {
  std::vector<Completion> due;
  {
    std::lock_guard lock(mutex_);
    // Swapping first lets a completion post again without a deadlock; what it posts lands in the
    // emptied list and waits for its own wake.
    due.swap(completions_);
  }
  for (Completion& completion : due) completion();
}

}  // namespace tarnwick::runner
