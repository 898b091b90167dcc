#pragma once

// GIO's settings objects may not be used from two threads at once, and a
// store that watches its file (GIO's keyfile store) reloads it on the main
// context that was current where the store was first made. So every use of
// GSettings in this process runs on one thread of its own, which makes the
// store, owns every settings object and runs their main context; a reload
// there can never meet a read or a write.

#include <functional>

namespace tarnwick::platform {

// Runs `work` on the settings thread and returns when it is done; called on
// that thread, runs it at once. Calls from several threads run one after
// another, each in full. Programs `work` starts count for the caller's
// thread.
void RunOnSettingsThread(const std::function<void()>& work);

}  // namespace tarnwick::platform
