#pragma once

// The order in which the hidden gateway page tries the panel bases.
//
// One pass loads every base of the list once, in order, at its origin's
// root; a blank or unusable entry is passed over. When a pass has tried
// them all the walk reports exhaustion and, up to three times, starts a new
// pass 5 s later. After that it stays idle until it is stopped.
//
//   BaseWalk walk(listOfBases, loadRootPage, reportExhausted);
//   walk.next();   // first base; call again after each failed load
//   walk.stop();   // ready or unmounted: nothing is loaded any more
//   walk.resume(); // the ready page left its base: on with the walk
//
// Timers come from scheduler().

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

#include "app/async/scheduler.h"

namespace tarnwick::app {

class BaseWalk {
 public:
  static constexpr int kRetryPasses = 3;

  using Bases = std::function<QStringList()>;
  using Load = std::function<void(const QString& base, const QUrl& root)>;

  BaseWalk(Bases bases, Load load, std::function<void()> exhausted);

  // Loads the next untried base of this pass, or ends the pass.
  void next();
  // No further loads or passes.
  void stop();
  // Goes on after a stop with the next untried base of the current pass
  // (the page left the base it was ready on); passes already made count.
  void resume();
  // A pass is waiting to start.
  bool waiting() const { return retryTimer_.isActive(); }

 private:
  Bases bases_;
  Load load_;
  std::function<void()> exhausted_;
  QSet<QString> tried_;
  int retryPasses_ = 0;
  bool stopped_ = false;
  TimerHandle retryTimer_;
};

}  // namespace tarnwick::app
