#pragma once

// Last words before a crash: an action run on the faulting thread when the
// process receives a fatal signal (a bad memory access, an illegal
// instruction, an arithmetic fault, an abort such as an uncaught C++
// exception). The action runs inside a signal handler, so it may do only
// async-signal-safe work: no heap, no locks, no stdio. Afterwards the signal
// takes its usual course, core dump and exit status included.

#include <thread>
#include <utility>

namespace tarnwick::platform {

using FatalSignalAction = void (*)();

// Installs the handlers (once per call; a later call replaces the action).
// The calling thread also gets an alternate signal stack, so a stack
// overflow on it still reaches the action.
void InstallFatalSignalHandlers(FatalSignalAction action);

// Gives the calling thread an alternate signal stack of its own, freed when
// the thread ends, so a stack overflow on it still reaches the action. Keeps
// a stack the thread already has.
void UseAlternateSignalStack();

// std::thread whose body first calls UseAlternateSignalStack: how every
// thread of the program is started.
template <typename Body>
std::thread StartThread(Body body) {
  return std::thread([body = std::move(body)]() mutable {
    UseAlternateSignalStack();
    body();
  });
}

// unlink() for signal handlers: true when the file is gone afterwards.
bool SignalSafeRemoveFile(const char* path);

}  // namespace tarnwick::platform
