// The longest time the main thread does not get back to its event loop, as
// the user feels it: the longest gap between the firings of a 1 ms timer
// while the watch lives.

#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

namespace tarnwick::bench {

class StallWatch {
 public:
  StallWatch() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      longestNs_ = std::max(longestNs_, clock_.nsecsElapsed() - lastNs_);
      lastNs_ = clock_.nsecsElapsed();
    });
    clock_.start();
    timer_.start();
  }
  double longestMs() const { return static_cast<double>(longestNs_) / 1e6; }
  // The same, the time since the last firing counted as a gap: work that
  // ends before the timer ever fires is a stall of its whole length.
  double longestMsUpToNow() const {
    return static_cast<double>(std::max(longestNs_, clock_.nsecsElapsed() - lastNs_)) / 1e6;
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 lastNs_ = 0;
  qint64 longestNs_ = 0;
};

// The floor of a stall figure: the longest stall of a bare event loop that
// runs for `ms` milliseconds.
inline double BareLoopStallMs(int ms) {
  StallWatch watch;
  QEventLoop loop;
  QTimer::singleShot(std::max(1, ms), &loop, &QEventLoop::quit);
  loop.exec();
  return watch.longestMsUpToNow();
}

}  // namespace tarnwick::bench
