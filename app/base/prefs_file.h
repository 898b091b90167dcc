#pragma once

// The preference file of the application module: one JSON object of text,
// integer and boolean values under text keys, in the per-user
// application-support folder ($XDG_CONFIG_HOME, else ~/.config, then
// "Tarnwick/prefs.json").
//
// Only the preferences store (Store, WinPrefs, and the few raw keys it hands
// out) goes through this class. Every change is written to disk at once with
// one atomic replace-write: the runner ends the process without running
// destructors and the module is not told of a quit, so nothing may wait in
// a buffer.
//
// The file is read once and kept in memory; a changed location (tests move
// the environment) or reload() reads it again. A file that cannot be read,
// or is not JSON, is never overwritten: reads give nothing (callers fall back
// to their defaults), writes are refused, and every access tries to read it
// again. A file that is JSON but not an object counts as empty and is
// replaced by the first write.

#include <QByteArray>
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwick::app {

// Outcome of reading a whole file.
struct FileRead {
  enum class Status { ok, missing, fileSystemError, otherError };
  Status status = Status::ok;
  QByteArray bytes;  // ok only
  QString error;     // the reason, for logs and notes; empty when ok

  bool isOk() const { return status == Status::ok; }
};

using FileReader = std::function<FileRead(const QString& path)>;

// Reads `path` whole; a missing file is Status::missing, any other failure
// to open or read Status::fileSystemError.
FileRead readWholeFile(const QString& path);

class PrefsFile {
 public:
  static constexpr const char* kFileName = "prefs.json";

  // One change of a batch: a value to store, or nullopt to remove the key.
  using Change = std::pair<QString, std::optional<nlohmann::ordered_json>>;

  // The process-wide preference file: the one start-up installed through
  // Installed<PrefsFile>.
  static PrefsFile& instance();

  // Where the file is for the current environment; empty when neither
  // $XDG_CONFIG_HOME nor $HOME is an absolute path.
  static QString defaultPath();

  PrefsFile();
  PrefsFile(const PrefsFile&) = delete;
  PrefsFile& operator=(const PrefsFile&) = delete;

  // Forgets what was read; the next access reads the file again.
  void reload();

  // Reads through `reader` instead of the file system (nullptr: the file
  // system again); for tests that play a file held open by another program.
  void setReader(FileReader reader);

  // The value when the file could be read and holds one of that type.
  std::optional<QString> getString(const QString& key);
  std::optional<qint64> getInt(const QString& key);
  std::optional<bool> getBool(const QString& key);

  // Applies all changes in one write. False when the file could not be read
  // or written; nothing changes then, in memory or on disk.
  bool write(const std::vector<Change>& changes);
  bool setString(const QString& key, const QString& value);
  bool setInt(const QString& key, qint64 value);
  bool setBool(const QString& key, bool value);
  bool remove(const QString& key);

 private:
  const nlohmann::ordered_json* find(const QString& key);
  bool ensureLoaded();
  void noteFailure(bool& flag, const QString& line);

  QString loadedPath_;
  bool loaded_ = false;
  nlohmann::ordered_json data_ = nlohmann::ordered_json::object();
  FileReader reader_;
  // Failures are logged once until the next success: the diagnostic log
  // persists itself through this file and would otherwise log its own
  // failures forever.
  bool readFailing_ = false;
  bool writeFailing_ = false;
};

}  // namespace tarnwick::app
