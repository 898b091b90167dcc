#include "app/screens/notices/notice_bar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QGraphicsEffect>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "app/async/current_scheduler.h"
#include "app/async/spawn.h"
#include "app/l10n/app_loc.h"
#include "app/l10n/locale_notifier.h"
#include "app/screens/notices/notice_dialog.h"
#include "app/screens/notices/notice_markdown.h"
#include "app/ui/fonts.h"
#include "app/ui/glass.h"
#include "app/ui/icons.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

constexpr int kDotHeight = 5;
constexpr int kDotMargin = 3;
constexpr qreal kDotWidth = 5;
constexpr qreal kDotWidthCurrent = 14;
constexpr qreal kPageTurnShare = 0.2;

// One announcement's row: a rounded glass panel with the campaign icon, the
// title on one line and a chevron. A button for keyboard and accessibility.
class NoticeRow : public GlassPanel {
 public:
  NoticeRow(const QString& text, std::function<void()> onTap)
      : GlassPanel(content(text), GlassStyle{QMargins(13, 0, 13, 0), 4, {}, {}, {}}),
        onTap_(std::move(onTap)) {
    setObjectName(QString::fromLatin1(NoticeBar::kRowName));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(L().noticeTitle() + QStringLiteral(": ") + text);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
      onTap_();
      return;
    }
    GlassPanel::keyPressEvent(event);
  }

 private:
  static QWidget* content(const QString& text) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new IconView(Icon::megaphone, 18, kAccent));
    row->addSpacing(9);
    auto* label = new TextLabel(text, TextStyle{13, 600});
    label->setColour(kInk);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(label, 1);
    row->addSpacing(6);
    row->addWidget(new IconView(Icon::chevronRight, 20, kInkSoft));
    return box;
  }

  std::function<void()> onTap_;
};

QString rowText(const Notice& notice) {
  const QString title = noticePlainText(notice.title);
  return title.isEmpty() ? L().noticeTitle() : title;
}

}  // namespace

// ---- NoticeBar ----

NoticeBar::NoticeBar(Observable<QList<Notice>>& notices, QWidget* parent)
    : QWidget(parent), pager_(new NoticePager), dots_(new NoticeDots) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kDotsGap);
  pager_->setFixedHeight(kPagerHeight);
  column->addWidget(pager_);
  column->addWidget(dots_, 0, Qt::AlignHCenter);
  connect(pager_, &NoticePager::offsetChanged, this, [this](qreal offset) { follow(offset); });
  connect(pager_, &NoticePager::dragStarted, this, [this] { onUserDrag(); });
  connect(pager_, &NoticePager::rowTapped, this, [this](int page) { open(page); });
  connect(pager_, &NoticePager::slidePicturesChanged, this,
          [this] { useBackdrop(pager_->slidePictures()); });
  // Another palette paints what lies under the bar in other colours.
  paletteNotifier().listen(this, [this](const AppPalette&) {
    backdrop_ = QPixmap();
    useBackdrop(pager_->slidePictures());
  });
  notices.listen(this, [this](const QList<Notice>& list) { sync(list); });
  sync(notices.value());
}

NoticeBar::~NoticeBar() { timer_.cancel(); }

int NoticeBar::current() const { return pager_->current(); }

QList<QWidget*> NoticeBar::rows() const { return pager_->rows(); }

void NoticeBar::sync(const QList<Notice>& notices) {
  notices_ = notices;
  count_ = int(notices.size());
  setVisible(count_ > 0);
  QList<QWidget*> rows;
  for (int i = 0; i < count_; ++i) {
    rows << new NoticeRow(rowText(notices[i]), [this, i] { open(i); });
  }
  pager_->setRows(rows);
  dots_->setCount(count_ >= 2 ? count_ : 0);
  dots_->setVisible(count_ >= 2);
  dots_->setPosition(pager_->offset());
  syncTimer();
}

void NoticeBar::follow(qreal offset) {
  if (!pager_->sliding()) {
    dots_->setPosition(offset);
    return;
  }
  // A step of a turn paints the pager and the dots at once, in one pass:
  // an update of each would wake the event loop a second time every frame.
  // The band that spans both, not the two areas alone: the bar paints what
  // lies under it clipped to the area, and a clip of two rectangles makes
  // that copy cost more than the band's few extra lines.
  dots_->setPosition(offset, false);
  repaint(pager_->geometry().united(dots_->isVisible() ? dots_->geometry() : QRect()));
}

