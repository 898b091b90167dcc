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
// for longer than a frame. What goes in is the report as the view shows it
// (see kLongestShownLine), worked out a piece at a time too.
class ReportView : public QPlainTextEdit {
 public:
  // The most characters one turn puts in the view.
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
  static constexpr qsizetype kLongest = DiagnosticsDialog::kLongestShownLine;
  static constexpr qsizetype kMostMarks = DiagnosticsDialog::kMostMarksInAShownLine;
  static constexpr qsizetype kMostLines = DiagnosticsDialog::kMostLinesInABlock;

  // The length of the line end at `at` ("\r\n" counts as one), or 0.
  qsizetype lineEndAt(qsizetype at) const {
    switch (report_[at].unicode()) {
      case u'\r':
        return at + 1 < report_.size() && report_[at + 1] == u'\n' ? 2 : 1;
      case u'\n':
      case QChar::LineSeparator:
      case QChar::ParagraphSeparator:
        return 1;
      default:
        return 0;
    }
  }
  // Neither a NUL nor a line end.
  bool isPlain(qsizetype at) const { return !report_[at].isNull() && lineEndAt(at) == 0; }

  // A mark, a format character (a zero-width space, a joiner, a direction
  // mark, a soft hyphen) or a control character other than a tab: the
  // layout goes over a run of them again for every one in it.
  bool isMarkLike(qsizetype at) const {
    char32_t c = report_[at].unicode();
    if (QChar::isHighSurrogate(c) && at + 1 < report_.size() && report_[at + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(report_[at], report_[at + 1]);
    } else if (QChar::isLowSurrogate(c) && at > 0 && report_[at - 1].isHighSurrogate()) {
      return false;  // counted with its first half
    }
    switch (QChar::category(c)) {
      case QChar::Mark_NonSpacing:
      case QChar::Mark_SpacingCombining:
      case QChar::Mark_Enclosing:
      case QChar::Other_Format:
        return true;
      case QChar::Other_Control:
        return c != u'\t';
      default:
        return false;
    }
  }

  void fillNext() {
    QString shown;
    shown.reserve(kPiece + kLongest);
    lineStart_ = 0;
    // A piece ends where a shown line ends, so that a line is isolated (see
    // isolateLine) while all of it is at hand.
    while (filled_ < report_.size() && (shown.size() < kPiece || column_ > 0)) {
      if (report_[filled_].isNull()) {
        showNulRun(shown);
      } else if (const qsizetype end = lineEndAt(filled_)) {
        endLine(shown);
        filled_ += end;
      } else {
        showStretch(shown);
      }
    }
    if (filled_ == report_.size()) isolateLine(shown);
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(shown);
    if (filled_ < report_.size()) {
      QMetaObject::invokeMethod(this, [this] { fillNext(); }, Qt::QueuedConnection);
    }
  }

  // The run of NUL characters at filled_, as its name and length.
  void showNulRun(QString& shown) {
    qsizetype end = filled_ + 1;
    while (end < report_.size() && report_[end].isNull()) ++end;
    QString sign = QStringLiteral("[NUL");
    if (end - filled_ > 1) sign += QChar(u'\u00D7') + QString::number(end - filled_);
    sign += u']';
    if (column_ + sign.size() > kLongest) endLine(shown);
    add(shown, sign);
    filled_ = end;
  }

  // The characters from filled_ up to the line's end or a NUL, as far as
  // the shown line has room for them and their marks.
  void showStretch(QString& shown) {
    if (column_ == kLongest) endLine(shown);
    const qsizetype room = kLongest - column_;
    qsizetype end = filled_;
    while (end < report_.size() && end - filled_ < room && isPlain(end)) {
      if (isMarkLike(end)) {
        if (marks_ == kMostMarks) break;
        ++marks_;
        ++blockMarks_;
      }
      ++end;
    }
    const bool overlong = end < report_.size() && isPlain(end);
    if (overlong) {
      const qsizetype scanned = end;
      end = cutAt(scanned);
      for (qsizetype at = end; at < scanned; ++at) {
        if (isMarkLike(at)) --blockMarks_;  // shown on the next line
      }
    }
    add(shown, QStringView(report_).mid(filled_, end - filled_));
    filled_ = end;
    if (overlong) endLine(shown);
  }

  // Where a line that goes on past `limit` (its room, or its marks) ends on
  // screen: after its last blank in the later half of the shown line, else
  // at `limit`, moved back so that a letter keeps its marks and a surrogate
  // pair stays whole. At filled_ when nothing fits (the shown line then
  // ends where it is).
  qsizetype cutAt(qsizetype limit) const {
    const qsizetype shownLine = column_ + limit - filled_;
    const qsizetype half = filled_ + std::max<qsizetype>(0, shownLine / 2 - column_);
    for (qsizetype at = limit; at > half; --at) {
      if (report_[at - 1].isSpace()) return at;
    }
    qsizetype at = limit;
    while (at > filled_ && (report_[at].isMark() ||
                            (report_[at].isLowSurrogate() && report_[at - 1].isHighSurrogate()))) {
      --at;
    }
    if (at > filled_ || column_ > 0) return at;
    return limit;  // a line of nothing but marks: cut anyway
  }

  void add(QString& shown, QStringView text) {
    shown += text;
    column_ += text.size();
    block_ += text.size();
  }

  // Ends the shown line: with a line separator inside the view's block,
  // or with a new block once the block holds kLongestShownLine characters,
  // kMostMarksInAShownLine marks or kMostLinesInABlock lines.
  void endLine(QString& shown) {
    isolateLine(shown);
    ++blockLines_;
    if (block_ >= kLongest || blockMarks_ >= kMostMarks || blockLines_ >= kMostLines) {
      shown += u'\n';
      block_ = 0;
      blockMarks_ = 0;
      blockLines_ = 0;
    } else {
      shown += QChar(QChar::LineSeparator);
      ++block_;
    }
    lineStart_ = shown.size();
    column_ = 0;
    marks_ = 0;
  }

  // A right-to-left letter or number, or a direction control.
  static bool turnsDirection(QStringView text, qsizetype at) {
    char32_t c = text[at].unicode();
    if (c < 0x0590) return false;  // no such character comes before Hebrew
    if (QChar::isHighSurrogate(c) && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[at], text[at + 1]);
    }
    switch (QChar::direction(c)) {
      case QChar::DirR:
      case QChar::DirAL:
      case QChar::DirAN:
      case QChar::DirLRE:
      case QChar::DirLRO:
      case QChar::DirRLE:
      case QChar::DirRLO:
      case QChar::DirPDF:
      case QChar::DirLRI:
      case QChar::DirRLI:
      case QChar::DirFSI:
      case QChar::DirPDI:
        return true;
      default:
        return false;
    }
  }

