#include "runner/fastmode/sysproxy_turn.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/folders.h"
#include "platform/process_turn.h"
#include "platform/text_util.h"
#include "platform/win_error.h"
#include "runner/fastmode/sysproxy_names.h"

namespace tarnwick::runner {
namespace {

// The threads of this process take the turn one at a time here; the first
// level of a holder takes the processes' turn on the lock file beside the
// backup, and the last lets it go.
struct ProcessState {
  std::recursive_timed_mutex threads;
  int depth = 0;
  std::unique_ptr<platform::ProcessTurn> file;
  std::uint32_t fileError = 0;
};

ProcessState& State() {
  static ProcessState* state = new ProcessState;
  return *state;
}

std::unique_ptr<platform::ProcessTurn> TakeFileTurn(int limitMs, std::uint32_t* error) {
  const std::string dir = platform::ProductLocalDir();
  if (dir.empty()) {
    *error = platform::kErrorPathNotFound;
    return nullptr;
  }
  const platform::OpResult made = platform::EnsureDir(dir, 0700);
  if (!made.ok) {
    *error = made.err;
    return nullptr;
  }
  auto turn = std::make_unique<platform::ProcessTurn>(
      platform::JoinPath(dir, kSysProxyTurnFileName), limitMs);
  if (turn->held()) return turn;
  *error = turn->error();
  return nullptr;
}

}  // namespace

SysProxyTurn::SysProxyTurn(int limitMs) {
  ProcessState& state = State();
  const auto start = std::chrono::steady_clock::now();
  if (!state.threads.try_lock_for(std::chrono::milliseconds(limitMs))) {
    error_ = platform::kErrorTimeout;
    return;
  }
  locked_ = true;
  if (state.depth++ == 0) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    state.fileError = 0;
    state.file = TakeFileTurn(std::max(0, limitMs - static_cast<int>(waited.count())),
                              &state.fileError);
  }
  held_ = state.file != nullptr;
  error_ = state.fileError;
}

SysProxyTurn::~SysProxyTurn() {
  if (!locked_) return;
  ProcessState& state = State();
  if (--state.depth == 0) state.file.reset();
  state.threads.unlock();
}

}  // namespace tarnwick::runner
