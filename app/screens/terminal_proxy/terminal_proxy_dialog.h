#pragma once

// The terminal proxy dialog: the fast way's local proxy address and the
// shell command that points the current terminal window at it, with a copy
// button.
//
// The settings page's row shows terminalProxySubtitle() and opens it:
//
//   const auto copied = co_await TerminalProxyDialog::show(this, connection);
//   if (copied.value_or(false)) toasts->show(L().setTerminalProxyCopied());
//
// The dialog follows the connection while it is open: the address appears,
// changes or goes as the fast-mode core starts or stops or the way
// changes. In the TUN way no proxy setting is needed and it says so. A
// copy that works closes the dialog with true; one the clipboard refuses
// shows an error line and leaves the commands to be selected by hand.

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "app/nodes/terminal_proxy.h"
#include "app/ui/diagnostics_dialog.h"
#include "app/ui/fonts.h"

namespace tarnwick::app {

class GlassDialog;
class GlassDialogAction;
class OverlayRoute;
class ScreenConnection;
class TextLabel;

// The fast way's local proxy port: set when the way is "fast", its core
// runs and the port lies in 1..65535.
std::optional<int> terminalProxyPort(const ScreenConnection& connection);

// The settings row's subtitle: no setup in TUN mode, fast mode required, or
// the port and "click to copy".
QString terminalProxySubtitle(const ScreenConnection& connection);

// Plain text the user can select and copy by hand (never interpreted as
// markup), in a style of the kit; its colour follows the palette.
class SelectableText : public QLabel {
  Q_OBJECT

 public:
  SelectableText(TextStyle style, std::function<QColor()> colour, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<QColor()> colour_;
};

class TerminalProxyDialog : public QWidget {
  Q_OBJECT

 public:
  // The shell whose command the dialog shows.
  static constexpr TerminalProxyShell kShell = TerminalProxyShell::posix;

  TerminalProxyDialog(std::shared_ptr<ScreenConnection> connection, OverlayRoute* route,
                      ClipboardWrite clipboard = writeSystemClipboard, QWidget* parent = nullptr);

  // The whole dialog on `route`.
  static GlassDialog* build(std::shared_ptr<ScreenConnection> connection, OverlayRoute* route,
                            ClipboardWrite clipboard = writeSystemClipboard);
  // Shows it; true after a successful copy, none when closed otherwise.
  static QCoro::Task<std::optional<bool>> show(QWidget* context,
                                               std::shared_ptr<ScreenConnection> connection,
                                               ClipboardWrite clipboard = writeSystemClipboard);

  bool copying() const { return copying_; }
  bool copyFailed() const { return copyFailed_; }

  // Object names of the parts tests and automation address.
  static constexpr const char* kAddressName = "terminal-proxy-address";
  static constexpr const char* kCopyErrorName = "terminal-proxy-copy-error";
  static constexpr const char* kCommandName = "terminal-proxy-command";
  static constexpr const char* kCopyName = "terminal-proxy-copy";
  static constexpr const char* kNoteName = "terminal-proxy-note";

 private:
  void sync();
  void copy();

  std::shared_ptr<ScreenConnection> connection_;
  QPointer<OverlayRoute> route_;
  ClipboardWrite clipboard_;
  bool copying_ = false;
  bool copyFailed_ = false;

  TextLabel* note_;        // the TUN or fast-required text
  QWidget* portBox_;       // everything shown with a port
  SelectableText* address_;
  SelectableText* command_;
  GlassDialogAction* copyButton_;
  TextLabel* error_;
  QWidget* errorBox_;  // the error line and the gap above it
};

}  // namespace tarnwick::app
