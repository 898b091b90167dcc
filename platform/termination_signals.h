#pragma once

// The polite end of a process: on Linux a session manager, a service
// manager or `kill` ends a desktop program with SIGTERM, a closing terminal
// with SIGHUP, and Ctrl+C or Ctrl+\ in the starting terminal with SIGINT or
// SIGQUIT. Instead of dying at once, the runner hears about it on its main
// thread and takes its own way out.

#include <functional>

namespace tarnwick::platform {

// Catches SIGTERM, SIGHUP, SIGINT and SIGQUIT from now on: the handler only
// writes the signal number into a pipe, where it waits until it is routed.
// Call once, early, before anything that a signal must not cut short.
void CatchTerminationSignals();

// Routes the caught signals (those that came before this call included) to
// `onMainThread` (with the signal number), run from the main thread's event
// loop. Catches them first when CatchTerminationSignals() was not called.
// Call once, on the main thread, after the QCoreApplication exists.
void RouteTerminationSignals(std::function<void(int signal)> onMainThread);

}  // namespace tarnwick::platform
