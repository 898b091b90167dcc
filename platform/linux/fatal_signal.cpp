#include "platform/fatal_signal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tarnwick::platform {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};

std::atomic<FatalSignalAction> gAction{nullptr};
// Static, so a thread whose stack ran out still has somewhere to run.
alignas(16) char gAltStack[64 * 1024];

void OnFatalSignal(int signal) {
  const int savedErrno = errno;
  if (FatalSignalAction action = gAction.load()) action();
  errno = savedErrno;
  // The handler was reset to the default on entry: a fault re-executes and
  // ends the process; a sent or raised signal is delivered again on return.
  ::raise(signal);
}

}  // namespace

void InstallFatalSignalHandlers(FatalSignalAction action) {
  gAction.store(action);
  stack_t stack{};
  stack.ss_sp = gAltStack;
  stack.ss_size = sizeof gAltStack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction handler {};
  handler.sa_handler = &OnFatalSignal;
  handler.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&handler.sa_mask);
  for (int signal : kFatalSignals) ::sigaction(signal, &handler, nullptr);
}

bool SignalSafeRemoveFile(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  return ::unlink(path) == 0 || errno == ENOENT;
}

}  // namespace tarnwick::platform
