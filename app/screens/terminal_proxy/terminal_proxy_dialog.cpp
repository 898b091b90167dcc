/*
 * Shows the local proxy address of a running fast-mode core, and a shell command built from it, in
 * a dialog with a copy button. terminalProxyPort() decides whether there is a usable port, and the
 * subtitle, sync() and copy() all ask it. sync() redraws everything from the connection and the
 * two copy flags, so it has to run after either changes. show() opens a route through build(), and
 * copy() closes that route with true, which becomes the result of show().
 */
#include "app/screens/terminal_proxy/terminal_proxy_dialog.h"

#include <QPainter>
#include <QVBoxLayout>

#include "app/connection/screen_connection.h"
#include "app/l10n/app_loc.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

constexpr int kAfterAddress = 10;
constexpr int kBeforeCommand = 16;
constexpr int kBeforeButton = 6;
constexpr int kBeforeError = 10;
constexpr int kButtonHeight = 44;
constexpr int kCommandPadding = 12;

// The style hint makes Qt fall back to some fixed-pitch font where neither named family is
// installed.
QFont monoFont(const TextStyle& style) {
  QFont font = appFont(style);
  font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("monospace")});
  font.setStyleHint(QFont::Monospace);
  return font;
}

// The command's box: kGlassFillStrong, radius 4, 12 px padding.
class CommandBox : public QWidget {
 public:
  explicit CommandBox(QWidget* child) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kCommandPadding, kCommandPadding, kCommandPadding, kCommandPadding);
    layout->addWidget(child);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kGlassFillStrong());
    painter.drawRoundedRect(QRectF(rect()), 4, 4);
  }
};

}  // namespace

