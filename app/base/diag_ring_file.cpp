/*
 * Keeps a ring of log entries on disk by appending what is new or rewriting the whole file. save()
 * posts each request to one worker thread, where saveNow() chooses between the two from its record
 * of the last path, the entry count and whether the file is intact. load() bypasses that record
 * and reads on the caller's thread. settle() and resetForTest() queue behind earlier saves and
 * block, so calling them on the worker thread would deadlock.
 */
#include "app/base/diag_ring_file.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QThread>

#include "platform/append_file.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"

namespace tarnwick::app {
namespace {

constexpr unsigned kFileMode = 0600;
constexpr unsigned kFolderMode = 0700;

// The worker thread and what it knows of the file. Never destroyed: lines
// may be saved until the very end of the process.
struct Worker {
  QThread thread;
  QObject context;  // lives on the thread; operations are posted to it
  // Touched on the worker thread only.
  QString path;         // where this process saved last
  qsizetype stored = 0; // the entries the file holds
  bool intact = false;  // the file holds what was saved there
};

// The static initializer runs once even if several threads arrive together. The object is leaked
// because destroying a QThread that is still running is fatal.
Worker& worker() {
  static Worker* const w = [] {
    auto* made = new Worker;
    made->thread.setObjectName(QStringLiteral("diag ring file"));
    made->context.moveToThread(&made->thread);
    made->thread.start();
    return made;
  }();
  return *w;
}

template <typename F>
void post(F&& operation) {
  QMetaObject::invokeMethod(&worker().context, std::forward<F>(operation), Qt::QueuedConnection);
}

// An entry containing line breaks takes several lines in the file but counts as one in `stored`.
QByteArray linesOf(const QStringList& entries, qsizetype from) {
  QByteArray bytes;
  for (qsizetype i = from; i < entries.size(); ++i) {
    bytes += entries[i].toUtf8();
    bytes += '\n';
  }
  return bytes;
}

// A short write counts as failure, although part of the bytes may already be in the file.
bool appendTo(const QString& path, const QByteArray& bytes) {
  platform::AppendFile file;
  if (!file.open(path.toStdString(), kFileMode)) return false;
  const std::string_view data(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  return file.write(data) == data.size();
}

bool replace(const QString& path, const QByteArray& bytes) {
  const std::string target = path.toStdString();
  const std::string folder = QFileInfo(path).path().toStdString();
  if (!platform::EnsureDir(folder, kFolderMode).ok) return false;
  const std::string_view data(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  return platform::WriteFileAtomic(target, data, kFileMode).ok;
}

// On the worker.
void saveNow(Worker& w, const QString& path, const QStringList& entries, qsizetype added) {
  // With a ring of 300, 599 stored plus 1 new is 600 and is appended; one more would make 601, so
  // the file is replaced and holds 300 again. When every entry is new, appending would save
  // nothing, so the file is replaced too.
  const bool appendable = w.intact && w.path == path && added < entries.size() &&
                          w.stored + added <= 2 * entries.size();
  if (appendable) {
    if (added <= 0) return;
    if (appendTo(path, linesOf(entries, entries.size() - added))) {
      w.stored += added;
    } else {
      // The file may now end in a partial line, so the next save must rewrite it from the full
      // ring.
      w.intact = false;
    }
    return;
  }
  w.path = path;
  w.intact = replace(path, linesOf(entries, 0));
  w.stored = w.intact ? entries.size() : 0;
}

std::optional<QStringList> read(const QString& path, int max) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  // readAll() can return partial data on an error, so the error state is checked before the bytes
  // are used.
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  QString text = QString::fromUtf8(bytes);
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  if (text.isEmpty()) return QStringList();
  QStringList lines = text.split(QLatin1Char('\n'));
  if (lines.size() > max) lines.remove(0, lines.size() - max);
  return lines;
}

}  // namespace

void DiagRingFile::save(const QString& path, QStringList entries, int added) {
  // The closure owns its copies, so the caller may change its ring at once.
  post([path, entries = std::move(entries), added] { saveNow(worker(), path, entries, added); });
}

std::optional<QStringList> DiagRingFile::load(const QString& path, int max) {
  return read(path, max);
}

void DiagRingFile::settle() {
  QMetaObject::invokeMethod(&worker().context, [] {}, Qt::BlockingQueuedConnection);
}

void DiagRingFile::resetForTest() {
  QMetaObject::invokeMethod(
      &worker().context,
      [] {
        Worker& w = worker();
        w.path.clear();
        w.stored = 0;
        w.intact = false;
      },
      Qt::BlockingQueuedConnection);
}

}  // namespace tarnwick::app
