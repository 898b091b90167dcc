#include "app/ui/glass.h"

#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

#include "app/base/app_perf.h"
#include "app/ui/shadow_painter.h"
#include "app/ui/single_item_layout.h"
#include "app/ui/theme.h"

namespace tarnwick::app {
namespace {

QVBoxLayout* holder(QWidget* owner, QMargins insets) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(insets);
  layout->setSpacing(0);
  return layout;
}

QPainterPath rounded(const QRectF& box, qreal radius) {
  QPainterPath path;
  path.addRoundedRect(box, radius, radius);
  return path;
}

// Lays out one child at most `maxWidth` wide, centred horizontally.
class ContentWidthLayout : public SingleItemLayout {
 public:
  ContentWidthLayout(QWidget* owner, int maxWidth) : SingleItemLayout(owner), max_(maxWidth) {
    setContentsMargins(0, 0, 0, 0);
  }

  QSize sizeHint() const override {
    if (!item()) return {};
    const QSize s = item()->sizeHint();
    return {qMin(s.width(), max_), s.height()};
  }
  QSize minimumSize() const override { return item() ? item()->minimumSize() : QSize(); }
  bool hasHeightForWidth() const override { return item() && item()->hasHeightForWidth(); }
  int heightForWidth(int w) const override { return item()->heightForWidth(qMin(w, max_)); }
  void setMax(int maxWidth) {
    if (maxWidth == max_) return;
    max_ = maxWidth;
    invalidate();
  }
  void setGeometry(const QRect& r) override {
    QLayout::setGeometry(r);
    if (!item()) return;
    const int w = qMin(r.width(), max_);
    item()->setGeometry(QRect(r.x() + (r.width() - w) / 2, r.y(), w, r.height()));
  }

 private:
  int max_;
};

}  // namespace

BoxDecoration glassDeco(qreal radius) {
  BoxDecoration d;
  d.fill = kGlassFill();
  d.border = kGlassStroke();
  d.borderWidth = 1;
  d.radius = radius;
  d.shadows = kGlassShadow();
  return d;
}

BoxDecoration accentDeco(qreal radius) {
  BoxDecoration d;
  d.gradient = [](const QRectF& r) { return QGradient(kGradient(r)); };
  d.radius = radius;
  d.shadows = {kGlow(kAuroraCoral(), 0.35)};
  return d;
}

void paintDecoration(QPainter& painter, const QRectF& box, const BoxDecoration& deco) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  paintBoxShadows(painter, box, deco.radius, deco.shadows);
  painter.setPen(Qt::NoPen);
  if (deco.gradient) {
    painter.setBrush(deco.gradient(box));
  } else {
    painter.setBrush(deco.fill);
  }
  painter.drawRoundedRect(box, deco.radius, deco.radius);
  if (deco.border.isValid() && deco.borderWidth > 0) {
    const qreal half = deco.borderWidth / 2;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(deco.border, deco.borderWidth));
    painter.drawRoundedRect(box.adjusted(half, half, -half, -half), deco.radius - half,
                            deco.radius - half);
  }
  painter.restore();
}

// ---------------------------------------------------------------- ink well

InkWell::InkWell(QWidget* child, std::function<void()> onTap, qreal radius, QMargins insets,
                 QWidget* parent)
    : QWidget(parent), radius_(radius) {
  holder(this, insets)->addWidget(child);
  grow_.onValue(this, [this](const QVariant&) { update(); });
  fade_.onValue(this, [this](const QVariant&) { update(); });
  setOnTap(std::move(onTap));
}

void InkWell::setOnTap(std::function<void()> onTap) {
  onTap_ = std::move(onTap);
  const Qt::FocusPolicy policy = onTap_ ? Qt::TabFocus : Qt::NoFocus;
  const Qt::CursorShape shape = onTap_ ? Qt::PointingHandCursor : Qt::ArrowCursor;
  // Pages hand a new action on every sync; the cursor is set (which finds
  // the widget under the mouse) only when it changes.
  if (focusPolicy() == policy && testAttribute(Qt::WA_SetCursor) && cursor().shape() == shape) {
    return;
  }
  setFocusPolicy(policy);
  setCursor(shape);
}

void InkWell::mousePressEvent(QMouseEvent* event) {
  if (!onTap_ || event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  down_ = true;
  origin_ = event->position();
  grow_.jumpTo(0.0);
  grow_.animateTo(1.0, kRippleGrow, Curves::easeOut());
  fade_.jumpTo(1.0);
}

void InkWell::mouseReleaseEvent(QMouseEvent* event) {
  if (!down_) {
    event->ignore();
    return;
  }
  const bool inside = rect().contains(event->position().toPoint());
  release();
  if (inside && onTap_) {
    emit tapped();
    onTap_();
  }
}

void InkWell::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (onTap_ && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
    origin_ = QRectF(rect()).center();
    grow_.jumpTo(1.0);
    fade_.jumpTo(1.0);
    release();
    emit tapped();
    onTap_();
    return;
  }
  QWidget::keyPressEvent(event);
}

void InkWell::release() {
  down_ = false;
  fade_.animateTo(0.0, kRippleFade, Curves::easeOut());
}

