#include "app/screens/notices/notice_dialog.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTextBlock>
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
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  rebuild();
  // The document holds the palette's colours: a new palette lays it out again.
  paletteNotifier().listen(this, [this](const AppPalette&) { rebuild(); });
}

void NoticeMarkdownView::rebuild() {
  doc_->render(prepared_);
  updateGeometry();
  update();
}

int NoticeMarkdownView::heightForWidth(int width) const {
  doc_->setTextWidth(width);
  return int(std::ceil(doc_->size().height()));
}

QSize NoticeMarkdownView::sizeHint() const {
  const int width = this->width() > 0 ? this->width() : 360;
  return {width, heightForWidth(width)};
}

QString NoticeMarkdownView::linkAt(QPoint pos) const {
  doc_->setTextWidth(width());
  return doc_->documentLayout()->anchorAt(pos);
}

void NoticeMarkdownView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  doc_->setTextWidth(width());
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette.setColor(QPalette::Text, kInkSoft());
  doc_->documentLayout()->draw(&painter, context);

  // Quote rules beside quoted blocks, and the horizontal rules.
  QColor rule = kAccent();
  rule.setAlphaF(0.6);
  for (QTextBlock block = doc_->begin(); block.isValid(); block = block.next()) {
    const QTextBlockFormat format = block.blockFormat();
    const QRectF box = doc_->documentLayout()->blockBoundingRect(block);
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
  }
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
  // The size limit first: the other checks read the whole text.
  if (prepared.size() > kNoticeMaxLength || prepared.trimmed().isEmpty() ||
      isHtmlNotice(prepared) || !noticeMarkdownSafe(prepared)) {
    return GlassDialog::text(fallback);
  }
  return new NoticeMarkdownView(prepared);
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
