#pragma once

// The counter behind ProgramStartsOnThisThread; every way of starting a
// program in this folder notes its start here, on the caller's thread.

namespace tarnwick::platform {

void NoteProgramStart();

}  // namespace tarnwick::platform
