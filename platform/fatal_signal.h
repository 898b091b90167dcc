#pragma once

// Last words before a crash: an action run on the faulting thread when the
// process receives a fatal signal (a bad memory access, an illegal
// instruction, an arithmetic fault, an abort such as an uncaught C++
// exception). The action runs inside a signal handler, so it may do only
// async-signal-safe work: no heap, no locks, no stdio. Afterwards the signal
// takes its usual course, core dump and exit status included.

namespace tarnwick::platform {

using FatalSignalAction = void (*)();

// Installs the handlers (once per call; a later call replaces the action).
// The calling thread also gets an alternate signal stack, so a stack
// overflow on it still reaches the action.
void InstallFatalSignalHandlers(FatalSignalAction action);

// unlink() for signal handlers: true when the file is gone afterwards.
bool SignalSafeRemoveFile(const char* path);

}  // namespace tarnwick::platform
