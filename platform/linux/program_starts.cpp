/*
 * Counts program starts separately for each thread, so a reading reflects only starts noted on the
 * calling thread.
 */
#include "platform/linux/program_starts.h"

#include "platform/program_starts.h"

namespace tarnwick::platform {
namespace {

thread_local std::uint64_t tStarts = 0;

}  // namespace

void NoteProgramStart() { ++tStarts; }

std::uint64_t ProgramStartsOnThisThread() { return tStarts; }

}  // namespace tarnwick::platform
