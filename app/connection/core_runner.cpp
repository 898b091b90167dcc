/*
 * Runs the proxy core as a child process and keeps the config files for latency tests. The runner
 * starts a ProcessCoreRun, whose output goes through one LineSplitter per stream and leaves as
 * outLine and errLine signals. When the process ends by itself, the remaining output is sent and
 * outClosed follows once; a killed run goes silent instead. The config functions write to the
 * per-user folder and delete by path.
 */
#include "app/connection/core_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <string>

#include "app/base/json_text.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"

namespace tarnwick::app {
namespace {

// Splits a byte stream into lines; a final line without its end is given
// when the stream closes.
class LineSplitter {
 public:
  template <typename Emit>
  void feed(const QByteArray& bytes, Emit&& emitLine) {
    // A read can stop in the middle of a line, so the rest waits for the next one: "ab\r\ncd"
    // emits "ab" and keeps "cd". Decoding whole lines also keeps together a character whose bytes
    // came in two reads.
    pending_.append(bytes);
    qsizetype start = 0;
    for (qsizetype nl = pending_.indexOf('\n'); nl >= 0; nl = pending_.indexOf('\n', start)) {
      qsizetype end = nl;
      if (end > start && pending_[end - 1] == '\r') --end;
      emitLine(json_text::qstr(QByteArrayView(pending_.constData() + start, end - start)));
      start = nl + 1;
    }
    pending_.remove(0, start);
  }
  template <typename Emit>
  void finish(Emit&& emitLine) {
    if (!pending_.isEmpty()) emitLine(json_text::qstr(pending_));
    pending_.clear();
  }

 private:
  QByteArray pending_;
};

class ProcessCoreRun : public CoreRun {
 public:
  ProcessCoreRun() {
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, this, [this] {
      out_.feed(process_.readAllStandardOutput(), [this](const QString& l) { emit outLine(l); });
    });
    QObject::connect(&process_, &QProcess::readyReadStandardError, this, [this] {
      err_.feed(process_.readAllStandardError(), [this](const QString& l) { emit errLine(l); });
    });
    QObject::connect(&process_, &QProcess::finished, this, [this] { closeOnce(); });
    QObject::connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
      // A failed start is left out because start() reports it through its return value. A crash
      // also raises finished, and closed_ makes the second call do nothing.
      if (e == QProcess::Crashed || e == QProcess::ReadError) closeOnce();
    });
  }
  ~ProcessCoreRun() override { kill(); }

  bool start(const QString& program, const QStringList& args, QString* error) {
    process_.setProgram(program);
    process_.setArguments(args);
    process_.start(QIODevice::ReadOnly);
    // Blocks the calling thread until the process has started or failed to.
    if (!process_.waitForStarted()) {
      if (error) *error = process_.errorString();
      return false;
    }
    return true;
  }

  void kill() override {
    // Marked closed and disconnected before the kill, because waitForFinished() can deliver
    // signals: without this, lines or outClosed could still reach the owner of a run it has given
    // up.
    closed_ = true;
    QObject::disconnect(&process_, nullptr, this, nullptr);
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(2000);
    }
  }

 private:
  void closeOnce() {
    if (closed_) return;
    closed_ = true;
    // Drains what is still buffered, then releases unfinished last lines, and only then reports
    // the close, so a listener has the whole output when outClosed arrives.
    out_.feed(process_.readAllStandardOutput(), [this](const QString& l) { emit outLine(l); });
    err_.feed(process_.readAllStandardError(), [this](const QString& l) { emit errLine(l); });
    out_.finish([this](const QString& l) { emit outLine(l); });
    err_.finish([this](const QString& l) { emit errLine(l); });
    emit outClosed();
  }

  QProcess process_;
  LineSplitter out_;
  LineSplitter err_;
  bool closed_ = false;
};

class ProcessCoreRunner : public CoreRunner {
 public:
  explicit ProcessCoreRunner(QString path) : path_(std::move(path)) {}
  QString corePath() const override { return path_; }
  bool coreExists() const override {
    const QFileInfo info(path_);
    // A folder can carry the executable bit too, so being a regular file is checked as well.
    return info.isFile() && info.isExecutable();
  }
  std::unique_ptr<CoreRun> start(const QStringList& args, QString* error) override {
    auto run = std::make_unique<ProcessCoreRun>();
    // On failure the run is destroyed here, and the caller gets null with the reason in error.
    if (!run->start(path_, args, error)) return nullptr;
    return run;
  }

 private:
  QString path_;
};

}  // namespace

std::unique_ptr<CoreRunner> makeProcessCoreRunner(QString corePath) {
  return std::make_unique<ProcessCoreRunner>(std::move(corePath));
}

QString defaultCorePath() {
  return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("kavo-core"));
}

std::optional<QString> writeLatencyConfig(const QString& fileName, const QByteArray& utf8,
                                          QString* error) {
  // Without a known folder nothing is written; there is no fallback to another place.
  const std::string folder = platform::ProductLocalDir();
  if (folder.empty()) {
    if (error) *error = QStringLiteral("the per-user data folder is unknown");
    return std::nullopt;
  }
  if (const platform::OpResult made = platform::EnsureDir(folder, 0700); !made.ok) {
    if (error) *error = QStringLiteral("cannot create %1 (%2)").arg(QString::fromStdString(folder)).arg(made.err);
    return std::nullopt;
  }
  const std::string path = folder + "/" + fileName.toStdString();
  // Mode 0600 lets only the owner read the config, matching the 0700 asked for the folder. The
  // size is passed explicitly, so the bytes need no terminating zero.
  const platform::OpResult written = platform::WriteFileAtomic(
      path, std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), 0600,
      /*flush=*/false);
  if (!written.ok) {
    if (error) {
      *error = QStringLiteral("cannot write %1 (%2 %3)")
                   .arg(QString::fromStdString(path), QString::fromStdString(written.op))
                   .arg(written.err);
    }
    return std::nullopt;
  }
  return QString::fromStdString(path);
}

void removeLatencyConfig(const QString& path) {
  // An empty path means there is nothing to delete. A file that is already gone just makes
  // remove() return false, which is ignored.
  if (!path.isEmpty()) QFile::remove(path);
}

}  // namespace tarnwick::app
