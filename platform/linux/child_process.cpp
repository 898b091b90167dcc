#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <thread>

#include "platform/fatal_signal.h"
#include "platform/linux/program_starts.h"
#include "platform/system_info.h"
#include "platform/win_error.h"

namespace tarnwick::platform {
namespace {

// The thread every child is forked on. It is never stopped: a child's
// parent-death signal fires when its forking thread ends.
struct Launcher {
  explicit Launcher(pid_t owner) : pid(owner) {}
  const pid_t pid;  // the process this launcher's thread belongs to
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
};

void RunLauncher(Launcher* launcher) {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(launcher->mutex);
      launcher->wake.wait(lock, [launcher] { return !launcher->jobs.empty(); });
      job = std::move(launcher->jobs.front());
      launcher->jobs.pop_front();
    }
    job();
  }
}

std::atomic<Launcher*> gLauncher{nullptr};

// The launcher of this process. A process forked from the runner (tests do
// this) has no launcher thread even though the pointer was copied, so a
// launcher is only used by the process that made it; the parent's copy is
// left alone on purpose (its mutex may have been held at the fork).
Launcher& CurrentLauncher() {
  const pid_t self = ::getpid();
  Launcher* current = gLauncher.load();
  while (current == nullptr || current->pid != self) {
    auto* fresh = new Launcher(self);
    if (gLauncher.compare_exchange_strong(current, fresh)) {
      StartThread([fresh] { RunLauncher(fresh); }).detach();
      return *fresh;
    }
    delete fresh;
  }
  return *current;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A close-on-exec copy of `fd` numbered 3 or above, so that the child's
// dup2() onto 0, 1 and 2 never overwrites it; the original is closed.
int MoveAboveStdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

struct ForkInput {
  const char* exePath = nullptr;
  const char* workDir = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int nullFd = -1;
  int outputWrite = -1;
  int errorWrite = -1;
  int exeFd = -1;
  bool detached = false;
  pid_t parent = 0;
};

[[noreturn]] void ChildFail(int errorWrite, int error) {
  ssize_t ignored = ::write(errorWrite, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void ChildExec(const ForkInput& in) {
  if (in.detached) {
    ::setsid();
  } else {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The runner may have gone between the fork and the line above.
    if (::getppid() != in.parent) ::_exit(127);
  }
  // Signals arrive blocked: the handlers go back to their defaults before
  // any can run here.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (in.nullFd >= 0) {
    ::dup2(in.nullFd, 0);
  } else {
    ::close(0);
  }
  if (::dup2(in.outputWrite, 1) < 0 || ::dup2(in.outputWrite, 2) < 0)
    ChildFail(in.errorWrite, errno);
  if (in.workDir != nullptr && ::chdir(in.workDir) != 0) ChildFail(in.errorWrite, errno);
  // Nothing but the three standard streams reaches the program; the error
  // pipe and the program's own file close themselves at exec.
  int keep[2] = {in.errorWrite, in.exeFd};
  if (keep[1] >= 0 && keep[1] < keep[0]) std::swap(keep[0], keep[1]);
  unsigned from = 3;
  for (int fd : keep) {
    if (fd < 3) continue;
    if (static_cast<unsigned>(fd) > from) ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
    from = static_cast<unsigned>(fd) + 1;
  }
  ::close_range(from, ~0U, 0);
  if (in.exeFd >= 0) {
    ::execveat(in.exeFd, "", in.argv, in.envp, AT_EMPTY_PATH);
  } else {
    ::execve(in.exePath, in.argv, in.envp);
  }
  ChildFail(in.errorWrite, errno);
}

#if defined(__SANITIZE_ADDRESS__)
#define TARNWICK_CHILD_BY_FORK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_CHILD_BY_FORK 1
#endif
#endif

#ifndef TARNWICK_CHILD_BY_FORK
constexpr std::size_t kChildStackBytes = 64 * 1024;

int RunChild(void* input) { ChildExec(*static_cast<const ForkInput*>(input)); }
#endif

// Starts the child, which runs ChildExec(in). It shares the runner's memory
// until it has started the program or given up (as a vfork child does), on
// a stack of its own while this thread waits: a copy of the runner's memory
// would cost the copy of a large process's page tables, and then a
// copy-on-write fault on every page any thread of the runner writes, while
// the core is starting. Signals stay blocked on this thread meanwhile, so no
// handler of the runner's ever runs in the child. Under the address
// sanitizer, which cannot follow a thread onto such a stack, the child is a
// copy made by fork().
pid_t StartChild(ForkInput& in) {
#ifdef TARNWICK_CHILD_BY_FORK
  const pid_t pid = ::fork();
  if (pid == 0) ChildExec(in);
  return pid;
#else
  std::unique_ptr<char[]> stack(new (std::nothrow) char[kChildStackBytes]);
  if (!stack) {
    errno = ENOMEM;
    return -1;
  }
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::clone(RunChild, stack.get() + kChildStackBytes,
                            CLONE_VM | CLONE_VFORK | SIGCHLD, &in);
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return pid;
#endif
}

struct StartOutcome {
  pid_t pid = -1;
  int outputRead = -1;
  OpResult failure;
};

StartOutcome StartOnThisThread(const ChildProcessSpec& spec) {
  StartOutcome out;
  int outputPipe[2] = {-1, -1};
  // A detached child writes to /dev/null: a pipe would outlive its reader.
  if (spec.detached) outputPipe[1] = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (spec.detached ? outputPipe[1] < 0 : ::pipe2(outputPipe, O_CLOEXEC) != 0) {
    out.failure = OpResult::Failure("create_pipe", LastWinError());
    return out;
  }
  outputPipe[0] = MoveAboveStdio(outputPipe[0]);
  outputPipe[1] = MoveAboveStdio(outputPipe[1]);
  int errorPipe[2];
  if ((!spec.detached && outputPipe[0] < 0) || outputPipe[1] < 0 ||
      ::pipe2(errorPipe, O_CLOEXEC) != 0) {
    out.failure = OpResult::Failure("create_pipe", LastWinError());
    CloseFd(outputPipe[0]);
    CloseFd(outputPipe[1]);
    return out;
  }
  errorPipe[1] = MoveAboveStdio(errorPipe[1]);
  int nullFd = MoveAboveStdio(::open("/dev/null", O_RDONLY | O_CLOEXEC));

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.exePath.c_str()));
  for (const std::string& arg : spec.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : spec.environment)
    envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  ForkInput in;
  in.exePath = spec.exePath.c_str();
  in.workDir = spec.workDir.empty() ? nullptr : spec.workDir.c_str();
  in.argv = argv.data();
  in.envp = envp.data();
  in.nullFd = nullFd;
  in.outputWrite = outputPipe[1];
  in.errorWrite = errorPipe[1];
  in.exeFd = spec.exeFd;
  in.detached = spec.detached;
  in.parent = ::getpid();

  const pid_t pid = errorPipe[1] < 0 ? -1 : StartChild(in);
  const int forkError = errno;
  CloseFd(outputPipe[1]);
  CloseFd(errorPipe[1]);
  CloseFd(nullFd);
  if (pid < 0) {
    out.failure = OpResult::Failure("create_process", WinErrorFromErrno(forkError));
    CloseFd(outputPipe[0]);
    CloseFd(errorPipe[0]);
    return out;
  }
  // The error pipe closes at a successful exec; otherwise it carries errno.
  int childError = 0;
  ssize_t got;
  do {
    got = ::read(errorPipe[0], &childError, sizeof childError);
  } while (got < 0 && errno == EINTR);
  CloseFd(errorPipe[0]);
  if (got > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    out.failure = OpResult::Failure("create_process", WinErrorFromErrno(childError));
    CloseFd(outputPipe[0]);
    return out;
  }
  out.pid = pid;
  out.outputRead = outputPipe[0];
  return out;
}

}  // namespace

