#pragma once

// The announcement dialog and the view of a rendered announcement body.
//
//   spawn(showNoticeDialog(this, notice), QStringLiteral("notice"));
//
// The dialog's title is the notice title as plain text; its body is the
// content rendered as Markdown when that is safe and not HTML, else the
// notice's plain text. Links open in the system's handler only when they
// are http or https with a host; images are never loaded.

#include <QCoro/QCoroTask>
#include <QWidget>
#include <utility>
#include <vector>

#include "app/panel/airport_api.h"
#include "app/screens/notices/notice_document.h"

namespace tarnwick::app {

class GlassDialog;
class OverlayRoute;

// Rendered announcement Markdown: not selectable, as tall as its text at
// its width, the quote rules and horizontal rules painted over the text.
class NoticeMarkdownView : public QWidget {
  Q_OBJECT

 public:
  // `prepared`: prepared and within the Markdown limits
  // (noticeMarkdownWithinLimits); its parse is the last check.
  explicit NoticeMarkdownView(QString prepared, QWidget* parent = nullptr);

  NoticeDocument* document() const { return doc_; }
  // Whether the parser completed the body: a view it failed is not shown.
  bool rendered() const { return rendered_; }
  // The link target at `pos`, "" when none.
  QString linkAt(QPoint pos) const;

  bool hasHeightForWidth() const override { return true; }
  // The body's height at `width`, but for a long body before the view is
  // shown in a window (a guess from its length, measured once shown) and
  // a body far taller than its window in a scroll area (its height at the
  // width beside the bar it is sure to need).
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

  // The widths the body was laid out for since it was built, in order;
  // for tests.
  const QList<int>& laidOutWidths() const { return laidOut_; }

  static constexpr const char* kObjectName = "notice_markdown";

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void rebuild();
  // The document laid out for `width`, unless its layout already holds
  // there.
  void layOut(int width) const;
  // The narrowest width the current layout holds for: the right end of its
  // widest line (the width it was made at when a code block spans it).
  int narrowestExactWidth() const;
  // The document's height laid out at `width`, each width laid out once.
  int exactHeight(int width) const;
  // The height known for `width`, -1 when it was not laid out there.
  int knownHeight(int width) const;
  // The first block whose box reaches down to `y` or below it (the last
  // block when none does); laid out.
  QTextBlock firstBlockReaching(int y) const;
  // The width a scroll area around the view takes for its bar, 0 when
  // none shows one as needed.
  int barRoom() const;

  static constexpr size_t kKnownHeights = 16;
  // A body guessed taller than this is not laid out before it is shown.
  static constexpr qint64 kLongBody = 8000;

  QString prepared_;
  NoticeDocument* doc_;
  bool rendered_ = false;
  mutable std::vector<std::pair<int, int>> heights_;  // width, height; the latest last
  mutable int narrowest_ = -1;  // narrowestExactWidth(); -1: not known yet
  mutable QList<int> laidOut_;
  mutable bool guessed_ = false;  // a height was guessed before the view was shown
};

// The dialog body for `source` (the notice's content, else its text):
// the Markdown view, or `fallback` as dialog text when the source is
// blank, looks like HTML or is not safe to render.
QWidget* noticeMarkdown(const QString& source, const QString& fallback);

// The notice's dialog on `route`.
GlassDialog* buildNoticeDialog(OverlayRoute* route, const Notice& notice);

// Shows the notice's dialog; completes when it closes.
QCoro::Task<> showNoticeDialog(QWidget* context, Notice notice);

}  // namespace tarnwick::app
