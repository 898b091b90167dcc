#include "app/async/current_scheduler.h"

#include "app/async/real_scheduler.h"

namespace tarnwick::app {

namespace {

Scheduler*& installed() {
  static Scheduler* s = nullptr;
  return s;
}

}  // namespace

Scheduler& scheduler() {
  if (Scheduler* s = installed()) {
    return *s;
  }
  static RealScheduler real;
  return real;
}

void setScheduler(Scheduler* s) { installed() = s; }

ScopedScheduler::ScopedScheduler(Scheduler& s) : previous_(installed()) { setScheduler(&s); }

ScopedScheduler::~ScopedScheduler() { setScheduler(previous_); }

}  // namespace tarnwick::app
