#pragma once

// The polite end of a process: on Linux a session manager, a service
// manager or `kill` ends a desktop program with SIGTERM, and a closing
// terminal with SIGHUP. Instead of dying at once, the runner hears about it
// on its main thread and takes its own way out.

#include <functional>

namespace tarnwick::platform {

// Routes SIGTERM and SIGHUP to `onMainThread` (with the signal number), run
// from the main thread's event loop. The signal handler only writes to a
// pipe. Call once, on the main thread, after the QCoreApplication exists.
void RouteTerminationSignals(std::function<void(int signal)> onMainThread);

}  // namespace tarnwick::platform