std::uint32_t ExitCodeOfSignal(int signalNumber) {
  switch (signalNumber) {
    case SIGKILL:
    case SIGTERM:
    case SIGINT:
    case SIGHUP:
    case SIGQUIT:
      return 1;
    case SIGSEGV:
      return 0xC0000005u;
    case SIGBUS:
      return 0xC0000006u;
    case SIGILL:
      return 0xC000001Du;
    case SIGFPE:
      return 0xC0000094u;
    case SIGABRT:
      return 3;
    default:
      return 128u + static_cast<std::uint32_t>(signalNumber);
  }
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const ChildProcessSpec& spec, OpResult* failure) {
  if (spec.exePath.empty()) {
    *failure = OpResult::Failure("create_process", kErrorFileNotFound);
    return nullptr;
  }
  NoteProgramStart();
  auto task = std::make_shared<std::packaged_task<StartOutcome()>>(
      [&spec] { return StartOnThisThread(spec); });
  std::future<StartOutcome> done = task->get_future();
  Launcher& launcher = CurrentLauncher();
  {
    std::lock_guard<std::mutex> lock(launcher.mutex);
    launcher.jobs.push_back([task] { (*task)(); });
  }
  launcher.wake.notify_one();
  StartOutcome outcome = done.get();
  if (outcome.pid < 0) {
    *failure = outcome.failure;
    return nullptr;
  }
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = outcome.pid;
  child->outputFd_ = outcome.outputRead;
  child->pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, outcome.pid, 0));
  child->cancelFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  child->detached_ = spec.detached;
  if (spec.detached) child->cancelRead();
  *failure = OpResult::Success();
  return child;
}

