/*
 * Fills a CoreKnobs from environment variables, treating an unset variable like an empty one and
 * replacing unusable numbers with the knob's default.
 */
#include "peers/core/core_knobs.h"

#include <cstdlib>
#include <string_view>

namespace tarnwick::peers {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Takes whole decimal numbers from 0 to 86400000. Trailing text, as in `20ms`, a negative value or
// a larger one gives `fallback`, so a knob is -1 only when the fallback says so, and -1 can stand
// for "not set".
int EnvInt(const char* name, int fallback) {
  const std::string text = Env(name);
  if (text.empty()) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || value < 0 || value > 86400000) return fallback;
  return static_cast<int>(value);
}

}  // namespace

CoreKnobs CoreKnobs::FromEnvironment() {
  CoreKnobs knobs;
  knobs.delayMs = EnvInt("TWCORE_DELAY_MS", 0);
  knobs.ignoreStop = Env("TWCORE_IGNORE_STOP") == "1";
  knobs.crashAfterMs = EnvInt("TWCORE_CRASH_AFTER_MS", -1);
  knobs.chatterMs = EnvInt("TWCORE_CHATTER_MS", -1);
  knobs.fault = Env("TWCORE_FAULT");
  knobs.faultLaunches = EnvInt("TWCORE_FAULT_LAUNCHES", -1);
  knobs.launchLogPath = Env("TWCORE_LAUNCH_LOG");
  knobs.direct = Env("TWCORE_DIRECT") == "1";
  knobs.ctlConfigsStatus = EnvInt("TWCORE_CTL_CONFIGS_STATUS", -1);
  knobs.ctlTrafficStatus = EnvInt("TWCORE_CTL_TRAFFIC_STATUS", -1);
  knobs.ctlFault = Env("TWCORE_CTL_FAULT");
  knobs.urlTestScript = Env("TWCORE_URLTEST_SCRIPT");
  knobs.urlTestCopy = Env("TWCORE_URLTEST_COPY");
  return knobs;
}

}  // namespace tarnwick::peers
