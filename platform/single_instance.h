#pragma once

// One running copy per user: the first instance holds a named lock for as
// long as its process lives, a second start finds it held, and a client
// (the installer's quit request) can test for it without taking it.
//
// On Linux the lock is an open-file-description lock on a file in the
// user's runtime folder. The process end releases it, however the process
// ends, and the lock file descriptor is never inherited by children, so a
// proxy core that outlives a crashed runner never keeps it held.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// The per-user folder for the runner's rendezvous files, made 0700 on
// demand: $XDG_RUNTIME_DIR/Tarnwick when XDG_RUNTIME_DIR is absolute, else
// the product's local folder + "/run"; empty when neither is known.
std::string InstanceRuntimeDir();

enum class InstanceLock : int {
  kAcquired = 0,      // this process holds the lock from now on
  kHeldElsewhere = 1, // another process holds it: a second instance
  kFailed = 2,        // the lock could not be made: go on as the first
};

// Takes the lock `name`. The lock is held until the process ends; there is
// no way to give it up earlier.
InstanceLock AcquireInstanceLock(std::string_view name, std::uint32_t* error);

// Tests the lock `name` without taking it: 0 nobody holds it, 1 it is held,
// 2 the lock file exists but cannot be opened (access denied), 3 any other
// error.
int ProbeInstanceLock(std::string_view name);

}  // namespace tarnwick::platform
