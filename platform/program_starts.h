#pragma once

// How many programs the calling thread has started: helper programs run to
// completion and child processes alike, counted on the thread that asked
// for them (a child is forked on the launcher thread, but counts for its
// caller). Work on the UI thread is meant to start none; tests read this to
// check that a path keeps to that.

#include <cstdint>

namespace tarnwick::platform {

std::uint64_t ProgramStartsOnThisThread();

}  // namespace tarnwick::platform
