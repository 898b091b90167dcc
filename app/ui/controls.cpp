/*
 * Draws three kit controls by hand with QPainter and moves them by the scheduler's frames or by
 * MotionDriver values. A timed value changes, a callback asks for a repaint, and the paint handler
 * reads the value back, so painting itself changes no state. The segmented bar splits its work
 * with its segments: they hold the selection fade and show icon and label, while the bar paints
 * the fill behind them. A tap only travels out through the callback; the picture changes when the
 * owner calls setSelected.
 */
#include "app/ui/controls.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/async/current_scheduler.h"
#include "app/ui/glass.h"
#include "app/ui/shadow_painter.h"
#include "app/ui/text_label.h"
#include "app/ui/theme.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

// Blends each channel linearly, alpha included, without premultiplying: alpha 0.2 and 1.0 at t =
// 0.5 give 0.6. t is not clamped, so callers keep it within 0..1.
QColor mixColours(const QColor& a, const QColor& b, qreal t) {
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
                          static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

}  // namespace

// ----------------------------------------------------------------- spinner

Spinner::Spinner(int size, qreal stroke, std::function<QColor()> colour, QWidget* parent)
    : QWidget(parent), stroke_(stroke), colour_(std::move(colour)) {
  setFixedSize(size, size);
  if (!colour_) colour_ = [] { return currentTheme().primary; };
}

void Spinner::showEvent(QShowEvent*) {
  // It turns under reduced motion too: a spinner that stands still reads as
  // a program that hangs, and a wait the user must sit through needs a sign
  // of life.
  started_ = scheduler().steadyMs();
  frames_ = scheduler().periodic(MotionDriver::kFrame, [this] {
    const qint64 elapsed = scheduler().steadyMs() - started_;
    // Taken from the time passed, not from a count of frames, so late frames do not slow the turn:
    // 350 ms of 1400 give 90 degrees.
    angle_ = std::fmod(360.0 * static_cast<qreal>(elapsed) / kTurn.count(), 360.0);
    update();
  });
}

void Spinner::hideEvent(QHideEvent*) { frames_.cancel(); }

void Spinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(colour_(), stroke_);
  pen.setCapStyle(Qt::SquareCap);
  p.setPen(pen);
  const qreal half = stroke_ / 2;
  // The pen is centred on the arc, so an inset of half the stroke keeps its outer edge inside the
  // widget.
  const QRectF box = QRectF(rect()).adjusted(half, half, -half, -half);
  // The arc breathes between a short and a long sweep as it turns.
  const qreal phase = angle_ / 360.0 * 2 * M_PI * 1.5;
  // One and a half sine cycles per turn take the sweep between 40 and 260 degrees and bring it
  // back to 150 when angle_ wraps, as sin(3 pi) is 0.
  const qreal sweep = 150 + 110 * std::sin(phase);
  // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock; 90 - angle_ starts
  // at twelve and the negative span runs clockwise.
  p.drawArc(box, static_cast<int>((90 - angle_) * 16), static_cast<int>(-sweep * 16));
}

// ------------------------------------------------------------------ switch

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  slide_.onValue(this, [this](const QVariant&) { update(); });
  connect(this, &QAbstractButton::toggled, this,
          [this](bool on) { slide_.animateTo(on ? 1.0 : 0.0, kSlide, Curves::ease()); });
}

void Switch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(0.5);
  const AppTheme& theme = currentTheme();
  const qreal t = position();
  const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal r = track.height() / 2;
  p.setPen(Qt::NoPen);
  p.setBrush(mixColours(theme.switchTrackOff, theme.switchTrackOn, t));
  p.drawRoundedRect(track, r, r);
  const qreal d = track.height() - 6;
  // At 44 by 24 the track is 43 wide and the thumb 17, which leaves 20 px of travel: x goes from
  // 3.5 to 23.5.
  const qreal x = track.left() + 3 + t * (track.width() - 6 - d);
  p.setBrush(theme.switchThumb);
  p.drawEllipse(QRectF(x, track.top() + 3, d, d));
  if (hasFocus()) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(theme.focus, 2));
    p.drawRoundedRect(track.adjusted(-1, -1, 1, 1), r + 1, r + 1);
  }
}

// --------------------------------------------------------------- segments

