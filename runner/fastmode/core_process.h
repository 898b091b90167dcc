#pragma once

// The running proxy core: the child process with its stop event and the
// thread that drains its output into the core log, and the fixed sequence
// that stops it. The fast-mode controller owns one and calls it under its
// lock; the reader thread is the only other thread in here.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "platform/named_event.h"
#include "runner/fastmode/core_launch.h"
#include "runner/fastmode/core_log.h"

namespace tarnwick::runner {

struct CoreStopWaits {
  int afterEventMs = 5000;   // the core's time to end after the stop event
  int withoutEventMs = 800;  // its time when it has no event
  int afterTerminateMs = 3000;
};

inline constexpr std::size_t kCorePipeReadBytes = 4096;

class CoreProcess {
 public:
  explicit CoreProcess(CoreLog& log) : log_(log) {}
  // Stops whatever is left (no event, no waits).
  ~CoreProcess();
  CoreProcess(const CoreProcess&) = delete;
  CoreProcess& operator=(const CoreProcess&) = delete;

  // Creates the stop event for a normalised name and keeps it. False when
  // it cannot be made (the core is then launched without one).
  bool createStopEvent(const std::string& normalisedName);

  // Starts the core as the plan says and its output reader, after opening
  // the core log afresh (its tail emptied). On failure adds
  // ("start_core", op, err) to `detail` and keeps nothing of the child.
  bool spawn(const CoreLaunchPlan& plan, const std::string& logPath, const std::string& oldLogPath,
             std::string* detail);

  bool held() const { return child_ != nullptr; }
  // A child is held and has not exited. Never blocks.
  bool alive();
  std::optional<std::uint32_t> exitCode();
  int pid() const { return child_ ? child_->pid() : 0; }

  // Signal the event, wait, end the group, release everything. Failure
  // items go to `detail`.
  void stopSequence(std::string* detail, const CoreStopWaits& waits);
  // Stops the reader once it has put into the log what the core had written
  // by now; the log stays open. For an exited core: its last lines (a
  // failure line, say) are then in the tail, which is what its end is
  // judged by.
  void stopReader();
  // Stops the reader and closes the core log; the child keeps running.
  void closeReaderAndLog();

 private:
  void drainOutput(platform::ChildProcess* child);

  CoreLog& log_;
  std::unique_ptr<platform::ChildProcess> child_;
  std::unique_ptr<platform::NamedEvent> stopEvent_;
  std::string stopEventName_;
  std::thread reader_;
};

}  // namespace tarnwick::runner
