#include "app/screens/notices/notice_dialog.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "app/async/spawn.h"
#include "app/base/purchase_flow_launch.h"
#include "app/l10n/app_loc.h"
#include "app/screens/notices/notice_markdown.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {

NoticeMarkdownView::NoticeMarkdownView(QString prepared, QWidget* parent)
    : QWidget(parent), prepared_(std::move(prepared)), doc_(new NoticeDocument(this)) {
  setObjectName(QString::fromLatin1(kObjectName));
  setMouseTracking(true);
  // Height for width: the dialog's scroll area then gives the view its
  // whole height at the viewport's width, and a long body scrolls.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  rebuild();
  // The document holds the palette's colours: a new palette lays it out again.
  paletteNotifier().listen(this, [this](const AppPalette&) { rebuild(); });
}

void NoticeMarkdownView::rebuild() {
  rendered_ = doc_->render(prepared_);
  laidOut_.clear();
  heights_.clear();
  narrowest_ = -1;
  updateGeometry();
  update();
}

void NoticeMarkdownView::layOut(int width) const {
  // A new text width lays the whole document out again, even the same one
  // (and shapes all its text anew). A narrower width that every line
  // already fits breaks the lines in the same places: the layout stays, as
  // when a scroll bar takes its room beside a body of short lines.
  const qreal laidOut = doc_->textWidth();
  if (laidOut == width) return;
  if (laidOut > width && width >= narrowestExactWidth()) return;
  doc_->setTextWidth(width);
  laidOut_.push_back(width);
  narrowest_ = -1;
}

int NoticeMarkdownView::narrowestExactWidth() const {
  if (narrowest_ >= 0) return narrowest_;
  const int laidOut = int(doc_->textWidth());
  narrowest_ = laidOut;
  if (laidOut <= 0) return narrowest_;
  // The document is one frame (code boxes are blocks, not frames): a
  // block's left is its layout's, from the frame's. Asking the layout for
  // each block's rectangle would look the block's frame up every time.
  const qreal frameLeft = doc_->documentLayout()->frameBoundingRect(doc_->rootFrame()).left();
  qreal widest = 0;
  for (QTextBlock block = doc_->begin(); block.isValid(); block = block.next()) {
    const QTextLayout* lines = block.layout();
    const qreal left = frameLeft + lines->position().x();
    // A code block's box keeps its padding right of its longest line.
    const qreal right = block.blockFormat().rightMargin();
    for (int i = 0; i < lines->lineCount(); ++i) {
      // The natural width is the least that keeps the line's break.
      const QTextLine line = lines->lineAt(i);
      widest = qMax(widest, left + line.x() + line.naturalTextWidth() + right);
    }
  }
  narrowest_ = qMin(laidOut, int(std::ceil(widest)));
  return narrowest_;
}

int NoticeMarkdownView::barRoom() const {
  // The room a scroll area around the view takes for a bar it shows as
  // needed: what it takes off the viewport's width when the view overflows.
  const QWidget* viewport = parentWidget();
  const auto* area = qobject_cast<const QScrollArea*>(viewport ? viewport->parentWidget() : nullptr);
  if (area == nullptr || area->widget() != this ||
      area->verticalScrollBarPolicy() != Qt::ScrollBarAsNeeded) {
    return 0;
  }
  return area->verticalScrollBar()->sizeHint().width();
}

int NoticeMarkdownView::heightForWidth(int width) const {
  if (const int known = knownHeight(width); known >= 0) return known;
  // A body far taller than its window overflows the scroll area around it
  // at any width, which then shows its bar and lays the body out at the
  // width beside it. Such a body is laid out beside the bar from the
  // start: a layout at the full width would be thrown away, and a long
  // body (an unbreakable word above all) costs a full layout at every
  // width. A guess from the text's length (its blocks, and lines of about
  // 7 px a character) picks the bodies to try.
  const qint64 lines = doc_->blockCount() + qint64(doc_->characterCount()) * 7 / qMax(width, 1);
  const qint64 guess = lines * 22;
  const QWidget* top = window();
  if (top == this || !top->isVisible()) {
    // Not yet in a window shown, where its height bounds the viewport's:
    // a long body is not laid out for a width it may never have, and asks
    // again once shown.
    if (guess > kLongBody) {
      guessed_ = true;
      return int(qMin<qint64>(guess, QWIDGETSIZE_MAX));
    }
    return exactHeight(width);
  }
  const int room = barRoom();
  if (room > 0 && room < width) {
    const int narrower = width - room;
    const qreal laidOut = doc_->textWidth();
    const bool beside = laidOut >= narrower && laidOut <= width;
    // Lines at most the bar's width narrower break at least half as many
    // times as at the full width: twice the window's height there proves
    // the overflow.
    if (beside || guess > 4 * qint64(top->height())) {
      const int height = exactHeight(beside ? int(laidOut) : narrower);
      if (height > 2 * top->height()) return height;
    }
  }
  return exactHeight(width);
}

void NoticeMarkdownView::showEvent(QShowEvent* event) {
  // A height guessed before the view was shown is measured now.
  if (guessed_) {
    guessed_ = false;
    updateGeometry();
  }
  QWidget::showEvent(event);
}

int NoticeMarkdownView::knownHeight(int width) const {
  for (const auto& [known, height] : heights_) {
    if (known == width) return height;
  }
  return -1;
}

int NoticeMarkdownView::exactHeight(int width) const {
  // A scroll area asks again at every resize, and for a few widths in a
  // row to make room for its bar: each width is laid out once.
  if (const int known = knownHeight(width); known >= 0) return known;
  layOut(width);
  const int height = int(std::ceil(doc_->size().height()));
  if (heights_.size() >= kKnownHeights) heights_.erase(heights_.begin());
  heights_.push_back({width, height});
  return height;
}

