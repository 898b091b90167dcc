#pragma once

// The runner's process entry and lifecycle: the two short-lived client
// modes, the single instance, the crash-time restore, the start-up
// self-heal, the main window and the one way out, which gives the user's
// proxy back and ends the process without running destructors.

#include <QStringList>
#include <cstdint>
#include <functional>

namespace tarnwick::bridge {
class Engine;
}

namespace tarnwick::runner {

class AppWindow;

// Starts the application module in the engine with its arguments.
using ApplicationEntry = std::function<void(bridge::Engine& engine, const QStringList& arguments)>;

// The whole process; returns only the exit code of a client mode or a
// second instance. A run that cannot make its window ends the process with
// exit code 1, a normal run with exit code 0, both without destructors.
int RunnerMain(int argc, char** argv, const ApplicationEntry& application);

// The one quit path: hides the window, gives the user's proxy back, stops
// the helper client and ends the event loop. Main thread.
void QuitApplication(AppWindow& window);

// Whether a message on the instance endpoint from `senderUid` is taken: only
// from this user or the administrator.
bool IsTrustedInstanceSender(bool senderKnown, std::uint32_t senderUid, std::uint32_t ownUid);

}  // namespace tarnwick::runner