  // Keeps the direction of the shown line from lineStart_ to the end of
  // `shown` to that line. The lines of a block are one paragraph to the
  // bidirectional algorithm: an embedding, override or isolate one of them
  // leaves open would order the lines after it, up to the block's end, and
  // its right-to-left letters would turn the neutral characters of the
  // lines around it. A line with right-to-left letters or numbers or with
  // direction controls shows as an isolate of its own, whose direction its
  // own first strong letter sets, as if it were a paragraph: a first strong
  // isolate before it, and after it a pop for each isolate it leaves open
  // and one for its own (which ends its embeddings and overrides too). Its
  // pops that close nothing are left out, as they would close its own
  // isolate early. Every other line holds only left-to-right letters,
  // numbers and neutral characters, which keep their order in the
  // left-to-right paragraph that the block then is.
  void isolateLine(QString& shown) {
    const QStringView line = QStringView(shown).mid(lineStart_);
    qsizetype at = 0;
    while (at < line.size() && !turnsDirection(line, at)) ++at;
    if (at == line.size()) return;
    constexpr char16_t kFirstStrongIsolate = u'\u2068';
    constexpr char16_t kPopIsolate = u'\u2069';
    QString isolated;
    isolated.reserve(line.size() + kMostMarks + 2);
    isolated += QChar(kFirstStrongIsolate);
    qsizetype open = 0;
    qsizetype from = 0;
    for (at = 0; at < line.size(); ++at) {
      switch (line[at].unicode()) {
        case u'\u2066':
        case u'\u2067':
        case kFirstStrongIsolate:
          ++open;
          break;
        case kPopIsolate:
          if (open > 0) {
            --open;
          } else {
            isolated += line.mid(from, at - from);
            from = at + 1;
          }
          break;
        default:
          break;
      }
    }
    isolated += line.mid(from);
    isolated += QString(open + 1, QChar(kPopIsolate));
    // Format characters all, counted as the line's marks are.
    blockMarks_ += isolated.size() - line.size();
    block_ += isolated.size() - line.size();
    shown.truncate(lineStart_);
    shown += isolated;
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
  qsizetype filled_ = 0;      // how much of the report is in the view
  qsizetype column_ = 0;      // characters of the view's last shown line
  qsizetype marks_ = 0;       // marks and the like among them (see isMarkLike)
  qsizetype block_ = 0;       // characters of the view's last block
  qsizetype blockMarks_ = 0;  // marks and the like among them
  qsizetype blockLines_ = 0;  // lines it holds, the last one aside
  qsizetype lineStart_ = 0;   // where the last shown line starts in the piece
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