namespace {

// One segment: icon and label in an ink well; the bar paints its fill.
class Segment : public QWidget {
 public:
  Segment(const SegmentedBar::Item& item, bool selected, int maxLines,
          std::function<void()> onTap)
      : selected_(selected), sel_(selected ? 1.0 : 0.0) {
    setObjectName(QStringLiteral("segment_") + item.value);
    setAccessibleName(item.label);
    const bool stacked = maxLines >= 2;
    auto* inner = new QWidget;
    QBoxLayout* box = stacked ? static_cast<QBoxLayout*>(new QVBoxLayout(inner))
                              : static_cast<QBoxLayout*>(new QHBoxLayout(inner));
    box->setContentsMargins(4, 10, 4, 10);
    box->setSpacing(stacked ? 3 : 6);
    // Icon and label get functions, not colours, so a later call sees the selected_ of that
    // moment.
    icon_ = new IconView(item.icon, 16, [this] { return colour(); });
    label_ = new TextLabel(item.label, TextStyle{13, selected ? 700 : 500});
    label_->setColour([this] { return colour(); });
    label_->setMaxLines(qMax(1, maxLines));
    if (stacked) {
      label_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
      box->addWidget(icon_, 0, Qt::AlignHCenter);
      box->addWidget(label_);
    } else {
      label_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
      box->addStretch(1);
      box->addWidget(icon_, 0, Qt::AlignVCenter);
      box->addWidget(label_, 0, Qt::AlignVCenter);
      box->addStretch(1);
    }
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new InkWell(inner, std::move(onTap), 2));
    // Ignoring the width hint leaves the division to the equal stretch factors in the bar's row,
    // so a long label does not widen its segment.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    sel_.onValue(this, [this](const QVariant&) {
      // The bar paints the fill, so the bar must repaint on each step of the fade.
      if (parentWidget()) parentWidget()->update();
    });
  }

  void setSelected(bool on) {
    if (on == selected_) return;
    selected_ = on;
    // Weight and ink switch at once; only the fill behind them fades.
    label_->setStyle(TextStyle{13, on ? 700 : 500});
    sel_.animateTo(on ? 1.0 : 0.0, SegmentedBar::kSelectionFade);
    update();
  }
  qreal selection() const { return sel_.value().toDouble(); }

 private:
  QColor colour() const { return selected_ ? kAccent() : kInkSoft(); }

  bool selected_;
  MotionDriver sel_;
  IconView* icon_;
  TextLabel* label_;
};

}  // namespace

SegmentedBar::SegmentedBar(QList<Item> items, QString selected,
                           std::function<void(const QString&)> onChanged, int maxLines,
                           QWidget* parent)
    : QWidget(parent), items_(std::move(items)), selected_(std::move(selected)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 4, 4, 4);
  row->setSpacing(0);
  for (const Item& item : items_) {
    auto* segment = new Segment(item, item.value == selected_, maxLines,
                                [onChanged, value = item.value] {
                                  if (onChanged) onChanged(value);
                                });
    // Without an alignment the layout stretches a stacked segment to the row's height, so the
    // neighbours of a wrapped label grow with it.
    row->addWidget(segment, 1, maxLines >= 2 ? Qt::Alignment() : Qt::AlignVCenter);
    segments_.push_back(segment);
  }
}

void SegmentedBar::setSelected(const QString& value) {
  if (value == selected_) return;
  selected_ = value;
  for (int i = 0; i < segments_.size(); ++i) {
    // Only the constructor fills segments_, one Segment per item in order, so the cast and the
    // shared index hold. A value no item has deselects them all.
    static_cast<Segment*>(segments_[i])->setSelected(items_[i].value == value);
  }
  update();
}

qreal SegmentedBar::selectionOf(int index) const {
  if (index < 0 || index >= segments_.size()) return 0;
  return static_cast<const Segment*>(segments_[index])->selection();
}

void SegmentedBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(kGlassFillStrong());
  p.drawRoundedRect(rect(), 4, 4);
  const QColor shadow = QColor::fromRgba(kPalette().shadowSoft);
  for (QWidget* w : segments_) {
    // During a change two segments can be above zero; both are drawn, each with shadow and fill
    // alpha scaled by its own t.
    const qreal t = static_cast<Segment*>(w)->selection();
    if (t <= 0) continue;
    const QRectF box = w->geometry();
    paintBoxShadows(p, box, 2, {BoxShadow{withAlpha(shadow, shadow.alphaF() * t), QPointF(0, 1), 6, 0}});
    p.setPen(Qt::NoPen);
    const QColor fill = kGlassFill();
    p.setBrush(withAlpha(fill, fill.alphaF() * t));
    p.drawRoundedRect(box, 2, 2);
  }
}

}  // namespace tarnwick::app
