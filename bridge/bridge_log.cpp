/*
 * Keeps one process-wide hook behind a mutex and hands each line to it, or to standard error when
 * the hook is empty.
 */
#include "bridge/bridge_log.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace tarnwick::bridge {

namespace {

std::mutex& hookMutex() {
  static std::mutex m;
  return m;
}

BridgeLog::Hook& currentHook() {
  static BridgeLog::Hook hook;
  return hook;
}

}  // namespace

BridgeLog::Hook BridgeLog::setHook(Hook hook) {
  std::lock_guard lock(hookMutex());
  return std::exchange(currentHook(), std::move(hook));
}

void BridgeLog::write(std::string_view line) {
  // Copied out so that the hook runs unlocked: a hook that itself calls write() or setHook() would
  // otherwise block on the mutex its own thread holds.
  Hook hook;
  {
    std::lock_guard lock(hookMutex());
    hook = currentHook();
  }
  if (hook) {
    hook(line);
    return;
  }
  std::string out = "[bridge] ";
  out.append(line);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace tarnwick::bridge
