/*
 * Turns one run of systemctl into a ServiceStatus. A query picks the program, checks the service
 * name byte by byte, runs `show` on the unit and hands the captured text to the parser. The parser
 * fills the status in stages: manager reached, service found, status known. It returns early when
 * a stage lacks its property, so the later fields keep their defaults. Nothing is cached between
 * queries.
 */
#include "platform/linux/systemd_service_query.h"

#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/run_program.h"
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

// The sub-state counts only in the active group: "active" with "exited" is stopped, "active" with
// "running" is running. An unlisted word gives 0, which the parser still reports with statusKnown
// set.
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
      // Set although systemctl was not run, so the caller sees a bad name, not an unreachable
      // manager.
      status.managerReached = true;
      status.openError = kErrorInvalidParameter;
      return status;
    }
  }
  std::string output;
  const ProgramOptions options{
      .limitMs = timeoutMs_,
      .environment = std::vector<std::string>{"LC_ALL=C", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                              "SYSTEMD_PAGER="},
      .maxOutputBytes = kMaxOutputBytes};
  // The "--" ends the options: IsUnitNameByte allows a leading dash, and such a unit would
  // otherwise be read as one. On a non-zero result any captured text is dropped and the default
  // status returned.
  if (RunProgramCapture(
          path,
          {"show", "--no-pager", "--property=LoadState,ActiveState,SubState,MainPID", "--", unit},
          &output, options) != 0) {
    return status;
  }
  return ParseSystemctlShow(output);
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
    // A last line without a newline is still read. It needs its own case because npos + 1 wraps to
    // 0, which would give the same text again and loop forever.
    output = eol == std::string_view::npos ? std::string_view() : output.substr(eol + 1);
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
      // Collecting the properties first makes their order irrelevant; a repeated name keeps its
      // last value.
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
      // stol throws on text such as "x" and on numbers too large for long. With a 64-bit long
      // 4294967297 parses, and the cast alone would turn it into 1.
      const long v = std::stol(pid->second);
      // A number beyond 32 bits is no process id: none, not a wrapped one.
      if (v > 0 && v <= 0xFFFFFFFFL) status.processId = static_cast<std::uint32_t>(v);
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
