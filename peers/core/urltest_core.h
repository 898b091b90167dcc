#pragma once

// The stand-in core's latency test:
//
//   kavo-core -urltest -c CONFIG [-urltest-targets ...] [-urltest-mode ...]
//             [-clock-offset-ms N] [-urltest-only TAG]
//
// writes one JSON line per server of the configuration's "outbounds" on
// standard output, {"node": TAG, "delay": MS} or {"node": TAG, "delay":
// null, "reason": CODE}, then {"done": true, "total": N}. A server on a
// loopback address is measured: the time to open a TCP connection to it. A
// stand-in never leaves the machine, so any other server gets a steady
// delay derived from its name (a demo then shows a spread of values). An
// unreadable configuration is reported on standard error only.
//
// Tests script the output instead (TWCORE_URLTEST_SCRIPT): a file of JSON
// lines played in order, each one step:
//
//   {"node": ...} or {"done": ...}   printed on standard output as it is
//   {"raw": TEXT}                    TEXT printed as a line as it is
//   {"rawHex": "c328"}               these bytes printed as a line
//   {"stderr": TEXT}                 a line on standard error
//   {"sleepMs": N}                   a pause
//   {"hang": true}                   never ends (until killed)
//   {"exitCode": N}                  ends at once
//
// The script's end ends the run; without a "done" step no done line comes.
// Each launch is recorded in TWCORE_LAUNCH_LOG with its arguments, and
// TWCORE_URLTEST_COPY receives a copy of the configuration file.

#include <string>
#include <vector>

#include "peers/core/core_args.h"
#include "peers/core/core_knobs.h"

namespace tarnwick::peers {

// Gives the exit code.
int RunUrlTest(const CoreArgs& args, const CoreKnobs& knobs, const std::vector<std::string>& argv);

// The delay reported for a server that is not on loopback: steady per name,
// 40 to 339 ms.
int NameDelayMs(const std::string& name);

}  // namespace tarnwick::peers