std::optional<int> terminalProxyPort(const ScreenConnection& connection) {
  const int port = connection.fastPort();
  // All conditions must hold at once: a stopped core that still reports 7890 gives none, and so
  // does a running one that reports 0 or 65536.
  if (connection.way() != u"fast" || !connection.fastRunning() || port < 1 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

QString terminalProxySubtitle(const ScreenConnection& connection) {
  // TUN is tested before the port, so a connection in that way never reads as needing fast mode,
  // even if a core runs on a valid port.
  if (connection.way() == u"tun") return L().setTerminalProxyTunSummary();
  const std::optional<int> port = terminalProxyPort(connection);
  if (!port) return L().setTerminalProxyFastRequired();
  return L().setTerminalProxyPort(arg::Port{*port});
}

SelectableText::SelectableText(TextStyle style, std::function<QColor()> colour, QWidget* parent)
    : QLabel(parent), colour_(std::move(colour)) {
  setTextFormat(Qt::PlainText);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setWordWrap(true);
  setFont(monoFont(style));
  setCursor(Qt::IBeamCursor);
}

void SelectableText::paintEvent(QPaintEvent* event) {
  const QColor colour = colour_();
  // The colour is asked for at each paint, so a theme change needs no signal here. setPalette()
  // schedules another paint, so without this comparison the label would repaint forever.
  if (palette().color(QPalette::WindowText) != colour) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    setPalette(p);
  }
  QLabel::paintEvent(event);
}

TerminalProxyDialog::TerminalProxyDialog(std::shared_ptr<ScreenConnection> connection,
                                         OverlayRoute* route, ClipboardWrite clipboard,
                                         QWidget* parent)
    : QWidget(parent),
      connection_(std::move(connection)),
      route_(route),
      clipboard_(std::move(clipboard)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  note_ = GlassDialog::text(QString());
  note_->setObjectName(QString::fromLatin1(kNoteName));
  column->addWidget(note_);

  portBox_ = new QWidget;
  auto* box = new QVBoxLayout(portBox_);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  address_ = new SelectableText(TextStyle{16, 700}, kInk);
  address_->setObjectName(QString::fromLatin1(kAddressName));
  box->addWidget(address_);
  box->addSpacing(kAfterAddress);
  box->addWidget(GlassDialog::text(L().setTerminalProxyWindowOnly()));
  box->addSpacing(kBeforeCommand);
  command_ = new SelectableText(TextStyle{13, 400, 0, 1.5}, kInk);
  command_->setObjectName(QString::fromLatin1(kCommandName));
  box->addWidget(new CommandBox(command_));
  box->addSpacing(kBeforeButton);
  copyButton_ = new GlassDialogAction(L().setTerminalProxyCopyShell(), [this] { copy(); }, true);
  copyButton_->setObjectName(QString::fromLatin1(kCopyName));
  copyButton_->setMinimumHeight(kButtonHeight);
  copyButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  box->addWidget(copyButton_);
  error_ = new TextLabel(L().setTerminalProxyCopyFailed(), TextStyle{14, 400, 0, 1.55});
  error_->setObjectName(QString::fromLatin1(kCopyErrorName));
  error_->setMaxLines(6);
  error_->setColour(kDanger);
  errorBox_ = new QWidget;
  auto* errorColumn = new QVBoxLayout(errorBox_);
  errorColumn->setContentsMargins(0, kBeforeError, 0, 0);
  errorColumn->addWidget(error_);
  box->addWidget(errorBox_);
  column->addWidget(portBox_);

  // Passing `this` as context ends the subscription with the dialog, and the shared pointer keeps
  // the sender alive until then. The direct call below fills in the state that holds before any
  // signal arrives.
  connect(connection_.get(), &ScreenConnection::changed, this, [this] { sync(); });
  sync();
}

// Exactly one of note_ and portBox_ is shown. The address and the command come from the same port
// value, so a move from 7890 to 7891 changes both together.
void TerminalProxyDialog::sync() {
  const std::optional<int> port = terminalProxyPort(*connection_);
  note_->setVisible(!port);
  portBox_->setVisible(port.has_value());
  if (!port) {
    note_->setText(connection_->way() == u"tun" ? L().setTerminalProxyTunBody()
                                                 : L().setTerminalProxyFastRequired());
  } else {
    address_->setText(QStringLiteral("127.0.0.1:") + QString::number(*port));
    command_->setText(buildTerminalProxyCommand(*port, kShell));
  }
  copyButton_->setEnabled(!copying_);
  errorBox_->setVisible(copyFailed_);
  // Showing or hiding parts changes the height wanted, so the surrounding layout is told to ask
  // again.
  updateGeometry();
}

void TerminalProxyDialog::copy() {
  // A second press can arrive while clipboard_ is still running, so the flag is checked here as
  // well as disabling the button.
  if (copying_) return;
  const std::optional<int> port = terminalProxyPort(*connection_);
  if (!port) return;
  // The clipboard function may let the route or this dialog go away. Both are watched through
  // local pointers, because members can't be read once the dialog is gone.
  const QPointer<OverlayRoute> route = route_;
  const QPointer<TerminalProxyDialog> self(this);
  copying_ = true;
  copyFailed_ = false;
  // Runs before the write, so that the button is disabled and an earlier error is gone while it
  // lasts.
  sync();
  const bool copied = clipboard_(buildTerminalProxyCommand(*port, kShell));
  if (!self) return;
  RootPageStack* stack = route ? RootPageStack::of(route) : nullptr;
  // Only a route that is still active and on top is popped. On this path copying_ stays true, so
  // the button can't be pressed again while the dialog closes.
  if (copied && route && route->isActive() && stack && stack->top() == route) {
    route->pop(true);
    return;
  }
  // Whenever the dialog stays, the buttons work again: also after a copy
  // that worked while another route lay over the dialog.
  copying_ = false;
  copyFailed_ = !copied;
  sync();
}

GlassDialog* TerminalProxyDialog::build(std::shared_ptr<ScreenConnection> connection,
                                        OverlayRoute* route, ClipboardWrite clipboard) {
  QPointer<OverlayRoute> guard(route);
  // Pops without a value, so show() yields none here, unlike after the pop(true) in copy().
  auto* ok = new GlassDialogAction(L().ok(), [guard] {
    if (guard) guard->pop();
  }, true);
  return new GlassDialog(L().setTerminalProxyTitle(),
                         new TerminalProxyDialog(std::move(connection), route, std::move(clipboard)),
                         {ok});
}

QCoro::Task<std::optional<bool>> TerminalProxyDialog::show(
    QWidget* context, std::shared_ptr<ScreenConnection> connection, ClipboardWrite clipboard) {
  // Builder and task by name: GCC 12 destroys the captures of a lambda
  // made inside a co_await expression twice.
  const RouteBuilder builder = [connection, clipboard](OverlayRoute* route) {
    return build(connection, route, clipboard);
  };
  QCoro::Task<std::optional<bool>> shown = showGlassDialog<bool>(context, builder);
  co_return co_await shown;
}

}  // namespace tarnwick::app