void NoticeBar::useBackdrop(bool use) {
  if (use) {
    const BackdropOf now{mapTo(window(), QPoint(0, 0)), size(), devicePixelRatioF(),
                         fontGeneration()};
    if (backdrop_.isNull() || backdropOf_ != now) {
      backdrop_ = backdrop();
      backdropOf_ = now;
    }
  }
  const bool opaque = use && !backdrop_.isNull();
  setAttribute(Qt::WA_OpaquePaintEvent, opaque);
  // Painted in the bar's pass while it paints what lies under them: a
  // painter for each of them, and its set-up, at every step would cost as
  // much as the pager's pictures.
  pager_->setPaintedByParent(opaque);
  dots_->setPaintedByParent(opaque);
}

// The bar's area as the window paints it without the bar: its ancestors'
// own painting and that of the widgets under it, in stacking order. Null
// when a graphics effect takes part (its picture may reach anywhere), or
// when the bar is not on screen.
QPixmap NoticeBar::backdrop() const {
  if (!isVisible() || size().isEmpty()) return {};
  QList<const QWidget*> chain;
  for (const QWidget* w = this; w != nullptr; w = w->parentWidget()) {
    chain.prepend(w);
    if (w->isWindow()) break;
  }
  if (!chain.front()->isWindow()) return {};
  for (const QWidget* w : std::as_const(chain)) {
    if (w->graphicsEffect() != nullptr) return {};
  }
  const qreal ratio = devicePixelRatioF();
  QPixmap picture(size() * ratio);
  picture.setDevicePixelRatio(ratio);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  // In the window's coordinates: the widgets under the bar are no
  // ancestors of it.
  const QWidget* window = chain.front();
  const QPoint at = mapTo(window, QPoint(0, 0));
  const auto paintOf = [&](const QWidget* widget, QWidget::RenderFlags flags) {
    const QPoint origin = widget->mapTo(window, QPoint(0, 0));
    const QRect area = QRect(at - origin, size()) & widget->rect();
    if (area.isEmpty()) return;
    const_cast<QWidget*>(widget)->render(&painter, area.topLeft() + origin - at, QRegion(area),
                                         flags);
  };
  for (int level = 0; level + 1 < chain.size(); ++level) {
    const QWidget* ancestor = chain[level];
    paintOf(ancestor, level == 0 ? QWidget::DrawWindowBackground : QWidget::RenderFlags());
    const QRect mine(mapTo(ancestor, QPoint(0, 0)), size());
    for (QObject* object : ancestor->children()) {
      if (object == chain[level + 1]) break;
      auto* sibling = qobject_cast<QWidget*>(object);
      if (sibling == nullptr || sibling->isWindow() || !sibling->isVisible()) continue;
      QRect reach = sibling->geometry();
      if (const QGraphicsEffect* effect = sibling->graphicsEffect()) {
        reach = effect->boundingRect().toAlignedRect().translated(sibling->pos()) | reach;
        if (reach.intersects(mine)) return {};
      }
      if (reach.intersects(mine)) paintOf(sibling, QWidget::DrawChildren);
    }
  }
  return picture;
}

void NoticeBar::paintEvent(QPaintEvent* event) {
  if (!testAttribute(Qt::WA_OpaquePaintEvent)) return;
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.setClipRegion(event->region());
  painter.drawPixmap(0, 0, backdrop_);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  // The pager and the dots as their own paint events would paint them: at
  // their place, clipped to their area.
  const auto within = [&](QWidget* child, bool paintedHere, const auto& paint) {
    if (!paintedHere || !child->isVisible() || !event->region().intersects(child->geometry())) {
      return;
    }
    painter.save();
    painter.setClipRect(child->geometry(), Qt::IntersectClip);
    painter.translate(child->pos());
    paint();
    painter.restore();
  };
  within(pager_, pager_->paintedByParent(), [&] { pager_->paintSlide(painter); });
  within(dots_, dots_->paintedByParent(), [&] { dots_->paintDots(painter); });
}

void NoticeBar::open(int index) {
  if (index < 0 || index >= notices_.size()) return;
  spawn(showNoticeDialog(this, notices_[index]), QStringLiteral("notice dialog"));
}

void NoticeBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  onScreen_ = true;
  syncTimer();
}

void NoticeBar::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  onScreen_ = false;
  syncTimer();
  pager_->settle();
}

void NoticeBar::syncTimer() {
  if (count_ < 2 || userDragged_ || !onScreen_) {
    timer_.cancel();
    return;
  }
  if (timer_.isActive()) return;
  timer_ = scheduler().periodic(kAdvanceEvery, [this] { advance(); });
}