void InkWell::paintEvent(QPaintEvent*) {
  const qreal strength = fade_.value().toDouble();
  if (strength <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setClipPath(rounded(rect(), radius_));
  const QRectF r = rect();
  const qreal reach = std::hypot(qMax(origin_.x(), r.width() - origin_.x()),
                                 qMax(origin_.y(), r.height() - origin_.y()));
  QColor splash = currentTheme().splash;
  splash.setAlphaF(static_cast<float>(splash.alphaF() * strength));
  p.setPen(Qt::NoPen);
  p.setBrush(splash);
  const qreal radius = reach * qMax(0.2, grow_.value().toDouble());
  p.drawEllipse(origin_, radius, radius);
}

// ------------------------------------------------------------- glass panel

GlassPanel::GlassPanel(QWidget* child, GlassStyle style, QWidget* parent)
    : QWidget(parent), style_(std::move(style)) {
  holder(this, style_.insets.value_or(QMargins()))->addWidget(child);
  auto* shadow = new ShadowEffect([] { return kGlassShadow(); }, style_.radius, this);
  shadow->setOpaque([this] { return !style_.gradient && fillColour().alpha() == 255; });
  setGraphicsEffect(shadow);
  // Backdrop blur would apply when the device tier asks for it
  // (AppPerf::blur() > 0); this program runs at a tier that does not.
}

QColor GlassPanel::fillColour() const {
  return AppPerf::fill(style_.fill ? style_.fill() : kGlassFill());
}

QColor GlassPanel::strokeColour() const {
  return style_.stroke ? style_.stroke() : kGlassStroke();
}

QRegion GlassPanel::flatMiddle() const {
  // Clear of the rounded corners and of the 1 px border, with a pixel to
  // spare for their antialiased edges.
  const int corner = static_cast<int>(std::ceil(style_.radius)) + 1;
  constexpr int edge = 2;
  return QRegion(rect().adjusted(edge, corner, -edge, -corner)) +
         QRegion(rect().adjusted(corner, edge, -corner, -edge));
}

void GlassPanel::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  BoxDecoration d;
  d.radius = style_.radius;
  d.fill = fillColour();
  d.gradient = style_.gradient;
  d.border = strokeColour();
  d.borderWidth = 1;
  // A repaint within the flat middle (a line of text changing inside the
  // panel) is filled there alone, as the rounded box would fill it: its
  // path and its border, filled and stroked whole for a few pixels, would
  // cost as much as the panel's whole edge.
  if (!d.gradient && (event->region() - flatMiddle()).isEmpty()) {
    p.fillRect(event->rect(), d.fill);
    return;
  }
  paintDecoration(p, rect(), d);
}

GlassTappable::GlassTappable(QWidget* child, std::function<void()> onTap,
                             std::optional<QMargins> insets, QWidget* parent)
    : GlassPanel(new InkWell(child, std::move(onTap), 6, insets.value_or(QMargins())),
                 GlassStyle{{}, 6, {}, {}, {}}, parent),
      ink_(findChild<InkWell*>(QString(), Qt::FindDirectChildrenOnly)) {}

QWidget* brandCard(QWidget* child, std::optional<QMargins> insets, std::function<void()> onTap) {
  if (onTap) return new GlassTappable(child, std::move(onTap), insets);
  return new GlassPanel(child, GlassStyle{insets, 6, {}, {}, {}});
}

AuroraBackground::AuroraBackground(QWidget* child, QWidget* parent) : QWidget(parent) {
  // It fills all of itself with an opaque colour: the window under it is
  // not painted when something over it repaints.
  setAttribute(Qt::WA_OpaquePaintEvent);
  holder(this, {})->addWidget(child);
}

void AuroraBackground::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kBgDeep());
}

ContentWidth::ContentWidth(QWidget* child, int maxWidth, QWidget* parent) : QWidget(parent) {
  (new ContentWidthLayout(this, maxWidth))->addWidget(child);
}

void ContentWidth::setMaxWidth(int maxWidth) {
  static_cast<ContentWidthLayout*>(layout())->setMax(maxWidth);
}

bool CenteredScroll::event(QEvent* event) {
  // With no frame, and no corner between two bars (the horizontal one is
  // always off), the area draws nothing of its own; it is sent a paint event
  // whenever anything inside it repaints, which the frame's drawing would
  // answer with a painter and a style option for nothing.
  if (event->type() == QEvent::Paint && frameShape() == QFrame::NoFrame &&
      horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) {
    return true;
  }
  return QScrollArea::event(event);
}

void CenteredScroll::setFill(bool fill) {
  auto* column = static_cast<QVBoxLayout*>(widget()->layout());
  if (QLayoutItem* item = column->itemAt(0); item && item->widget()) {
    column->setAlignment(item->widget(),
                         fill ? Qt::Alignment() : Qt::AlignTop | Qt::AlignHCenter);
    column->setStretch(0, fill ? 1 : 0);
    column->setStretch(1, fill ? 0 : 1);
  }
}

void CenteredScroll::setInsets(QMargins insets) {
  if (QLayout* column = widget()->layout(); column->contentsMargins() != insets) {
    column->setContentsMargins(insets);
  }
}

CenteredScroll::CenteredScroll(QWidget* child, QMargins insets, QWidget* parent)
    : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(true);
  viewport()->setAutoFillBackground(false);
  auto* content = new QWidget;
  auto* column = holder(content, insets);
  column->addWidget(child, 0, Qt::AlignTop | Qt::AlignHCenter);
  column->addStretch(1);
  setWidget(content);
  // setWidget turns the fill on; the surface behind shows through instead.
  content->setAutoFillBackground(false);
}

}  // namespace tarnwick::app
