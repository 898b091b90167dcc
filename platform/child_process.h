#pragma once

// A child program that lives and dies with the runner: the stand-in for a
// process started suspended inside a kill-on-close job object with its output
// going into a pipe.
//
// The child runs in a process group of its own (so the whole group can be
// ended at once, as closing a job ends everything in it) and is set to
// receive SIGKILL when its parent goes away, crash and SIGKILL included.
//
// Linux sends that parent-death signal when the *thread* that forked the
// child ends, not when the process does. Every child is therefore forked on
// one process-wide launcher thread that is started on first use and never
// ends; callers on any thread, short-lived ones included, hand the fork to it
// and wait for the outcome.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/op_result.h"

namespace tarnwick::platform {

struct ChildProcessSpec {
  std::string exePath;                   // full path of the program
  std::vector<std::string> args;         // arguments after the program
  std::vector<std::string> environment;  // the complete environment, "NAME=value" each
  std::string workDir;                   // working folder; empty keeps the runner's
  // A program that must outlive the runner (a setup program that ends the
  // runner itself): no parent-death signal, a session of its own, standard
  // output and error to /dev/null (readOutput() gives 0 at once), and the
  // destructor leaves it running.
  bool detached = false;
  // When not -1: the program is started from this open file (read-only,
  // close-on-exec), not from `exePath`, which is then only its argv[0].
  int exeFd = -1;
};

// The exit code of a child in the runner's terms. A normal exit gives its
// code. A child ended by a signal gives the code the Windows counterpart
// would report: 1 for a termination request from outside (SIGKILL, SIGTERM,
// SIGINT, SIGHUP, SIGQUIT), as a process ended through the task manager
// reports 1; 0xC0000005 for SIGSEGV, 0xC0000006 for SIGBUS, 0xC000001D for
// SIGILL, 0xC0000094 for SIGFPE, 3 for SIGABRT (as abort() exits); 128 plus
// the signal number for any other signal.
std::uint32_t ExitCodeOfSignal(int signalNumber);

class ChildProcess {
 public:
  // Starts the program: standard input from /dev/null, standard output and
  // standard error into one pipe that readOutput() drains, no other file
  // descriptor inherited. On failure gives nullptr and sets `failure` to
  // ("create_pipe", err) or ("create_process", err), err being the Windows
  // error of the failed step (a missing or non-executable program fails
  // here, not later).
  static std::unique_ptr<ChildProcess> Start(const ChildProcessSpec& spec, OpResult* failure);

  // Ends whatever is left of the group, reaps the child and closes the pipe.
  // May wait briefly for the killed child; never call it on the UI thread.
  // A detached child is left running, and reaped only when it has exited.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  // Becomes readable once the child has exited (for an event loop to
  // watch); -1 when the system cannot give one.
  int exitFd() const { return pidFd_; }

  // True while the child has not exited. Never blocks. An exited child is
  // not reaped before the destructor, so its process group can still be
  // signalled safely until then.
  bool running();
  // Waits up to `limitMs` for the child to exit; true when it has exited.
  bool waitForExit(int limitMs);
  // The exit code (see ExitCodeOfSignal) once the child has exited.
  std::optional<std::uint32_t> exitCode();

  // SIGKILL to the child, then to every process left in its group (the
  // counterpart of terminating it and closing its job). Safe to repeat.
  void killGroup();

  // Reads the child's output. Blocks until bytes arrive; gives the count,
  // 0 when every writer has closed the pipe or after cancelRead(), and -1
  // with the Windows error in `error` when reading fails. One reader only.
  std::ptrdiff_t readOutput(char* buffer, std::size_t size, std::uint32_t* error);
  // Makes readOutput() stop blocking: it still gives what was in the pipe
  // when it saw the cancel (the last lines of a child that has exited, which
  // its reader may not have reached yet), then 0 from then on. Any thread.
  void cancelRead();
  // Closes the read end. Only once no thread is inside readOutput().
  void closeOutput();

 private:
  ChildProcess() = default;
  void noteExit(int code, int status);

  int pid_ = -1;
  int pidFd_ = -1;
  int outputFd_ = -1;
  int cancelFd_ = -1;
  std::mutex mutex_;
  bool exited_ = false;
  std::uint32_t exitCode_ = 0;
  bool unknownCode_ = false;  // reaped by somebody else
  bool reaped_ = false;
  bool detached_ = false;
  // The reader's own: the cancel has been seen, and how much of what was in
  // the pipe then is still to be given.
  bool cancelSeen_ = false;
  int cancelLeft_ = 0;
};

}  // namespace tarnwick::platform