void NoticeBar::advance() {
  if (count_ < 2 || pager_->rows().isEmpty()) return;
  pager_->turnTo((pager_->current() + 1) % count_, kTurn);
}

void NoticeBar::onUserDrag() {
  userDragged_ = true;
  timer_.cancel();
}

// ---- NoticePager ----

NoticePager::NoticePager(QWidget* parent) : QWidget(parent), strip_(new QWidget(this)) {
  paletteNotifier().listen(this, [this](const AppPalette&) { kept_.clear(); });
  // A language can pick other faces for the same characters.
  connect(&localeNotifier(), &LocaleNotifier::changed, this, [this] { kept_.clear(); });
  offset_.onValue(this, [this](const QVariant& offset) {
    place();
    emit offsetChanged(offset.toDouble());
  });
  connect(&offset_, &MotionDriver::finished, this, [this] { endSlide(); });
}

void NoticePager::setRows(QList<QWidget*> rows) {
  endSlide();
  kept_.clear();
  for (QWidget* row : std::as_const(rows_)) row->deleteLater();
  rows_ = std::move(rows);
  for (QWidget* row : std::as_const(rows_)) {
    row->setParent(strip_);
    row->show();
  }
  const int last = std::max(0, int(rows_.size()) - 1);
  if (current_ > last) {
    offset_.jumpTo(qreal(last));
    setCurrent(last);
  }
  place();
}

void NoticePager::turnTo(int page, std::chrono::milliseconds duration) {
  if (rows_.isEmpty()) return;
  page = std::clamp(page, 0, int(rows_.size()) - 1);
  beginSlide();
  offset_.animateTo(qreal(page), duration, Curves::easeOut());
  if (!offset_.isRunning()) endSlide();
  setCurrent(page);
}

void NoticePager::beginSlide() {
  if (!slide_.isEmpty() || !isVisible() || rows_.isEmpty()) return;
  // A row with the focus stays where the keys and the focus frame find it.
  QWidget* focus = QApplication::focusWidget();
  for (QWidget* row : std::as_const(rows_)) {
    if (focus != nullptr && (row == focus || row->isAncestorOf(focus))) return;
  }
  const KeptFor now{size(), devicePixelRatioF(), fontGeneration()};
  if (kept_.size() != rows_.size() || keptFor_ != now) {
    kept_.clear();
    for (QWidget* row : std::as_const(rows_)) kept_ << row->grab();
    keptFor_ = now;
  }
  slide_ = kept_;
  parkRows();
  emit slidePicturesChanged();
}

void NoticePager::endSlide() {
  if (slide_.isEmpty()) return;
  slide_.clear();
  emit slidePicturesChanged();
  place();
}

void NoticePager::parkRows() {
  // The rows wait below the pager, out of sight, while their pictures
  // slide: hiding and showing them would post a repaint for every widget in
  // them at every turn. The strip takes them there at once.
  strip_->move(0, height() + kParkedBelow);
}

void NoticePager::paintEvent(QPaintEvent*) {
  if (slide_.isEmpty() || paintedByParent_) return;
  QPainter painter(this);
  paintSlide(painter);
}

void NoticePager::paintSlide(QPainter& painter) const {
  const qreal offset = offset_.value().toDouble();
  for (int i = 0; i < slide_.size(); ++i) {
    const int x = int(std::round((i - offset) * width()));
    if (x < width() && x + width() > 0) painter.drawPixmap(x, 0, slide_[i]);
  }
}

void NoticePager::settle() {
  if (offset_.isRunning()) offset_.jumpTo(qreal(current_));
}

void NoticePager::setCurrent(int page) {
  if (page == current_) return;
  current_ = page;
  emit pageChanged(page);
}

void NoticePager::place() {
  if (!slide_.isEmpty()) {
    if (!offset_.isRunning()) update();
    return;
  }
  const qreal offset = offset_.value().toDouble();
  for (int i = 0; i < rows_.size(); ++i) rows_[i]->setGeometry(i * width(), 0, width(), height());
  strip_->setGeometry(int(std::round(-offset * width())), 0, int(rows_.size()) * width(),
                      height());
}

void NoticePager::resizeEvent(QResizeEvent*) {
  // The pictures have the old width: the turn ends where it was going.
  if (!slide_.isEmpty()) settle();
  place();
}

