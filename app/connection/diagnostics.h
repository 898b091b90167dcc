#pragma once

// The diagnostics report that the user sends to support: the last crash
// log, the in-app log (the diagnostic log's ring) and the runner's report
// on the proxy core ("neLog"), scrubbed together, then the path of the full
// log file.
//
//   const DiagnosticsReport report = co_await Diagnostics::collect(vpn);
//   show(report.text());  // what the dialog shows and copies
//
// Collecting never fails: a crash log or in-app log that cannot be read
// drops its section, and a failing core-log call becomes the text of its
// section.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringView>

namespace tarnwick::app {

class VpnBridge;

class DiagnosticsReport {
 public:
  DiagnosticsReport() = default;
  // `sections`: the crash log, in-app log and core log sections, scrubbed
  // together. `logFile`: the full log file's section (its path, or the note
  // that there is no log file); empty in test mode without a log file.
  // Never scrubbed: the path is the program's own, and masking it would
  // point support at a file that does not exist.
  DiagnosticsReport(const QString& sections, const QString& logFile);

  // The report as shown and copied: the sections, then the log file's
  // section. Made once, where the report is put together (on a worker).
  const QString& text() const { return text_; }
  QStringView sections() const { return QStringView(text_).left(sectionsSize_); }
  QStringView logFile() const { return QStringView(text_).mid(sectionsSize_); }

 private:
  QString text_;
  qsizetype sectionsSize_ = 0;
};

class Diagnostics {
 public:
  // The core log and the in-app log each keep at most their last this many
  // characters, from a line start: the runner reads at most this many bytes
  // of each log it tails.
  static constexpr qsizetype kLogLimit = 524'288;

  // The report. The core log is read, cut, joined to the other sections
  // and scrubbed on a worker: on the UI thread it is only handed on, never
  // read or copied. The in-app log is cut there too.
  static QCoro::Task<DiagnosticsReport> collect(VpnBridge& vpn);

  // `text` cut to its last kLogLimit characters, starting at a line
  // start, behind a line that says which log was cut; unchanged when it
  // fits. The core log's section and the in-app log's.
  static QString cutCoreLog(const QString& text);
  static QString cutAppLog(const QString& text);
};

}  // namespace tarnwick::app
