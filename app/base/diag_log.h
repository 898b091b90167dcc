#pragma once

// The diagnostic log: the one logging call of the application module.
//
// DiagLog::add(line) sends the line, scrubbed, to the console and the file
// log (DiagLogFile), and, stamped as given, to an in-memory ring of the last
// 300 lines that the diagnostics report shows. The ring is persisted through
// the ring store the start-up wires in (the preferences' "app_diag_log",
// Store::keepDiagLogRing), scrubbed as a whole, at most every 2 s. add()
// never waits for input or output and never throws.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tarnwick::app {

class DiagLog {
 public:
  static constexpr int kRingLines = 300;

  // Where the ring outlives the process. The log sits below the store that
  // keeps it, so the store hands these in rather than the log reaching up.
  struct RingStore {
    std::function<QCoro::Task<std::optional<QString>>()> load;
    std::function<QCoro::Task<>(QString text)> save;
  };
  // Replaces the ring store; an empty one keeps the ring in memory only.
  static void setRingStore(RingStore store);

  static void add(const QString& line);

  // The ring joined by "\n", or "(暂无)" when it is empty. The first call
  // takes the persisted ring of an earlier run when nothing was logged yet.
  static QCoro::Task<QString> load();

  // The ring as it is now, oldest line first.
  static QStringList lines();

  // Routes what escapes guarded asynchronous steps (spawn) and timers into
  // this log.
  static void installAsyncErrorSink();

  // Test mode: no file log, and the ring is persisted at once instead of
  // after 2 s. Kept by DiagLogFile, which follows it too.
  static bool inTestMode();
  static void setTestMode(std::optional<bool> on);

  // Empties the ring, forgets that load() ran and drops a pending persist.
  static void resetForTest();
};

}  // namespace tarnwick::app
