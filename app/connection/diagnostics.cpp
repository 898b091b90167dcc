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

// The in-app log, or nothing when it cannot be read.
QCoro::Task<std::optional<QString>> appLog() {
  // Awaited by name: GCC 12 destroys a temporary awaited inside a try
  // block twice.
  QCoro::Task<QString> loading = DiagLog::load();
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

// `text` cut to its last kLogLimit characters, starting at a line start,
// behind a line that names the log and says it was cut.
QString cutLog(const QString& text, const QString& name) {
  if (text.size() <= Diagnostics::kLogLimit) return text;
  // From a line start only: a line cut in two could leave a secret's value
  // without the key that makes the scrubber mask it.
  const qsizetype from = text.size() - Diagnostics::kLogLimit;
  const qsizetype lineStart = text.indexOf(u'\n', from - 1);
  const QString kept = lineStart < 0 ? QString() : text.mid(lineStart + 1);
  return QStringLiteral("(%1日志太长,只留下最后 %2 个字符)\n").arg(name).arg(Diagnostics::kLogLimit) +
         kept;
}

}  // namespace

QString Diagnostics::cutCoreLog(const QString& text) {
  return cutLog(text, QStringLiteral("内核"));
}

QString Diagnostics::cutAppLog(const QString& text) {
  return cutLog(text, QStringLiteral("App "));
}

QCoro::Task<DiagnosticsReport> Diagnostics::collect(VpnBridge& vpn) {
  QString crash = co_await vpn.crashLog();
  if (crash.trimmed().isEmpty()) crash.clear();
  const std::optional<QString> app = co_await appLog();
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
