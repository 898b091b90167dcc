#include "app/connection/diagnostics.h"

#include "app/async/on_worker.h"
#include "app/base/diag_log.h"
#include "app/base/diag_log_file.h"
#include "app/base/scrub_diagnostics.h"
#include "app/connection/vpn_bridge.h"

namespace tarnwick::app {

namespace {

const QString kCrashHeader = QStringLiteral("==== \u26A0\uFE0F 上次崩溃 ====\n");
const QString kAppHeader = QStringLiteral("==== App 诊断 ====\n");
const QString kCoreHeader = QStringLiteral("==== 内核日志 ====\n");
const QString kLogFileHeader = QStringLiteral("\n==== 完整日志文件 ====\n");
const QString kNoLogFile = QStringLiteral("(没能打开日志文件,这次没有落盘记录)");

// The in-app log's entries, or nothing when they cannot be read.
QCoro::Task<std::optional<QStringList>> appLog() {
  // Awaited by name: GCC 12 destroys a temporary awaited inside a try
  // block twice.
  QCoro::Task<QStringList> loading = DiagLog::loadEntries();
  try {
    co_return co_await loading;
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace

DiagnosticsReport::DiagnosticsReport(const QString& sections, const QString& logFile)
    : text_(sections + logFile), sectionsSize_(sections.size()) {}

namespace {

// The line that stands where a log was cut.
QString cutNote(const QString& name) {
  return QStringLiteral("(%1日志太长,只留下最后 %2 个字符)\n").arg(name).arg(Diagnostics::kLogLimit);
}

// The last at most `limit` characters of `text` from a line start (a line
// cut in two could leave a secret's value without the key that makes the
// scrubber mask it), or all of it when it fits.
QStringView lastLines(QStringView text, qsizetype limit) {
  if (text.size() <= limit) return text;
  const qsizetype lineStart = text.indexOf(u'\n', text.size() - limit - 1);
  return lineStart < 0 ? QStringView() : text.mid(lineStart + 1);
}

// The size of the runner's report's opening section: up to and with the
// line break before its next line that starts with "==== "; 0 when the text
// opens no such section, or it is longer than the limit.
qsizetype coreHeadSize(const QString& text) {
  static const QString kHeader = QStringLiteral("==== ");
  static const QString kNextHeader = u'\n' + kHeader;
  if (!text.startsWith(kHeader)) return 0;
  const qsizetype next =
      QStringView(text).left(Diagnostics::kCoreHeadLimit).indexOf(kNextHeader, kHeader.size());
  return next < 0 ? 0 : next + 1;
}

}  // namespace

QString Diagnostics::cutCoreLog(const QString& text) {
  if (text.size() <= kLogLimit) return text;
  // What support reads first (the system, the version, which log files
  // exist) stays however long one of the logs after it is.
  const QStringView head = QStringView(text).left(coreHeadSize(text));
  const QStringView rest = QStringView(text).mid(head.size());
  return head.toString() + cutNote(QStringLiteral("内核")) +
         lastLines(rest, kLogLimit - head.size()).toString();
}

QString Diagnostics::cutAppLog(const QStringList& entries) {
  qsizetype size = -1;
  for (const QString& entry : entries) size += entry.size() + 1;
  if (size <= kLogLimit) return DiagLog::text(entries);
  // Whole entries from the newest back, as many as fit with the line breaks
  // between them.
  qsizetype first = entries.size();
  qsizetype kept = -1;
  while (first > 0 && kept + 1 + entries[first - 1].size() <= kLogLimit) {
    --first;
    kept += 1 + entries[first].size();
  }
  return cutNote(QStringLiteral("App ")) + entries.mid(first).join(u'\n');
}

QCoro::Task<DiagnosticsReport> Diagnostics::collect(VpnBridge& vpn) {
  QString crash = co_await vpn.crashLog();
  if (crash.trimmed().isEmpty()) crash.clear();
  const std::optional<QStringList> app = co_await appLog();
  UndecodedReply core = co_await vpn.kernelLog();
  const std::optional<QString> path = DiagLogFile::path();
  QString logFile;
  if (path) {
    logFile = kLogFileHeader + *path;
  } else if (!DiagLogFile::inTestMode()) {
    logFile = kLogFileHeader + kNoLogFile;
  }

  // Half a megabyte of core log takes longer to read, copy and scrub than a
  // frame lasts: the UI thread only hands the answer on, as it arrived, and
  // the in-app log, which may be as long, is cut there too.
  // The task by name: GCC 12 destroys the captures of a lambda made inside
  // a co_await expression twice.
  QCoro::Task<DiagnosticsReport> making = onWorker(
      [crash = std::move(crash), app, core = std::move(core), logFile = std::move(logFile)] {
        QString sections;
        if (!crash.isEmpty()) sections += kCrashHeader + crash + u'\n' + u'\n';
        if (app) sections += kAppHeader + cutAppLog(*app) + u'\n' + u'\n';
        sections += kCoreHeader + cutCoreLog(VpnBridge::kernelLogText(core)) + u'\n';
        return DiagnosticsReport(scrubDiagnostics(sections), logFile);
      });
  DiagnosticsReport report = co_await making;
  // The file then holds every line logged so far.
  if (path) DiagLogFile::flush();
  co_return report;
}

}  // namespace tarnwick::app
