#pragma once

// The start-up check of the preference file.
//
// A damaged preference file, or one another program (a virus scanner) holds
// open, must not keep the application from starting. The guard runs once,
// before any preference is read: it retries a file that cannot be read, and
// moves a file that is broken, and reads broken in the same way twice 400 ms
// apart, to a dated backup name so the application starts with fresh
// settings. It never throws; its result is one note for the diagnostic log,
// or nothing when there is nothing to report.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

#include "app/base/prefs_file.h"

namespace tarnwick::app {

class PrefsFileGuard {
 public:
  // What the guard does to the outside world; tests replace parts of it.
  struct Io {
    // The preference file's path, or nothing when there is no
    // application-support folder.
    std::function<QCoro::Task<std::optional<QString>>()> locate;
    std::function<bool(const QString& path)> exists;
    FileReader read;
    // Renames; the file-system error text on failure.
    std::function<std::optional<QString>(const QString& from, const QString& to)> rename;
  };

  static Io defaultIo();

  // Locates the file (3 s at most) and checks it.
  static QCoro::Task<std::optional<QString>> checkAndRepairOnThisPlatform(int attempts = 10,
                                                                          Io io = defaultIo());
  static QCoro::Task<std::optional<QString>> locate();
  // `sound`, when given, receives the file's parsed content when the file
  // was read and found sound.
  static QCoro::Task<std::optional<QString>> checkAndRepair(
      QString path, int attempts = 10, Io io = defaultIo(),
      std::optional<nlohmann::ordered_json>* sound = nullptr);

  // Why these bytes are no usable preference file: invalid UTF-8, not JSON,
  // or an object with a null value. Nothing for an empty file and for JSON
  // that is not an object.
  static std::optional<QString> brokenReason(const QByteArray& bytes);
  // The same, keeping in `parsed` what a sound file holds.
  static std::optional<QString> brokenReason(const QByteArray& bytes,
                                             std::optional<nlohmann::ordered_json>* parsed);

  // path + ".broken-" + the local time as yyyyMMdd-HHmmss.
  static QString backupPath(const QString& path, const QDateTime& localTime);
};

}  // namespace tarnwick::app