void NoticePager::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || rows_.isEmpty()) return QWidget::mousePressEvent(event);
  // A drag takes the rows from where the turn has brought them.
  endSlide();
  pressed_ = true;
  dragging_ = false;
  pressX_ = event->position().x();
  pressOffset_ = offset_.value().toDouble();
  event->accept();
}

void NoticePager::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_ || width() <= 0) return;
  const qreal dx = event->position().x() - pressX_;
  if (!dragging_ && std::abs(dx) > kDragStart) {
    dragging_ = true;
    emit dragStarted();
  }
  if (dragging_) {
    const qreal last = qreal(rows_.size() - 1);
    offset_.jumpTo(std::clamp(pressOffset_ - dx / width(), 0.0, last));
  }
}

void NoticePager::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressed_) return QWidget::mouseReleaseEvent(event);
  pressed_ = false;
  if (!dragging_) {
    if (rect().contains(event->position().toPoint())) emit rowTapped(current_);
    return;
  }
  dragging_ = false;
  const qreal moved = offset_.value().toDouble() - current_;
  int page = current_;
  if (moved > kPageTurnShare) page = current_ + 1;
  if (moved < -kPageTurnShare) page = current_ - 1;
  turnTo(page, NoticeBar::kTurn);
}

// ---- NoticeDots ----

NoticeDots::NoticeDots(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void NoticeDots::setCount(int count) {
  if (count == count_) return;
  count_ = count;
  updateGeometry();
  update();
}

void NoticeDots::setPosition(qreal position, bool repaintLater) {
  if (position == position_) return;
  position_ = position;
  if (repaintLater) update();
}

qreal NoticeDots::selectionOf(int index) const {
  if (index < 0 || index >= count_) return 0;
  return std::clamp<qreal>(1 - std::abs(position_ - index), 0, 1);
}

qreal NoticeDots::widthOf(int index) const {
  return kDotWidth + (kDotWidthCurrent - kDotWidth) * selectionOf(index);
}

QSize NoticeDots::sizeHint() const {
  const int n = count();
  if (n == 0) return {0, 0};
  return {int(std::ceil(kDotWidthCurrent + (n - 1) * kDotWidth)) + n * 2 * kDotMargin, kDotHeight};
}

void NoticeDots::paintEvent(QPaintEvent*) {
  if (paintedByParent_) return;
  QPainter painter(this);
  paintDots(painter);
}

void NoticeDots::paintDots(QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  qreal total = 0;
  for (int i = 0; i < count(); ++i) total += widthOf(i) + 2 * kDotMargin;
  qreal x = (width() - total) / 2;
  QColor other = kInkSoft();
  other.setAlphaF(0.45);
  const QColor accent = kAccent();
  // The scale to the pixels painted (a picture of the page may be taken at
  // a ratio of its own).
  const qreal ratio = painter.deviceTransform().m11();
  const bool wholeScale = ratio >= 1 && ratio == std::floor(ratio);
  if (wholeScale && (restingDot_.isNull() || restingColour_ != other.rgba() ||
                     restingDot_.devicePixelRatio() != ratio)) {
    restingDot_ = QPixmap(QSize(int(std::ceil(kDotWidth * ratio)), int(std::ceil(kDotHeight * ratio))));
    restingDot_.setDevicePixelRatio(ratio);
    restingDot_.fill(Qt::transparent);
    QPainter dot(&restingDot_);
    dot.setRenderHint(QPainter::Antialiasing);
    dot.setPen(Qt::NoPen);
    dot.setBrush(other);
    dot.drawRoundedRect(QRectF(0, 0, kDotWidth, kDotHeight), 3, 3);
    restingColour_ = other.rgba();
  }
  for (int i = 0; i < count(); ++i) {
    const qreal s = selectionOf(i);
    x += kDotMargin;
    // A dot at rest on a whole pixel, at a whole scale, is its kept
    // picture: the very pixels it would paint.
    if (wholeScale && s == 0 && x == std::floor(x)) {
      painter.drawPixmap(QPointF(x, 0), restingDot_);
      x += widthOf(i) + kDotMargin;
      continue;
    }
    const QColor colour = QColor::fromRgbF(other.redF() + (accent.redF() - other.redF()) * s,
                                           other.greenF() + (accent.greenF() - other.greenF()) * s,
                                           other.blueF() + (accent.blueF() - other.blueF()) * s,
                                           other.alphaF() + (accent.alphaF() - other.alphaF()) * s);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(x, 0, widthOf(i), kDotHeight), 3, 3);
    x += widthOf(i) + kDotMargin;
  }
}

}  // namespace tarnwick::app
