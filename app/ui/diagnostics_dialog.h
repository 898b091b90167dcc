#pragma once

// The diagnostics report in a glass dialog: the note that addresses and
// tokens are masked, the report as selectable text in a scrolling box, and
// two actions, copy all (the dialog stays open) and close.
//
// The settings page's diagnostics row and a long press on the brand mark
// open it:
//
//   spawn(DiagnosticsDialog::show(this), QStringLiteral("diagnostics"));
//
// The report is collected once per opening and shown unchanged. A copy that
// the clipboard refuses says so instead of claiming it was copied; the text
// stays selectable for copying by hand.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

namespace tarnwick::app {

class GlassDialog;
class OverlayRoute;
class VpnBridge;

// Puts `text` on the clipboard; false when the clipboard did not take it.
using ClipboardWrite = std::function<bool(const QString& text)>;

// The system clipboard, read back to see that it holds the text.
bool writeSystemClipboard(const QString& text);

class DiagnosticsDialog {
 public:
  static constexpr int kBodyHeight = 280;

  // The view shows the report's lines as they are up to kLongestShownLine
  // characters and kMostMarksInAShownLine marks, format characters (a
  // zero-width space, a joiner, a direction mark) and control characters
  // each; a longer line shows as several, each ending after a blank where
  // one lets it end in its later half. Its document holds them in blocks,
  // the lines of a block parted by line separators; a block ends once it
  // holds kLongestShownLine characters, kMostMarksInAShownLine marks or
  // kMostLinesInABlock lines (so it never holds twice as many). Qt lays a
  // block out whole, again at every change and width, and goes over every
  // block at a resize: one line of half a megabyte, or half a million
  // lines, would hold the UI thread for seconds, and shaping a run of marks
  // goes over the run again for each of them. A run of NUL characters (the
  // end of a log a power loss left unwritten) shows as its name and length,
  // "[NUL×262144]" ("[NUL]" for one). The lines of a block are one
  // paragraph to the bidirectional algorithm, so a shown line with
  // right-to-left letters or numbers or with direction controls (a node's
  // name may hold an override) is shown as an isolate of its own, closed at
  // its end: no line's direction reaches another's. The isolate's own
  // marks, at most two more than the line holds, count towards its block's.
  // Copy all takes the report as it is.
  static constexpr qsizetype kLongestShownLine = 1024;
  static constexpr qsizetype kMostMarksInAShownLine = 64;
  static constexpr qsizetype kMostLinesInABlock = 64;

  // Object names of the dialog's parts.
  static constexpr const char* kReportName = "diagnostics_report";
  static constexpr const char* kScrubbedName = "diagnostics_scrubbed";
  static constexpr const char* kCopyName = "diagnostics_copy";
  static constexpr const char* kCloseName = "diagnostics_close";

  // The dialog of `report` (shown and copied as it is) on `route`.
  static GlassDialog* build(OverlayRoute* route, const QString& report,
                            ClipboardWrite clipboard = writeSystemClipboard);

  // Collects the report and, when `context` is still there, shows it;
  // completes when the dialog closes. The first form asks through the
  // channel client installed as Installed<VpnBridge> (and only logs while
  // none is).
  static QCoro::Task<> show(QWidget* context);
  static QCoro::Task<> show(QWidget* context, VpnBridge& vpn,
                            ClipboardWrite clipboard = writeSystemClipboard);
};

}  // namespace tarnwick::app
