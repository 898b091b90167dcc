/*
 * Keeps one process-wide hook in an atomic pointer and calls it at each step, doing nothing while
 * it is null.
 */
#include "platform/write_steps.h"

#include <atomic>

namespace tarnwick::platform {
namespace {

std::atomic<WriteStepHook> gHook{nullptr};

}  // namespace

void WriteStep(const char* what) {
  // Loaded once into a local, so a hook removed by another thread between the test and the call
  // cannot lead to a null call.
  if (WriteStepHook hook = gHook.load()) hook(what);
}

void SetWriteStepHookForTesting(WriteStepHook hook) { gHook.store(hook); }

}  // namespace tarnwick::platform
