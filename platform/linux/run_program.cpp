/*
 * Runs a program without a shell, captures its standard output and returns its exit code, or -1
 * when it could not run, was ended by a signal or ran out of time. The child gets /dev/null for
 * input and errors and a pipe for output. The parent first reads the pipe to its end and then
 * waits for the exit, both against one deadline. On a timeout the child's whole process group is
 * killed and the child is reaped.
 */
#include "platform/linux/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/linux/program_starts.h"
#include "platform/system_info.h"

extern char** environ;

namespace tarnwick::platform {

int RunProgramCapture(const std::string& program, const std::vector<std::string>& args,
                      std::string* output, const ProgramOptions& options) {
  output->clear();
  // The path must be absolute because posix_spawn does no PATH search.
  if (program.empty() || program.front() != '/' || ::access(program.c_str(), X_OK) != 0) return -1;
  // Noted before the pipe and the spawn, so an attempt that fails there counts as well.
  NoteProgramStart();
  int pipeFds[2];
  // Close-on-exec keeps both pipe ends out of the new program; the copy made on descriptor 1 does
  // not inherit the flag.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // A group of its own, so the time limit ends whatever the program started
  // as well.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // A given environment replaces the inherited one entirely, so an empty list starts the program
  // with no variables.
  if (options.environment) {
    for (const std::string& item : *options.environment) {
      envp.push_back(const_cast<char*>(item.c_str()));
    }
    envp.push_back(nullptr);
  }
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(),
                                    options.environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return -1;
  }

  const std::int64_t deadline = SteadyMs() + options.limitMs;
  bool timedOut = false;
  char buffer[4096];
  while (true) {
    const std::int64_t left = deadline - SteadyMs();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      // A failed poll is not a timeout: reading stops, but the exit is still waited for.
      timedOut = ready == 0;
      break;
    }
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of output can be seen only because the parent closed its own write end after the spawn.
    if (n <= 0) break;
    // Output past the cap is read and dropped, so the program does not block on a full pipe. With
    // a cap of 5000 and two reads of 4096, the second adds 904.
    const std::size_t room =
        output->size() < options.maxOutputBytes ? options.maxOutputBytes - output->size() : 0;
    output->append(buffer, std::min(room, static_cast<std::size_t>(n)));
  }
  ::close(pipeFds[0]);
  // Closing its output is not the end of a program: it is waited for within
  // the same limit.
  int status = 0;
  pid_t reaped = 0;
  while (!timedOut) {
    reaped = ::waitpid(pid, &status, WNOHANG);
    // Zero means the program is still running; an interrupted call is simply tried again.
    if (reaped != 0 && !(reaped < 0 && errno == EINTR)) break;
    if (SteadyMs() >= deadline) {
      timedOut = true;
      break;
    }
    timespec pause{0, 2 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  if (timedOut) {
    // Not reaped yet, so its process group cannot have been reused.
    ::kill(-pid, SIGKILL);
    // This wait may block, since SIGKILL cannot be ignored, and it keeps the child from staying a
    // zombie.
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
  } else if (reaped < 0) {
    return -1;
  }
  // Output captured before a timeout or a fatal signal stays in the caller's string despite the
  // -1.
  if (timedOut || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace tarnwick::platform
