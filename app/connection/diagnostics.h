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
  // characters: the runner reads at most this many bytes of each log it
  // tails.
  static constexpr qsizetype kLogLimit = 524'288;
  // The core log's opening section (the environment and the list of log
  // files) is kept whole when the logs after it are cut, up to this size.
  static constexpr qsizetype kCoreHeadLimit = 16'384;

  // The report. The core log is read, cut, joined to the other sections
  // and scrubbed on a worker: on the UI thread it is only handed on, never
  // read or copied. The in-app log is cut there too.
  static QCoro::Task<DiagnosticsReport> collect(VpnBridge& vpn);

  // The core log's section: `text` unchanged when it fits in kLogLimit
  // characters. Otherwise its opening section (up to the next line that
  // starts with "==== ", when it has one of at most kCoreHeadLimit
  // characters), then a line that says the log was cut, then the rest's
  // last lines, from a line start, as many as fit in kLogLimit with the
  // opening section.
  static QString cutCoreLog(const QString& text);
  // The in-app log's section: the ring's `entries` as DiagLog::load() joins
  // them, or, when that is longer than kLogLimit characters, a line that
  // says the log was cut, then its last entries, as many as fit, each whole
  // from its stamp. An entry may hold line breaks: a cut at one would show
  // the lines after a key without the key that has their value masked.
  static QString cutAppLog(const QStringList& entries);
};

}  // namespace tarnwick::app
