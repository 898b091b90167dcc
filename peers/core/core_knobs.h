#pragma once

// The stand-in core's behaviour knobs, read from environment variables with
// the prefix "TWCORE_" (the runner passes them on; it only withholds
// "TORU_" and "KAVO_" variables):
//
//   TWCORE_DELAY_MS=N           wait N ms before listening
//   TWCORE_IGNORE_STOP=1        never end on the stop event
//   TWCORE_CRASH_AFTER_MS=N     after N ms print a "panic: " line and exit 2
//   TWCORE_CHATTER_MS=N         once listening, print a line every N ms
//   TWCORE_FAULT=KIND           one start-up fault:
//       reject_config       "启动失败: " the configuration, exit 1
//       port_in_use         "启动失败: 监听 ..." as if the port were taken, exit 1
//       stop_event_denied   "优雅停止通道开不起来: " when given an event, exit 1
//       exit_early          exit 0 at once, printing nothing
//       not_socks           listen, but answer like a web server
//       needs_auth          listen, but ask for user name and password
//                           (SOCKS5) or answer 407 (HTTP)
//       silent              listen, accept, never answer
//   TWCORE_FAULT_LAUNCHES=N     the fault applies to the first N launches
//                               only (counted in the launch record)
//   TWCORE_LAUNCH_LOG=PATH      append one JSON line per launch and event
//   TWCORE_DIRECT=1             forward to any address, names looked up,
//                               instead of loopback targets only (the demo
//                               run; never in tests)
//
// The local controller (core_controller.h), when the configuration names one:
//
//   TWCORE_CTL_CONFIGS_STATUS=N answer every PATCH /configs with status N
//                               (the mode is not applied)
//   TWCORE_CTL_TRAFFIC_STATUS=N answer every GET /traffic with status N
//   TWCORE_CTL_FAULT=KIND       silent      read the request, never answer
//                               close       read the request, close at once
//                               decreasing  /traffic totals fall from read to read
//
// The latency test (urltest_core.h):
//
//   TWCORE_URLTEST_SCRIPT=PATH  play this script instead of measuring
//   TWCORE_URLTEST_COPY=PATH    copy the configuration file given to PATH
//                               (0600) before anything else

#include <string>

namespace tarnwick::peers {

struct CoreKnobs {
  int delayMs = 0;
  bool ignoreStop = false;
  int crashAfterMs = -1;      // -1: never
  int chatterMs = -1;         // -1: quiet once listening
  std::string fault;          // empty: none
  int faultLaunches = -1;     // -1: every launch
  std::string launchLogPath;  // empty: no record
  bool direct = false;        // forward to any address
  int ctlConfigsStatus = -1;  // -1: normal answers
  int ctlTrafficStatus = -1;
  std::string ctlFault;
  std::string urlTestScript;  // empty: measure
  std::string urlTestCopy;    // empty: no copy

  static CoreKnobs FromEnvironment();
};

}  // namespace tarnwick::peers
