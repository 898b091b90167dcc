#pragma once

// One line of the proxy core's latency-test output (one JSON object per
// line), read once for both readers: the latency round and the single-server
// retest.

#include <QString>
#include <optional>

namespace tarnwick::app {

struct CoreLatencyLine {
  enum class Kind {
    ignored,  // blank, not JSON, not an object, or no usable "node"
    result,   // a server's result
    done,     // the closing line
  };
  Kind kind = Kind::ignored;
  // Why a result or closing line cannot be used (a "delay" or "total" that
  // is no number); the kind says which line it was. Empty when it can.
  QString error;

  QString tag;     // result: "node" read as text, never empty
  int delay = -1;  // result: "delay" as a whole number; -1 when absent or null
  QString reason;  // result: "reason" read as text; empty when absent or null

  std::optional<int> total;  // done: "total" when given
  bool timedOut = false;     // done: "timeout" is true
};

// Reads one line of output (surrounding blanks allowed). A number that does
// not fit in an int counts as not given: a delay of -1, no total.
CoreLatencyLine readCoreLatencyLine(const QString& raw);

}  // namespace tarnwick::app