ChildProcess::~ChildProcess() {
  if (detached_) {
    // Reaped now when it has already exited; otherwise it is left running
    // and is reaped by whoever adopts it (or at this process's exit).
    if (!running()) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!reaped_) ::waitpid(pid_, nullptr, WNOHANG);
    }
    CloseFd(pidFd_);
    CloseFd(outputFd_);
    CloseFd(cancelFd_);
    return;
  }
  killGroup();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!reaped_) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
    }
  }
  CloseFd(pidFd_);
  CloseFd(outputFd_);
  CloseFd(cancelFd_);
}

void ChildProcess::noteExit(int code, int status) {
  exited_ = true;
  exitCode_ = code == CLD_EXITED ? static_cast<std::uint32_t>(status) : ExitCodeOfSignal(status);
}

bool ChildProcess::running() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (exited_) return false;
  siginfo_t info{};
  // WNOWAIT leaves the child a zombie: its pid, and so its group id, stays
  // reserved until the destructor reaps it, so killGroup() never hits a
  // stranger that was given the same number.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
    if (info.si_pid == pid_) {
      noteExit(info.si_code, info.si_status);
      return false;
    }
    return true;
  }
  if (errno == ECHILD) {
    // Somebody else reaped it: gone, exit code unknown.
    exited_ = true;
    reaped_ = true;
    exitCode_ = 0;
    unknownCode_ = true;
    return false;
  }
  return true;
}

bool ChildProcess::waitForExit(int limitMs) {
  const std::int64_t deadline = SteadyMs() + (limitMs > 0 ? limitMs : 0);
  while (running()) {
    const std::int64_t left = deadline - SteadyMs();
    if (left <= 0) return false;
    if (pidFd_ >= 0) {
      pollfd p{pidFd_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left));
    } else {
      ::usleep(static_cast<useconds_t>(left < 10 ? left * 1000 : 10000));
    }
  }
  return true;
}

std::optional<std::uint32_t> ChildProcess::exitCode() {
  if (running()) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  if (unknownCode_) return std::nullopt;
  return exitCode_;
}

void ChildProcess::killGroup() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (reaped_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

std::ptrdiff_t ChildProcess::readOutput(char* buffer, std::size_t size, std::uint32_t* error) {
  *error = 0;
  while (true) {
    if (cancelSeen_) {
      // Only this thread reads, so the bytes counted at the cancel are
      // still there and the read does not block.
      if (cancelLeft_ <= 0) return 0;
      const ssize_t n = ::read(outputFd_, buffer, std::min(size, std::size_t(cancelLeft_)));
      if (n > 0) {
        cancelLeft_ -= static_cast<int>(n);
        return n;
      }
      if (n == 0) return 0;
      if (errno == EINTR) continue;
      *error = LastWinError();
      return -1;
    }
    pollfd p[2] = {{outputFd_, POLLIN, 0}, {cancelFd_, POLLIN, 0}};
    const int ready = ::poll(p, cancelFd_ >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      *error = LastWinError();
      return -1;
    }
    if (cancelFd_ >= 0 && (p[1].revents & POLLIN) != 0) {
      // What is queued now is bounded by the pipe's size: a writer still
      // running cannot keep the reader from stopping.
      cancelSeen_ = true;
      int queued = 0;
      cancelLeft_ = outputFd_ >= 0 && ::ioctl(outputFd_, FIONREAD, &queued) == 0 ? queued : 0;
      continue;
    }
    const ssize_t n = ::read(outputFd_, buffer, size);
    if (n >= 0) return n;
    if (errno == EINTR || errno == EAGAIN) continue;
    *error = LastWinError();
    return -1;
  }
}

void ChildProcess::cancelRead() {
  if (cancelFd_ < 0) return;
  const std::uint64_t one = 1;
  ssize_t ignored = ::write(cancelFd_, &one, sizeof one);
  (void)ignored;
}

void ChildProcess::closeOutput() { CloseFd(outputFd_); }

}  // namespace tarnwick::platform
