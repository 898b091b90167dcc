#pragma once

// The two pure pieces of the fast way's 1-second tick: what the runner's
// fast-mode status means for the connection's status and message line, and
// the traffic rates from the core's cumulative byte counters.

#include <QString>
#include <QtGlobal>
#include <optional>

#include "app/connection/connect_result.h"

namespace tarnwick::app {

struct FastTickInput {
  MsgKind kind = MsgKind::none;
  QString message;
  bool proxyIsOurs = false;
  bool running = false;    // the core runs, as the runner just said
  bool busy = false;       // a connect or restart is in flight
  QString status;
  bool stopAsked = false;  // we asked for a stop, or the runner stopped it for the tray
  bool ranBefore = false;  // the core ran at the previous tick
};

struct FastTickView {
  bool unchanged = false;
  QString status;
  QString message;
  QString logLine;  // empty: nothing to log
  MsgKind kind = MsgKind::none;
  bool operator==(const FastTickView&) const = default;
};

FastTickView fastTickDecision(const FastTickInput& in);

// Rates in bytes per second from successive readings of cumulative counters.
class TrafficRateMeter {
 public:
  struct Rates {
    qint64 up = 0;
    qint64 down = 0;
    bool operator==(const Rates&) const = default;
  };

  // Takes the totals read at `nowMs`. Nothing for the first reading, for a
  // reading at the same millisecond, and when a counter went down (the core
  // restarted and counts from zero again); the totals are kept either way.
  std::optional<Rates> add(qint64 upTotal, qint64 downTotal, qint64 nowMs);
  void reset() { *this = TrafficRateMeter(); }

 private:
  qint64 lastUp_ = 0;
  qint64 lastDown_ = 0;
  std::optional<qint64> lastAt_;
};

}  // namespace tarnwick::app
