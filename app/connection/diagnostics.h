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

namespace tarnwick::app {

class VpnBridge;

struct DiagnosticsReport {
  // The crash log, in-app log and core log sections, scrubbed together
  // once, on a worker thread.
  QString sections;
  // The full log file's section (its path, or the note that there is no
  // log file); empty in test mode without a log file. Never scrubbed: the
  // path is the program's own, and masking it would point support at a
  // file that does not exist.
  QString logFile;

  // The report as shown and copied: the sections, then the log file's
  // section.
  QString text() const;
};

class Diagnostics {
 public:
  // The core log keeps at most its last this many characters, from a line
  // start: the runner reads at most this many bytes of each log it tails.
  static constexpr qsizetype kCoreLogLimit = 524'288;

  static QCoro::Task<DiagnosticsReport> collect(VpnBridge& vpn);

  // `text` cut to its last kCoreLogLimit characters, starting at a line
  // start, behind a line that says it was cut; unchanged when it fits.
  static QString cutCoreLog(const QString& text);
};

}  // namespace tarnwick::app
