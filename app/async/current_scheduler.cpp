#include "app/async/current_scheduler.h"

#include "app/async/installed.h"

namespace tarnwick::app {

using SchedulerSlot = Installed<Scheduler>;

Scheduler& scheduler() { return SchedulerSlot::get("the scheduler"); }

void setScheduler(Scheduler* s) { SchedulerSlot::set(s); }

Scheduler* installedScheduler() { return SchedulerSlot::current(); }

ScopedScheduler::ScopedScheduler(Scheduler& s) : previous_(SchedulerSlot::current()) {
  setScheduler(&s);
}

ScopedScheduler::~ScopedScheduler() { setScheduler(previous_); }

}  // namespace tarnwick::app
