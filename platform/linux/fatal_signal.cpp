#include "platform/fatal_signal.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <cerrno>

namespace tarnwick::platform {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};

std::atomic<FatalSignalAction> gAction{nullptr};
constexpr std::size_t kAltStackBytes = 64 * 1024;
// Static, so a thread whose stack ran out still has somewhere to run.
alignas(16) char gAltStack[kAltStackBytes];

// A thread's own alternate stack, mapped with an inaccessible page below it
// so a handler that overruns it faults instead of writing over other memory.
class ThreadAltStack {
 public:
  ThreadAltStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const long least = ::sysconf(_SC_SIGSTKSZ);
    const std::size_t wanted =
        std::max(kAltStackBytes, least > 0 ? static_cast<std::size_t>(least) : 0);
    size_ = page + (wanted + page - 1) / page * page;
    void* memory = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    ::mprotect(memory, page, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(memory) + page;
    stack.ss_size = size_ - page;
    if (::sigaltstack(&stack, nullptr) != 0) {
      ::munmap(memory, size_);
      return;
    }
    memory_ = memory;
  }
  ~ThreadAltStack() {
    if (memory_ == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(memory_, size_);
  }
  ThreadAltStack(const ThreadAltStack&) = delete;
  ThreadAltStack& operator=(const ThreadAltStack&) = delete;

 private:
  void* memory_ = nullptr;
  std::size_t size_ = 0;
};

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

void UseAlternateSignalStack() {
  // Made on the first call in each thread, undone at its end.
  thread_local ThreadAltStack stack;
  (void)stack;
}

bool SignalSafeRemoveFile(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  return ::unlink(path) == 0 || errno == ENOENT;
}

}  // namespace tarnwick::platform
