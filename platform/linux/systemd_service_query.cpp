#include "platform/linux/systemd_service_query.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/win_error.h"

namespace tarnwick::platform {
namespace {

constexpr const char* kSystemctlCandidates[] = {"/usr/bin/systemctl", "/bin/systemctl"};
constexpr size_t kMaxOutputBytes = 65536;

bool IsUnitNameByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '@' || c == ':';
}

std::string DefaultSystemctl() {
  for (const char* path : kSystemctlCandidates) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

struct RunResult {
  bool ran = false;  // started, ended by itself within the time limit, exit status 0
  std::string output;
};

// Runs `path` with `argv` and a fixed environment, collecting standard
// output for at most `timeoutMs`.
RunResult RunCollecting(const std::string& path, const std::vector<std::string>& args,
                        int timeoutMs) {
  RunResult result;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char envLang[] = "LC_ALL=C";
  char envPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char envPager[] = "SYSTEMD_PAGER=";
  char* envp[] = {envLang, envPath, envPager, nullptr};

  pid_t pid = -1;
  const int spawnError = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawnError != 0) {
    ::close(pipeFds[0]);
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool timedOut = false;
  char buffer[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd pfd{pipeFds[0], POLLIN, 0};
    const int r = ::poll(&pfd, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      timedOut = r == 0;
      break;
    }
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (result.output.size() < kMaxOutputBytes) result.output.append(buffer, size_t(n));
  }
  ::close(pipeFds[0]);
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.ran = !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

std::uint32_t StateOf(std::string_view active, std::string_view sub) {
  if (active == "active" || active == "reloading" || active == "refreshing") {
    // An active unit whose main process has ended serves nothing.
    return sub == "exited" || sub == "dead" ? kServiceStopped : kServiceRunning;
  }
  if (active == "inactive" || active == "failed") return kServiceStopped;
  if (active == "activating") return kServiceStartPending;
  if (active == "deactivating") return kServiceStopPending;
  return 0;
}

}  // namespace

SystemdServiceQuery::SystemdServiceQuery(std::string systemctlPath, int timeoutMs)
    : systemctlPath_(std::move(systemctlPath)), timeoutMs_(timeoutMs) {}

ServiceStatus SystemdServiceQuery::query(const std::string& serviceName) {
  ServiceStatus status;
  const std::string path = systemctlPath_.empty() ? DefaultSystemctl() : systemctlPath_;
  if (path.empty()) return status;
  const std::string unit = SystemdUnitName(serviceName);
  for (char c : serviceName) {
    if (!IsUnitNameByte(c)) {
      status.managerReached = true;
      status.openError = kErrorInvalidParameter;
      return status;
    }
  }
  const RunResult run =
      RunCollecting(path,
                    {"systemctl", "show", "--no-pager",
                     "--property=LoadState,ActiveState,SubState,MainPID", "--", unit},
                    timeoutMs_);
  if (!run.ran) return status;
  return ParseSystemctlShow(run.output);
}

std::string SystemdUnitName(std::string_view serviceName) {
  std::string unit(serviceName);
  if (!unit.ends_with(".service")) unit += ".service";
  return unit;
}

ServiceStatus ParseSystemctlShow(std::string_view output) {
  std::map<std::string, std::string, std::less<>> props;
  while (!output.empty()) {
    const size_t eol = output.find('\n');
    std::string_view line = output.substr(0, eol);
    output = eol == std::string_view::npos ? std::string_view() : output.substr(eol + 1);
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
      props[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
    }
  }
  ServiceStatus status;
  const auto load = props.find("LoadState");
  if (load == props.end() || load->second.empty()) return status;
  status.managerReached = true;
  if (load->second == "not-found") {
    status.openError = kErrorServiceDoesNotExist;
    return status;
  }
  status.serviceFound = true;
  const auto active = props.find("ActiveState");
  if (active == props.end() || active->second.empty()) return status;
  const auto sub = props.find("SubState");
  status.statusKnown = true;
  status.currentState = StateOf(active->second, sub == props.end() ? "" : sub->second);
  if (const auto pid = props.find("MainPID"); pid != props.end()) {
    try {
      const long v = std::stol(pid->second);
      if (v > 0) status.processId = static_cast<std::uint32_t>(v);
    } catch (const std::exception&) {
      status.processId = 0;
    }
  }
  return status;
}

std::shared_ptr<ServiceQuery> SystemServiceQuery() {
  return std::make_shared<SystemdServiceQuery>();
}

}  // namespace tarnwick::platform
