#include "app/ui/diagnostics_dialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <algorithm>
#include <QVBoxLayout>

#include "app/async/installed.h"
#include "app/base/diag_log.h"
#include "app/connection/diagnostics.h"
#include "app/connection/vpn_bridge.h"
#include "app/l10n/app_loc.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/text_label.h"
#include "app/ui/toasts.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

constexpr int kNoticeGap = 8;

// The report: plain, selectable by mouse and keyboard, scrolling on its own
// so a long report stays quick to lay out. Its colours follow the palette
// at every paint. A long report goes in a piece at a time, each piece in an
// event loop turn of its own: half a megabyte at once holds the UI thread
// for longer than a frame.
class ReportView : public QPlainTextEdit {
 public:
  static constexpr qsizetype kPiece = 65'536;

  explicit ReportView(const QString& report) : report_(report) {
    setObjectName(QString::fromLatin1(DiagnosticsDialog::kReportName));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFont(appFont(TextStyle{11}));
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    syncColours();
    document()->setUndoRedoEnabled(false);
    fillNext();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    syncColours();
    QPlainTextEdit::paintEvent(event);
  }

 private:
  void fillNext() {
    qsizetype end = std::min(filled_ + kPiece, report_.size());
    // Whole characters: never half a surrogate pair.
    if (end < report_.size() && report_[end].isLowSurrogate()) --end;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(report_.mid(filled_, end - filled_));
    filled_ = end;
    if (filled_ < report_.size()) {
      QMetaObject::invokeMethod(this, [this] { fillNext(); }, Qt::QueuedConnection);
    }
  }

  void syncColours() {
    const QColor ink = kInkSoft();
    if (palette().color(QPalette::Text) == ink &&
        palette().color(QPalette::Base) == Qt::transparent) {
      return;
    }
    QPalette p = palette();
    p.setColor(QPalette::Text, ink);
    p.setColor(QPalette::Base, Qt::transparent);
    setPalette(p);
  }

  const QString report_;
  qsizetype filled_ = 0;
};

// A brief note at the bottom of the window, in place of any note showing.
void showNotice(QWidget* context, const QString& text) {
  SnackBarHost* host = SnackBarHost::of(context);
  if (!host) {
    RootPageStack* stack = RootPageStack::of(context);
    if (!stack) return;
    host = new SnackBarHost(stack);
  }
  host->replace(text);
}

// The body: as wide as the dialog allows and 280 px high, whatever its
// column would ask for, so the report scrolls inside it rather than the
// dialog's own body.
class ReportBox : public QWidget {
 public:
  ReportBox() { setFixedHeight(DiagnosticsDialog::kBodyHeight); }
  bool hasHeightForWidth() const override { return false; }
  QSize sizeHint() const override { return QSize(0, DiagnosticsDialog::kBodyHeight); }
};

QWidget* body(const QString& report) {
  auto* box = new ReportBox;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kNoticeGap);
  auto* notice = new TextLabel(L().homeDiagScrubbed(), TextStyle{11.5, 400, 0, 1.4});
  notice->setObjectName(QString::fromLatin1(DiagnosticsDialog::kScrubbedName));
  notice->setMaxLines(6);
  notice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  notice->setColour(kGood);
  column->addWidget(notice);
  column->addWidget(new ReportView(report), 1);
  return box;
}

}  // namespace

bool writeSystemClipboard(const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return false;
  clipboard->setText(text);
  return clipboard->text() == text;
}

GlassDialog* DiagnosticsDialog::build(OverlayRoute* route, const QString& report,
                                      ClipboardWrite clipboard) {
  QPointer<OverlayRoute> dialogRoute(route);
  auto copy = [dialogRoute, report, clipboard = std::move(clipboard)] {
    const bool copied = clipboard(report);
    if (!dialogRoute || !dialogRoute->isActive()) return;
    showNotice(dialogRoute, copied ? L().homeDiagCopied() : L().homeDiagCopyFailed());
  };
  auto* copyAction = new GlassDialogAction(L().homeDiagCopyAll(), std::move(copy), true);
  copyAction->setObjectName(QString::fromLatin1(kCopyName));
  auto* closeAction = new GlassDialogAction(L().homeDiagClose(), [dialogRoute] {
    if (dialogRoute) dialogRoute->pop();
  });
  closeAction->setObjectName(QString::fromLatin1(kCloseName));
  return new GlassDialog(L().homeDiagTitle(), body(report), {copyAction, closeAction});
}

QCoro::Task<> DiagnosticsDialog::show(QWidget* context) {
  VpnBridge* vpn = Installed<VpnBridge>::current();
  if (!vpn) {
    DiagLog::add(QStringLiteral("诊断报告打不开:没有连接通道"));
    return []() -> QCoro::Task<> { co_return; }();
  }
  return show(context, *vpn);
}

QCoro::Task<> DiagnosticsDialog::show(QWidget* context, VpnBridge& vpn, ClipboardWrite clipboard) {
  const QPointer<QWidget> position(context);
  const DiagnosticsReport report = co_await Diagnostics::collect(vpn);
  if (!position) co_return;
  // Builder and task by name: GCC 12 destroys the captures of a lambda
  // made inside a co_await expression twice.
  const RouteBuilder builder = [text = report.text(), clipboard](OverlayRoute* route) {
    return build(route, text, clipboard);
  };
  QCoro::Task<std::optional<bool>> shown = showGlassDialog<bool>(position, builder);
  co_await shown;
}

}  // namespace tarnwick::app