QSize NoticeMarkdownView::sizeHint() const {
  const int width = this->width() > 0 ? this->width() : 360;
  return {width, heightForWidth(width)};
}

QString NoticeMarkdownView::linkAt(QPoint pos) const {
  layOut(width());
  return doc_->documentLayout()->anchorAt(pos);
}

void NoticeMarkdownView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  layOut(width());
  // Only what the scroll area shows is drawn.
  const QRect clip = event->rect();
  QAbstractTextDocumentLayout* layout = doc_->documentLayout();
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette.setColor(QPalette::Text, kInkSoft());
  context.clip = clip;
  // The blocks from the first in view to the last, with their boxes; the
  // block above may reach into view across the gap between them, and a
  // code block's box reaches above its text.
  QTextBlock first = firstBlockReaching(clip.top());
  if (first.previous().isValid()) first = first.previous();
  const auto inView = [&](auto&& each) {
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
      const QRectF box = layout->blockBoundingRect(block);
      if (box.top() > clip.bottom() + NoticeDocument::kCodeInset) break;
      each(block, box);
    }
  };
  // Code boxes under their text.
  inView([this, &painter](const QTextBlock& block, const QRectF&) {
    NoticeDocument::drawCodeBox(&painter, block, width());
  });
  layout->draw(&painter, context);

  // List markers, quote rules beside quoted blocks, and the horizontal
  // rules.
  QColor rule = kAccent();
  rule.setAlphaF(0.6);
  inView([&](const QTextBlock& block, const QRectF& box) {
    const QTextBlockFormat format = block.blockFormat();
    NoticeDocument::drawListMarker(&painter, block, context.palette.brush(QPalette::Text));
    const int depth = format.intProperty(NoticeDocument::kQuoteDepth);
    const qreal top = box.top() + format.topMargin();
    for (int d = 0; d < depth; ++d) {
      painter.fillRect(QRectF(d * NoticeDocument::kQuoteIndent, top, 3, box.bottom() - top), rule);
    }
    if (format.boolProperty(NoticeDocument::kRule)) {
      const qreal y = std::round(top + (box.bottom() - top) / 2) + 0.5;
      painter.setPen(QPen(kGlassStroke(), 1));
      painter.drawLine(QPointF(format.leftMargin(), y), QPointF(width(), y));
    }
  });
}

QTextBlock NoticeMarkdownView::firstBlockReaching(int y) const {
  // The blocks lie one under the other: a search by halves reads a few of
  // them, where a hit test walks every block above the point.
  const QAbstractTextDocumentLayout* layout = doc_->documentLayout();
  int low = 0;
  int high = doc_->blockCount() - 1;
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (layout->blockBoundingRect(doc_->findBlockByNumber(middle)).bottom() < y) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return doc_->findBlockByNumber(low);
}

void NoticeMarkdownView::mouseMoveEvent(QMouseEvent* event) {
  setCursor(linkAt(event->position().toPoint()).isEmpty() ? Qt::ArrowCursor
                                                          : Qt::PointingHandCursor);
  QWidget::mouseMoveEvent(event);
}

void NoticeMarkdownView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  const QString target = linkAt(event->position().toPoint());
  if (!target.isEmpty() && noticeLinkAllowed(target)) {
    // A handler that refuses the link changes nothing here.
    spawn(launchExternal(target.trimmed()), QStringLiteral("notice link"));
  }
  event->accept();
}

QWidget* noticeMarkdown(const QString& source, const QString& fallback) {
  const QString prepared = prepareNoticeMarkdown(source);
  // Blank when no character is anything but space (a trimmed copy would
  // copy the whole text to find that).
  const auto blank = [&prepared] {
    return std::all_of(prepared.begin(), prepared.end(), [](QChar c) { return c.isSpace(); });
  };
  // The size limit first: the other checks read the whole text.
  if (prepared.size() > kNoticeMaxLength || blank() ||
      isHtmlNotice(prepared) || !noticeMarkdownWithinLimits(prepared)) {
    return GlassDialog::text(fallback);
  }
  // The parse that builds the view is the last check: the body is parsed
  // once, not once to check it and again to show it.
  auto* view = new NoticeMarkdownView(prepared);
  if (!view->rendered()) {
    delete view;
    return GlassDialog::text(fallback);
  }
  return view;
}

GlassDialog* buildNoticeDialog(OverlayRoute* route, const Notice& notice) {
  const QString title = noticePlainText(notice.title);
  QWidget* body = notice.text.isEmpty()
                      ? GlassDialog::text(L().meNoticeEmptyBody())
                      : noticeMarkdown(notice.content.isEmpty() ? notice.text : notice.content,
                                       notice.text);
  QPointer<OverlayRoute> guard(route);
  auto* ok = new GlassDialogAction(L().ok(), [guard] {
    if (guard) guard->pop();
  }, true);
  return new GlassDialog(title.isEmpty() ? L().noticeTitle() : title, body, {ok});
}

QCoro::Task<> showNoticeDialog(QWidget* context, Notice notice) {
  // Builder and task by name: GCC 12 destroys the captures of a lambda
  // made inside a co_await expression twice.
  const RouteBuilder builder = [notice](OverlayRoute* route) {
    return buildNoticeDialog(route, notice);
  };
  QCoro::Task<std::optional<bool>> shown = showGlassDialog<bool>(context, builder);
  co_await shown;
}

}  // namespace tarnwick::app
