#pragma once

// The preference file of the application module: one JSON object of text,
// integer and boolean values under text keys, in the per-user
// application-support folder ($XDG_CONFIG_HOME, else ~/.config, then
// "Tarnwick/prefs.json").
//
// Only the preferences store (Store, WinPrefs, and the few raw keys it hands
// out) goes through this class. Changes made through write() and the set
// functions are durable when the call returns: one atomic replace-write,
// flushed to disk, on the calling thread. The runner ends the process
// without running destructors and the module is not told of a quit, so
// nothing a caller relies on may wait in a buffer.
//
// The exceptions are values where a write lost to a killed process costs
// nothing but doing it again: the latency cache (measured again) and the
// session record's time stamp (confirmed again by the next heartbeat).
// writeInBackground() applies them in memory at once, takes a copy of what
// memory holds and leaves making the file's bytes and the same flushed
// replace-write (tens of milliseconds on a busy disk, more for a long server
// list) to the file's one writer thread, so the UI thread never waits for
// either; its task ends once the change is on disk. Background writes are
// never reordered with one another or with write(): at most one is on its
// way, write() waits for it before writing, and background writes asked
// meanwhile are merged into the next one.
//
// The file is read once and kept in memory; a changed location (tests move
// the environment) or reload() reads it again. A file that cannot be read,
// or is not JSON, is never overwritten: reads give nothing (callers fall back
// to their defaults), writes are refused, and every access tries to read it
// again. A file that is JSON but not an object counts as empty and is
// replaced by the first write.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/op_result.h"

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

// Puts `bytes` in place as the whole file at `path`. Background writes call
// it on a worker thread.
using FileWriter =
    std::function<platform::OpResult(const std::string& path, std::string_view bytes)>;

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
  // Waits for a background write on its way.
  ~PrefsFile();
  PrefsFile(const PrefsFile&) = delete;
  PrefsFile& operator=(const PrefsFile&) = delete;

  // Forgets what was read; the next access reads the file again. A
  // background write on its way is waited for, one not yet begun is dropped.
  void reload();

  // Takes `content`, read whole from `path` and parsed by the start-up
  // check, as what the file holds, so it is not read and parsed again.
  // Nothing is taken (the next access reads the file, as after reload())
  // when `path` is not the file's place now, a reader is set, the content is
  // no object, or anything was written since the check took `writesAtRead`.
  void adopt(const QString& path, nlohmann::ordered_json content, quint64 writesAtRead);
  // How many writes were asked of this file so far.
  quint64 writes() const { return writes_; }

  // Reads through `reader` instead of the file system (nullptr: the file
  // system again); for tests that play a file held open by another program.
  void setReader(FileReader reader);

  // Writes through `writer` instead of a flushed replace-write (nullptr: that
  // again); for tests that play a slow or failing disk. A background write
  // calls it on its worker thread.
  void setWriter(FileWriter writer);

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
  // Drops `key` from what is held in memory without writing: the file keeps
  // it until the next write, which leaves it out. For a value nobody reads
  // any more, not worth a write of its own.
  void forget(const QString& key);

  // For values that are only a cache. Applies the changes in memory at once
  // (reads and later writes see them, and keep them when the disk write
  // fails) and writes the file on a worker thread; true once that write
  // carrying them succeeded. Asked while another background write is on its
  // way, it joins the next one, made from memory as it is when that starts.
  // False at once, changing nothing, when the file could not be read.
  QCoro::Task<bool> writeInBackground(std::vector<Change> changes);

 private:
  struct Flight;
  class Writer;

  const nlohmann::ordered_json* find(const QString& key);
  bool ensureLoaded();
  bool readyToWrite();
  void noteFailure(bool& flag, const QString& line);
  void noteWrite(const platform::OpResult& result);
  std::shared_ptr<Flight> newFlight();
  void launch(std::shared_ptr<Flight> flight);
  void settle(std::shared_ptr<Flight> flight, bool startDue);
  void finishUnlaunched(const std::shared_ptr<Flight>& flight, bool ok);
  void waitForBackground();
  static QCoro::Task<> watch(std::shared_ptr<PrefsFile*> self, std::shared_ptr<Flight> flight);

  QString loadedPath_;
  bool loaded_ = false;
  quint64 writes_ = 0;
  nlohmann::ordered_json data_ = nlohmann::ordered_json::object();
  FileReader reader_;
  // Failures are logged once until the next success: the diagnostic log
  // persists itself through this file and would otherwise log its own
  // failures forever.
  bool readFailing_ = false;
  bool writeFailing_ = false;

  FileWriter writer_;
  // The background write on its way to disk, and the one due after it.
  std::shared_ptr<Flight> inFlight_;
  std::shared_ptr<Flight> due_;
  // The thread background writes are made and written on; none until the
  // first.
  std::unique_ptr<Writer> worker_;
  // Points at this file until it is destroyed; a background write that
  // finishes afterwards finds nothing to report to.
  std::shared_ptr<PrefsFile*> self_;
};

}  // namespace tarnwick::app
