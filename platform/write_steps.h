#pragma once

// Numbered points between the durable writes of the system-proxy code (a
// value store replacement, one change set of the desktop's settings, the
// backup file, the log-in entry). Nothing happens there in the program; a
// test program hooks them to end its process between any two writes and
// show that every road back from there gives the user's settings back.

namespace tarnwick::platform {

using WriteStepHook = void (*)(const char* what);

// Called before each such write, on the writing thread.
void WriteStep(const char* what);

// For test programs only; nullptr removes the hook.
void SetWriteStepHookForTesting(WriteStepHook hook);

}  // namespace tarnwick::platform
