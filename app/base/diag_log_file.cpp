#include "app/base/diag_log_file.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSysInfo>

#include "app/async/current_scheduler.h"
#include "platform/append_file.h"
#include "platform/folders.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kFlushDelay = 800ms;

struct FileLogState {
  bool opened = false;
  std::optional<QString> path;
  qint64 size = 0;
  QStringList pending;
  TimerHandle flushTimer;
  std::optional<bool> testMode;
};

// Never destroyed: lines may be logged until the very end of the process.
FileLogState& fileLogState() {
  static FileLogState* s = new FileLogState;
  return *s;
}

QString rotatedPath(const QString& path) { return path + QStringLiteral(".1"); }

// Moves app.log to app.log.1 (replacing an older one); when that cannot be
// done the file is emptied instead, so it never grows without bound.
void rotate() {
  FileLogState& s = fileLogState();
  const QString& path = *s.path;
  const QString old = rotatedPath(path);
  const bool moved = (!QFileInfo::exists(old) || QFile::remove(old)) && QFile::rename(path, old);
  if (!moved) QFile::resize(path, 0);
  s.size = 0;
}

void open() {
  FileLogState& s = fileLogState();
  s.opened = true;
  if (!DiagLogFile::enabled()) return;
  const QString folder = DiagLogFile::folder();
  if (folder.isEmpty() || !platform::EnsureDir(folder.toStdString(), 0700).ok) return;
  s.path = folder + QStringLiteral("/app.log");
  const QFileInfo info(*s.path);
  if (info.exists() && !info.isFile()) {
    s.path.reset();
    return;
  }
  s.size = info.exists() ? info.size() : 0;
  if (s.size > DiagLogFile::kRotateBytes) rotate();
}

// Hands the batch to the system, which keeps it when the program ends or
// is killed and puts it on the disk within its writeback interval. It is
// not synced: a log line is not worth a wait on the disk, and a status line
// logged every few seconds would otherwise keep the disk busy for as long
// as the program runs; only a crash of the whole system loses the last
// seconds of the log.
bool append(const QString& path, const QByteArray& bytes) {
  platform::AppendFile file;
  if (!file.open(path.toStdString())) return false;
  const std::string_view data(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  return file.write(data) == data.size();
}

// The log works before start-up installed the clock: it then reads the
// system's time and writes at once.
QDateTime wallNow() {
  Scheduler* clock = installedScheduler();
  return clock ? clock->wallNow() : QDateTime::currentDateTime();
}

QString stamp() { return wallNow().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")); }

}  // namespace

bool DiagLogFile::enabled() { return !inTestMode(); }

bool DiagLogFile::inTestMode() {
  if (const auto& forced = fileLogState().testMode) return *forced;
  return qEnvironmentVariable("TARNWICK_TEST_MODE") == QLatin1String("1");
}

void DiagLogFile::setTestMode(std::optional<bool> on) { fileLogState().testMode = on; }

QString DiagLogFile::folder() {
  const std::string product = platform::ProductLocalDir();
  if (product.empty()) return {};
  return QString::fromStdString(product) + QStringLiteral("/logs");
}

std::optional<QString> DiagLogFile::path() { return fileLogState().path; }

QStringList DiagLogFile::pending() { return fileLogState().pending; }

void DiagLogFile::write(const QString& line) {
  FileLogState& s = fileLogState();
  if (!s.opened) open();
  if (!s.path) return;
  s.pending.append(stamp() + QLatin1Char(' ') + line);
  Scheduler* clock = installedScheduler();
  if (s.pending.size() >= kBatchLines || !clock) {
    flush();
  } else if (!s.flushTimer.isActive()) {
    s.flushTimer = clock->singleShot(kFlushDelay, [] { flush(); });
  }
}

void DiagLogFile::flush() {
  FileLogState& s = fileLogState();
  s.flushTimer.cancel();
  if (!s.path || s.pending.isEmpty()) return;
  const QStringList taken = std::exchange(s.pending, {});
  const QByteArray bytes = (taken.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
  if (append(*s.path, bytes)) {
    s.size += bytes.size();
    if (s.size > kRotateBytes) rotate();
    return;
  }
  // Kept for the next attempt while the backlog stays small; a log that
  // cannot be written must not eat the memory.
  if (taken.size() + s.pending.size() <= kMaxWaitingLines) s.pending = taken + s.pending;
}

void DiagLogFile::header(const QString& version) {
  FileLogState& s = fileLogState();
  if (!s.opened) open();
  if (!s.path) return;
  const QString started = wallNow().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  write(QStringLiteral("════════ 启动 ") + started + QStringLiteral(" ════════"));
  write(QStringLiteral("版本=") + version + QStringLiteral(" 系统=") + QSysInfo::kernelType() +
        QLatin1Char(' ') + QSysInfo::prettyProductName() + QStringLiteral(" 语言=") +
        QLocale::system().name());
  write(QStringLiteral("日志文件=") + *s.path);
}

void DiagLogFile::resetForTest() {
  FileLogState& s = fileLogState();
  s.flushTimer = {};
  s.opened = false;
  s.path.reset();
  s.size = 0;
  s.pending.clear();
}

}  // namespace tarnwick::app
