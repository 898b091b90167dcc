#include "testing/virtual_scheduler.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "app/async/on_worker.h"

namespace tarnwick::app {

namespace {

// A runaway loop of timers (a step that re-arms a zero delay forever) would
// otherwise hang the test run without a word.
constexpr int kMaxFiringsPerCall = 1'000'000;
// Event-loop passes per settle() before it fails the test: a loop still busy
// after so many (a real timer of zero interval somewhere, a queued call that
// queues itself again) would otherwise hang, or leave work undone unnoticed.
constexpr int kMaxSettlePasses = 100'000;

// Counts the events delivered in the main thread while installed.
class EventCounter : public QObject {
 public:
  int count = 0;
  bool eventFilter(QObject*, QEvent*) override {
    ++count;
    return false;
  }
};

[[noreturn]] void runaway() {
  std::fputs("VirtualScheduler: timers keep re-arming at the same instant; giving up\n", stderr);
  std::abort();
}

}  // namespace

class VirtualScheduler::Timer final : public detail::TimerState {
 public:
  Timer(std::function<void()> callback, bool periodic, qint64 interval, qint64 due, quint64 seq)
      : TimerState(std::move(callback), periodic), interval(interval), due(due), seq(seq) {}

  qint64 interval;
  qint64 due;
  quint64 seq;

 protected:
  // Cancelled timers are dropped from the queue lazily.
  void stop() override {}
};

VirtualScheduler::VirtualScheduler() : install_(*this) {}

VirtualScheduler::~VirtualScheduler() = default;

std::shared_ptr<detail::TimerState> VirtualScheduler::startTimer(std::chrono::milliseconds delay,
                                                                 bool periodic,
                                                                 std::function<void()> callback) {
  auto timer = std::make_shared<Timer>(std::move(callback), periodic, delay.count(),
                                       steadyMs_ + delay.count(), nextSeq_++);
  timers_.push_back(timer);
  return timer;
}

std::shared_ptr<VirtualScheduler::Timer> VirtualScheduler::earliest() const {
  std::erase_if(timers_, [](const std::weak_ptr<Timer>& w) {
    const auto t = w.lock();
    return !t || !t->active();
  });
  std::shared_ptr<Timer> best;
  for (const auto& w : timers_) {
    auto t = w.lock();
    if (!best || std::tie(t->due, t->seq) < std::tie(best->due, best->seq)) {
      best = std::move(t);
    }
  }
  return best;
}

void VirtualScheduler::moveTo(qint64 steady) {
  wallMs_ += steady - steadyMs_;
  bootMs_ += steady - steadyMs_;
  steadyMs_ = steady;
}

void VirtualScheduler::suspend(std::chrono::milliseconds d) {
  if (d.count() < 0) {
    throw std::invalid_argument("VirtualScheduler::suspend: time does not run backwards");
  }
  settle();
  bootMs_ += d.count();
  wallMs_ += d.count();
  settle();
}

bool VirtualScheduler::fireNext(qint64 until) {
  const auto timer = earliest();
  if (!timer || timer->due > until) {
    return false;
  }
  moveTo(std::max(steadyMs_, timer->due));
  if (timer->periodic()) {
    timer->due += timer->interval;
    timer->seq = nextSeq_++;
  }
  timer->fire();
  settle();
  return true;
}

void VirtualScheduler::advance(std::chrono::milliseconds d) {
  if (d.count() < 0) {
    throw std::invalid_argument("VirtualScheduler::advance: time does not run backwards");
  }
  const qint64 target = steadyMs_ + d.count();
  settle();
  for (int fired = 0; fireNext(target); ++fired) {
    if (fired == kMaxFiringsPerCall) {
      runaway();
    }
  }
  moveTo(target);
  settle();
}

void VirtualScheduler::jump(std::chrono::milliseconds d) {
  if (d.count() < 0) {
    throw std::invalid_argument("VirtualScheduler::jump: time does not run backwards");
  }
  settle();
  const qint64 target = steadyMs_ + d.count();
  // Overdue timers become due at the new time, keeping their original order.
  std::vector<std::shared_ptr<Timer>> overdue;
  earliest();  // drops dead entries
  for (const auto& w : timers_) {
    if (auto t = w.lock(); t->due <= target) {
      overdue.push_back(std::move(t));
    }
  }
  std::sort(overdue.begin(), overdue.end(), [](const auto& a, const auto& b) {
    return std::tie(a->due, a->seq) < std::tie(b->due, b->seq);
  });
  for (const auto& t : overdue) {
    t->due = target;
    t->seq = nextSeq_++;
  }
  moveTo(target);
  for (int fired = 0; fireNext(target); ++fired) {
    if (fired == kMaxFiringsPerCall) {
      runaway();
    }
  }
  settle();
}

void VirtualScheduler::setWall(const QDateTime& t) { wallMs_ = t.toMSecsSinceEpoch(); }

void VirtualScheduler::setWall(qint64 msSinceEpoch) { wallMs_ = msSinceEpoch; }

void VirtualScheduler::settle() {
  auto* app = QCoreApplication::instance();
  if (app == nullptr) {
    return;
  }
  EventCounter counter;
  app->installEventFilter(&counter);
  bool idle = false;
  // Work on a worker thread (on_worker.h) takes real time and comes back
  // through the event loop: the loop is idle only once it has.
  const auto workerDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int pass = 0; pass < kMaxSettlePasses && !idle; ++pass) {
    counter.count = 0;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    idle = counter.count == 0;
    if (idle && gWorkersInFlight > 0 && std::chrono::steady_clock::now() < workerDeadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      idle = false;
      --pass;
    }
  }
  app->removeEventFilter(&counter);
  if (!idle) {
    ADD_FAILURE() << "VirtualScheduler::settle: the event loop is still busy after "
                  << kMaxSettlePasses << " passes; work is left queued";
  }
}

int VirtualScheduler::activeTimers() const {
  earliest();
  return static_cast<int>(timers_.size());
}

std::optional<std::chrono::milliseconds> VirtualScheduler::nextDue() const {
  const auto timer = earliest();
  if (!timer) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(std::max<qint64>(0, timer->due - steadyMs_));
}

bool VirtualScheduler::stepUntilDone(const bool& finished, qint64 deadline) {
  settle();
  for (int fired = 0; !finished; ++fired) {
    if (fired == kMaxFiringsPerCall) {
      runaway();
    }
    if (!fireNext(deadline)) {
      return false;
    }
  }
  return true;
}

}  // namespace tarnwick::app
