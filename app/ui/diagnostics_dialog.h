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
