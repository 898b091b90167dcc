#pragma once

// The file log "app.log" in the product's local data folder ("logs"), with
// its predecessor "app.log.1".
//
// Lines are stamped, queued and appended in batches: at once when 60 are
// waiting, else 800 ms after the first one. A batch is handed to the system
// whole, without waiting for the disk (see append() in the source). The file is rotated when it
// passes 1 MiB, at opening and after a flush. Opening is tried once per
// process, at the first line or the start-up banner; when it fails the file
// log stays off for the process. No failure reaches the caller. Lines not
// yet flushed when the process ends are lost.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace tarnwick::app {

class DiagLogFile {
 public:
  static constexpr qint64 kRotateBytes = 1'048'576;
  static constexpr int kBatchLines = 60;
  // A failed batch is kept for the next attempt only while no more than
  // this many lines wait in all.
  static constexpr int kMaxWaitingLines = 200;

  // False in test mode.
  static bool enabled();

  // Test mode (no file log; DiagLog persists its ring at once). By default it
  // follows the environment variable TARNWICK_TEST_MODE ("1" on);
  // setTestMode overrides that (nullopt: follow the environment again).
  static bool inTestMode();
  static void setTestMode(std::optional<bool> on);

  // Queues one line.
  static void write(const QString& line);
  // Appends every queued line now.
  static void flush();
  // Writes the start-up banner: time, version, system and language, and the
  // log file's path.
  static void header(const QString& version);

  // The log file's path; nothing when file logging is off.
  static std::optional<QString> path();
  // The folder of the log: ProductLocalDir() + "/logs", or "" when unknown.
  static QString folder();

  // Lines waiting for the next flush.
  static QStringList pending();

  // Back to "not opened", with nothing pending and no timer.
  static void resetForTest();
};

}  // namespace tarnwick::app
