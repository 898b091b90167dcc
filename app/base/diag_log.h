#pragma once

// The diagnostic log: the one logging call of the application module.
//
// DiagLog::add(line) sends the line, scrubbed, to the console and the file
// log (DiagLogFile), and, stamped as given, to an in-memory ring of the last
// 300 lines that the diagnostics report shows. The ring is persisted,
// scrubbed, at most every 2 s, in the file of its own that the ring store
// names (DiagRingFile, beside the preference file: Store::keepDiagLogRing);
// a save costs the lines logged since the one before, never a write of the
// preference file. add() never waits for input or output and never throws.
//
// A line is bounded before it is scrubbed: a longer one is cut to its
// start (kLineChars) with a note, so a panel's reply or a program's output
// of megabytes costs the log no more than a page of text. The ring keeps a
// line so cut as it was scrubbed: cut, its text no longer reads whole to
// the scrubber that the report passes the ring through.
//
// Each line is scrubbed once: the ring's persisted copy is the stamp and the
// scrubbed line, which is what scrubbing the stamped line gives (a stamp
// holds nothing the scrubber masks, and no mask reaches across the space
// after it or across the line breaks between entries).

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tarnwick::app {

class DiagLog {
 public:
  static constexpr int kRingLines = 300;
  // A longer line keeps its scrubbed start, at most this many characters,
  // and a note that says how long it was; the rest is never scrubbed.
  static constexpr qsizetype kLineChars = 2048;

  // Where the ring outlives the process. The log sits below the store that
  // keeps it, so the store hands these in rather than the log reaching up.
  struct RingStore {
    // The ring's file; empty when there is no place for it.
    std::function<QString()> path;
    // The copy earlier versions kept in the preference file ("app_diag_log"),
    // read when the ring's file is missing.
    std::function<QCoro::Task<std::optional<QString>>()> legacy;
    // Called at the first save of a process, which replaces that copy: the
    // preference file may leave it out from its next write on.
    std::function<void()> retireLegacy;
  };
  // Replaces the ring store; an empty one keeps the ring in memory only.
  static void setRingStore(RingStore store);

  // Any thread may call it: a line from a thread other than the
  // application's is handed to that thread (queued, in the order it was
  // logged) and reaches the console, the file log and the ring there.
  static void add(const QString& line);

  // The ring joined by "\n", or "(暂无)" when it is empty. The first call
  // takes the persisted ring of an earlier run when nothing was logged yet.
  static QCoro::Task<QString> load();
  // The same ring as its entries, oldest first: an entry may hold line
  // breaks (a panel's message, an error's text), so only the ring knows
  // where one starts. An earlier run's entries are read back from its
  // lines: a line that starts with a stamp starts an entry, any other line
  // goes on the entry before it (text logged in an earlier run was scrubbed
  // whole before it was stored, so a line of it that only looks stamped
  // uncovers nothing when it is shown apart).
  static QCoro::Task<QStringList> loadEntries();
  // `entries` as load() gives the ring.
  static QString text(const QStringList& entries);

  // The ring as it is now, oldest line first.
  static QStringList lines();

  // Routes what escapes guarded asynchronous steps (spawn) and timers into
  // this log.
  static void installAsyncErrorSink();

  // Test mode: no file log, and the ring is persisted at once instead of
  // after 2 s. Kept by DiagLogFile, which follows it too.
  static bool inTestMode();
  static void setTestMode(std::optional<bool> on);

  // Blocks until the ring's saves asked so far are in its file; for tests.
  static void settleForTest();

  // Empties the ring, forgets that load() ran and drops a pending persist;
  // the next save replaces the ring's file whole.
  static void resetForTest();
};

}  // namespace tarnwick::app
