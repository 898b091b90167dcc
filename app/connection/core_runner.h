#pragma once

// The proxy core started by the application itself, in its latency-test
// mode: a latency round over every server, or a retest of one. The core is
// the executable "kavo-core" beside the running program; it is started
// directly with an argument list (never through a shell) and read as two
// streams of text lines. Tests put a scripted runner in its place.
//
// The test configuration holds every share link of the account, so it is
// written into the per-user product folder (0700) with mode 0600 and
// removed again by its user on every path.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace tarnwick::app {

// One running core. Lines come as signals on the UI thread, each without its
// line end and with malformed UTF-8 replaced.
class CoreRun : public QObject {
  Q_OBJECT

 public:
  // Stops the core; harmless after it has ended. No signal follows.
  virtual void kill() = 0;

 signals:
  void outLine(const QString& line);
  void errLine(const QString& line);
  // Standard output ended (the core exited or closed it) or failed to read.
  void outClosed();
};

class CoreRunner {
 public:
  virtual ~CoreRunner() = default;
  // The core executable's path; it may not exist.
  virtual QString corePath() const = 0;
  virtual bool coreExists() const = 0;
  // Starts the core with `args`; nothing, with the reason in `error`, when
  // it could not be started.
  virtual std::unique_ptr<CoreRun> start(const QStringList& args, QString* error) = 0;
};

// The real runner: starts `corePath` as a child process with the parent's
// environment and working folder.
std::unique_ptr<CoreRunner> makeProcessCoreRunner(QString corePath);
// "kavo-core" in the folder of the running program.
QString defaultCorePath();

// Writes a test configuration `fileName` into the per-user product folder
// (created 0700 when missing) with mode 0600 and gives its path; nothing,
// with the reason in `error`, when the folder is unknown or the write failed.
std::optional<QString> writeLatencyConfig(const QString& fileName, const QByteArray& utf8,
                                          QString* error);
// Removes a file written by writeLatencyConfig; a failure is ignored.
void removeLatencyConfig(const QString& path);

// The last lines a core run wrote to standard error, blank ones left out:
// what a run that gave no result is reported with.
class CoreErrTail {
 public:
  explicit CoreErrTail(int keep) : keep_(keep) {}
  void add(const QString& line) {
    if (line.trimmed().isEmpty()) return;
    lines_.append(line);
    if (lines_.size() > keep_) lines_.removeFirst();
  }
  bool isEmpty() const { return lines_.isEmpty(); }
  QString joined() const { return lines_.join(QStringLiteral(" ┃ ")); }

 private:
  int keep_;
  QStringList lines_;
};

}  // namespace tarnwick::app
