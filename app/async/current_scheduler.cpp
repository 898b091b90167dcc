/*
 * Forwards to one Installed slot, the same type whose Scope the header names ScopedScheduler.
 */
#include "app/async/current_scheduler.h"

namespace tarnwick::app {

using SchedulerSlot = Installed<Scheduler>;

Scheduler& scheduler() { return SchedulerSlot::get("the scheduler"); }

void setScheduler(Scheduler* s) { SchedulerSlot::set(s); }

Scheduler* installedScheduler() { return SchedulerSlot::current(); }

}  // namespace tarnwick::app
