// The process-wide scheduler every part of `app` reads its time from.
//
// The module entry installs the real one at start-up; tests install a
// virtual one for their own lifetime (ScopedScheduler). Code that only
// uses a scheduler it was given includes scheduler.h instead.

#pragma once

#include "app/async/installed.h"
#include "app/async/scheduler.h"

namespace tarnwick::app {

// The installed process-wide scheduler; using it before start-up installed
// one is a fault.
Scheduler& scheduler();
// Installs `s` as the process-wide scheduler; nullptr uninstalls.
// The caller keeps ownership and must uninstall before destroying it.
void setScheduler(Scheduler* s);
// The installed scheduler, or nullptr before start-up installed one; for the
// few callers that must work even then (the diagnostic log).
Scheduler* installedScheduler();

// Installs a scheduler for its own lifetime and then puts back the previous one.
using ScopedScheduler = Installed<Scheduler>::Scope;

}  // namespace tarnwick::app
