#include "app/async/real_scheduler.h"

#include <QDateTime>
#include <QTimer>
#include <limits>

#include "platform/system_info.h"

namespace tarnwick::app {

namespace {

class QtTimer final : public detail::TimerState {
 public:
  QtTimer(std::function<void()> callback, bool periodic)
      : TimerState(std::move(callback), periodic) {}
  ~QtTimer() override { release(); }

  void start(std::chrono::milliseconds delay) {
    timer_ = new QTimer;
    // Precise: the coarse default may be 5 % late, which adds up on a
    // periodic tick and blurs the short limits.
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setSingleShot(!periodic());
    const auto ms = std::min<qint64>(delay.count(), std::numeric_limits<int>::max());
    timer_->setInterval(static_cast<int>(ms));
    std::weak_ptr<TimerState> weak = weak_from_this();
    QObject::connect(timer_, &QTimer::timeout, [this, weak] {
      const auto self = weak.lock();
      if (!self) {
        return;
      }
      ++firing_;
      fire();
      --firing_;
    });
    timer_->start();
  }

 protected:
  void stop() override { release(); }

 private:
  void release() {
    if (timer_ == nullptr) {
      return;
    }
    timer_->stop();
    QObject::disconnect(timer_, nullptr, nullptr, nullptr);
    // A QTimer must not be deleted from inside its own timeout signal.
    if (firing_ > 0) {
      timer_->deleteLater();
    } else {
      delete timer_;
    }
    timer_ = nullptr;
  }

  QTimer* timer_ = nullptr;
  // Depth of timeout emissions on the stack (a callback may spin a nested loop).
  int firing_ = 0;
};

}  // namespace

qint64 RealScheduler::wallMs() const { return QDateTime::currentMSecsSinceEpoch(); }

qint64 RealScheduler::steadyMs() const {
  // The monotonic clock's own reference (roughly the boot), so readings are
  // large positive numbers and never look like "unset".
  QElapsedTimer t;
  t.start();
  return t.msecsSinceReference();
}

qint64 RealScheduler::bootMs() const { return platform::BootTimeMs(); }

std::shared_ptr<detail::TimerState> RealScheduler::startTimer(std::chrono::milliseconds delay,
                                                              bool periodic,
                                                              std::function<void()> callback) {
  auto timer = std::make_shared<QtTimer>(std::move(callback), periodic);
  timer->start(delay);
  return timer;
}

}  // namespace tarnwick::app
