#pragma once

// The file that keeps the diagnostic log's ring beyond the process
// ("app_diag_log.txt" beside the preference file): the ring's entries,
// scrubbed, one after the other, each ended by "\n".
//
// Its cost follows what changed, not what the ring holds: the first save of
// a process replaces the file with the whole ring (the previous run's copy
// goes), later saves append only the entries that are new, and once the
// file holds twice the ring it is replaced by the ring again. Appends are
// handed to the system without a wait for the disk; only the replacements
// are durable writes. A crash of the program loses nothing handed over; a
// crash of the system may lose the last entries.
//
// Saves run, in the order asked, on one worker thread of their own, started
// at the first save and kept for the process: the UI thread never waits for
// the disk. Failures are ignored (the next save then replaces the file
// whole).

#include <QString>
#include <QStringList>
#include <optional>

namespace tarnwick::app {

class DiagRingFile {
 public:
  static constexpr const char* kFileName = "app_diag_log.txt";

  // Saves to `path` the ring `entries` (oldest first, each one line of the
  // ring already scrubbed), of which the last `added` are new since the
  // previous save to that path. Returns at once.
  static void save(const QString& path, QStringList entries, int added);

  // The last `max` lines stored at `path`, oldest first; an empty list for a
  // file that holds none, nothing when there is no file or it cannot be
  // read. Read on the calling thread: the log asks only before anything was
  // logged, when no save is on its way and the file holds at most twice the
  // ring.
  static std::optional<QStringList> load(const QString& path, int max);

  // For tests: blocks until every operation asked so far is done.
  static void settle();
  // For tests: settles, then forgets what was saved, so the next save
  // replaces the file whole.
  static void resetForTest();
};

}  // namespace tarnwick::app
