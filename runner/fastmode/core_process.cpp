/*
 * Runs one core at a time: a child process, the thread that copies its output into the log, and an
 * optional stop event. The event is created before the spawn, since the plan passes its name to
 * the core. Stopping signals, waits, ends the group and joins the reader before the child is
 * released, because the reader uses the child through a raw pointer.
 */
#include "runner/fastmode/core_process.h"

#include <system_error>

#include "platform/fatal_signal.h"
#include "platform/win_error.h"
#include "runner/fastmode/fast_mode_result.h"
#include "runner/fastmode/system_proxy.h"

namespace tarnwick::runner {

CoreProcess::~CoreProcess() {
  std::string ignored;
  stopSequence(&ignored, CoreStopWaits{0, 0, 0});
}

bool CoreProcess::createStopEvent(const std::string& normalisedName) {
  stopEvent_.reset();
  stopEventName_.clear();
  std::uint32_t error = 0;
  stopEvent_ = platform::NamedEvent::Create(normalisedName, &error);
  // The old event is already gone here, so after a failure stopSequence takes the shorter wait for
  // a core without one.
  if (!stopEvent_) return false;
  stopEventName_ = normalisedName;
  return true;
}

// An earlier reader must have been joined before this call, even if its core has exited: assigning
// to a joinable std::thread ends the program. The log is opened only once the child has started,
// so a failed start leaves the previous tail readable.
bool CoreProcess::spawn(const CoreLaunchPlan& plan, const std::string& logPath,
                        const std::string& oldLogPath, std::string* detail) {
  platform::ChildProcessSpec spec;
  spec.exePath = plan.exePath;
  spec.args = plan.args;
  spec.environment = InheritEnvironmentWithout(plan.extraEnv);
  spec.workDir = plan.workDir;
  platform::OpResult failure;
  std::unique_ptr<platform::ChildProcess> child = platform::ChildProcess::Start(spec, &failure);
  if (!child) {
    AppendDetailItem(*detail, StepItem("start_core", failure.op, failure.err));
    return false;
  }
  log_.openForCore(logPath, oldLogPath);
  platform::ChildProcess* raw = child.get();
  try {
    reader_ = platform::StartThread([this, raw] { drainOutput(raw); });
  } catch (const std::system_error& e) {
    // Without a reader the core's output would fill the pipe and stall it,
    // and nobody would see its failure lines: end it rather than run it blind.
    const int code = e.code().value();
    child->killGroup();
    child.reset();
    log_.close();
    // A zero code would read as success, so EAGAIN stands in for it.
    AppendDetailItem(*detail, StepItem("start_core", "start_reader",
                                       platform::WinErrorFromErrno(code != 0 ? code : EAGAIN)));
    return false;
  }
  child_ = std::move(child);
  return true;
}

void CoreProcess::drainOutput(platform::ChildProcess* child) {
  char buffer[kCorePipeReadBytes];
  while (true) {
    std::uint32_t error = 0;
    const std::ptrdiff_t n = child->readOutput(buffer, sizeof buffer, &error);
    // End of output, an error and a cancelled read all end the thread.
    if (n <= 0) return;
    log_.appendChunk(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

bool CoreProcess::alive() { return child_ != nullptr && child_->running(); }

std::optional<std::uint32_t> CoreProcess::exitCode() {
  if (!child_) return std::nullopt;
  return child_->exitCode();
}

void CoreProcess::stopSequence(std::string* detail, const CoreStopWaits& waits) {
  const bool hadEvent = stopEvent_ != nullptr;
  if (stopEvent_) {
    std::uint32_t error = 0;
    if (!stopEvent_->set(&error)) {
      AppendDetailItem(*detail, StepItem("signal_stop", "set_event", error));
    }
  }
  if (child_) {
    if (!child_->waitForExit(hadEvent ? waits.afterEventMs : waits.withoutEventMs)) {
      child_->killGroup();
      child_->waitForExit(waits.afterTerminateMs);
    }
    child_->cancelRead();
    // What is left in the group goes too, as when a job is closed.
    child_->killGroup();
  }
  closeReaderAndLog();
  child_.reset();
  stopEvent_.reset();
  stopEventName_.clear();
}

void CoreProcess::stopReader() {
  if (child_) child_->cancelRead();
  // A thread cannot join itself, hence the id check.
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
}

void CoreProcess::closeReaderAndLog() {
  stopReader();
  // Closed only after the join, so that no read is still using it.
  if (child_) child_->closeOutput();
  log_.close();
}

}  // namespace tarnwick::runner
