/*
 * Paints and measures the purchase sheets' rows and buttons by hand, and turns a set of rows into
 * a scrolling column that answers an overlay route. The buttons keep their label in
 * QAbstractButton::text(), measure it in sizeHint() with the font paintEvent() draws it in, and
 * call the palette functions while painting, so a repaint picks up new colours. A tap goes from a
 * row's clicked signal through the closure made in choiceList() to OverlayRoute::pop().
 */
#include "app/screens/purchase/purchase_widgets.h"

#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/ui/fonts.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

constexpr int kRowSide = 14;
constexpr int kIconSize = 20;
constexpr int kIconGap = 12;
constexpr TextStyle kRowTitle{15, 600};
constexpr TextStyle kRowTrailing{15, 800};

// The box is pulled in by 1.5 px because the 1.5 px pen straddles its path and would be clipped at
// the widget's edge. The painter is left with this pen and no brush, so callers set their own pen
// before drawing text.
void drawFocusRing(QPainter& painter, const QRectF& box, const QColor& colour, qreal radius) {
  painter.setPen(QPen(colour, 1.5));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(box.adjusted(1.5, 1.5, -1.5, -1.5), radius, radius);
}

}  // namespace

// ---- ChoiceRow ----

ChoiceRow::ChoiceRow(QString title, Look look, QWidget* parent)
    : QAbstractButton(parent), look_(std::move(look)) {
  setText(title);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The height is decided once, 52 px without a subtitle and 62 px with one; look_ has no setter
  // that could make it stale.
  setFixedHeight(look_.subtitle.isEmpty() ? kHeight : kHeightWithSubtitle);
}

QSize ChoiceRow::sizeHint() const {
  const int titleWidth = QFontMetrics(appFont(kRowTitle)).horizontalAdvance(text());
  const int trailingWidth = QFontMetrics(appFont(kRowTrailing)).horizontalAdvance(look_.trailing);
  // The fixed parts are 14 * 2 + 20 + 12 = 60 px; a 100 px title and a 40 px price then give 60 +
  // 100 + 16 + 40 = 216. The subtitle is not counted, as painting elides it to the room there is.
  return {kRowSide * 2 + kIconSize + kIconGap + titleWidth + 16 + trailingWidth, height()};
}

void ChoiceRow::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void ChoiceRow::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void ChoiceRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect());
  // A disabled row gets no fill even under the pointer, and the pressed fill wins over the hover
  // fill.
  if (isEnabled() && (hovered_ || isDown())) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(isDown() ? kGlassFillStrong() : kGlassFill());
    painter.drawRoundedRect(box, 6, 6);
  }
  if (hasFocus()) drawFocusRing(painter, box, kAccent(), 6);

  const bool on = isEnabled();
  const QColor faint = kInkFaint();
  // The colour functions may be empty, and calling an empty std::function throws, so each is
  // tested first. Being disabled overrides the look's own icon colour.
  const QColor iconColour = !on ? faint : look_.iconColour ? look_.iconColour() : inkSoftColour();
  paintIcon(painter, QRectF(kRowSide, (height() - kIconSize) / 2.0, kIconSize, kIconSize),
            look_.icon, iconColour);

  // This edge moves left as the trailing text takes its room. In a 300 px row with a 40 px price
  // it starts at 286, the price box begins at 244 and the title must end at 230, which leaves 184
  // px from the title's left edge at 46.
  qreal right = width() - kRowSide;
  if (!look_.trailing.isEmpty()) {
    const QFont font = appFont(kRowTrailing);
    const int w = QFontMetrics(font).horizontalAdvance(look_.trailing);
    painter.setFont(font);
    painter.setPen(on ? kAccent() : faint);
    painter.drawText(QRectF(right - w - 2, 0, w + 2, height()), Qt::AlignVCenter | Qt::AlignRight,
                     look_.trailing);
    right -= w + 16;
  }

  const qreal left = kRowSide + kIconSize + kIconGap;
  const QFont titleFont = appFont(kRowTitle);
  const QFontMetrics titleMetrics(titleFont);
  // Names from the panel: no more than a line can show reaches the metrics.
  const QString title = titleMetrics.elidedText(shownPart(text(), TextLabel::kMaxLineChars),
                                                Qt::ElideRight, int(right - left));
  painter.setFont(titleFont);
  painter.setPen(on ? kInk() : faint);
  if (look_.subtitle.isEmpty()) {
    painter.drawText(QRectF(left, 0, right - left, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     title);
    return;
  }
  const QFont subFont = appFont(TextStyle{look_.subtitlePx, 500});
  const QFontMetrics subMetrics(subFont);
  // Title, a 2 px gap and subtitle are centred as one block: line heights of 18 and 15 make 35, so
  // in a 62 px row the title starts at 13.5 and the subtitle at 33.5.
  const qreal block = titleMetrics.height() + 2 + subMetrics.height();
  const qreal top = (height() - block) / 2.0;
  painter.drawText(QRectF(left, top, right - left, titleMetrics.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, title);
  painter.setFont(subFont);
  painter.setPen(look_.subtitleColour ? look_.subtitleColour() : inkSoftColour());
  painter.drawText(QRectF(left, top + titleMetrics.height() + 2, right - left, subMetrics.height()),
                   Qt::AlignVCenter | Qt::AlignLeft,
                   subMetrics.elidedText(shownPart(look_.subtitle, TextLabel::kMaxLineChars),
                                         Qt::ElideRight, int(right - left)));
}

// ---- SheetButton ----

SheetButton::SheetButton(QString label, bool filled, QWidget* parent)
    : QAbstractButton(parent), filled_(filled) {
  setText(label);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kHeight);
}

QSize SheetButton::sizeHint() const {
  return {QFontMetrics(appFont(TextStyle{15, 700})).horizontalAdvance(text()) + 32, kHeight};
}

void SheetButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The opacity covers everything drawn after it, so fill, ring and label fade together and need
  // no disabled colours.
  painter.setOpacity(isEnabled() ? 1.0 : 0.45);
  // Half a pixel inwards puts the 1 px outline on whole pixels and keeps it inside the widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  if (filled_) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(isDown() ? kAccentFill().darker(110) : kAccentFill());
  } else {
    painter.setPen(QPen(kGlassStroke(), 1));
    painter.setBrush(isDown() ? kGlassFillStrong() : kGlassFill());
  }
  painter.drawRoundedRect(box, 6, 6);
  // An accent ring would vanish on the accent fill, hence white for filled buttons.
  if (hasFocus()) drawFocusRing(painter, box, filled_ ? QColor(Qt::white) : kAccent(), 5);
  painter.setFont(appFont(TextStyle{15, 700}));
  painter.setPen(filled_ ? QColor(Qt::white) : kInk());
  painter.drawText(box, Qt::AlignCenter, text());
}

// ---- SheetTextButton ----

SheetTextButton::SheetTextButton(QString label, QWidget* parent) : QAbstractButton(parent) {
  setText(label);
  setCursor(Qt::PointingHandCursor);
}

QSize SheetTextButton::sizeHint() const {
  return {QFontMetrics(appFont(TextStyle{14, 700})).horizontalAdvance(text()) + 24, 36};
}

void SheetTextButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect());
  if (isEnabled() && isDown()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(kGlassFill());
    painter.drawRoundedRect(box, 4, 4);
  }
  if (hasFocus()) drawFocusRing(painter, box, kAccent(), 4);
  painter.setFont(appFont(TextStyle{14, 700}));
  painter.setPen(isEnabled() ? kAccent() : kInkFaint());
  painter.drawText(box, Qt::AlignCenter, text());
}

// ---- FitScroll ----

FitScroll::FitScroll(QWidget* child, QWidget* parent) : QScrollArea(parent) {
  setWidget(child);
  // Lets the list take the viewport's width; otherwise it would keep its own size and the rows
  // would not stretch.
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  // Has to follow setWidget(), which switches the child's background filling on.
  child->setAutoFillBackground(false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Replaces QScrollArea's own hint, which is capped at a multiple of the font height and would make
// long lists scroll too early.
QSize FitScroll::sizeHint() const {
  const QWidget* child = widget();
  if (!child) return QScrollArea::sizeHint();
  return {child->sizeHint().width(), child->sizeHint().height()};
}

// Under pressure the list may shrink to the height of one plain row before the layout stops
// squeezing it.
QSize FitScroll::minimumSizeHint() const { return {0, ChoiceRow::kHeight}; }

FitScroll* choiceList(OverlayRoute* route, const QList<std::pair<ChoiceRow*, QString>>& rows) {
  auto* list = new QWidget;
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  // A click that arrives after the route is destroyed finds a null guard and does nothing.
  const QPointer<OverlayRoute> guard(route);
  for (const auto& [row, answer] : rows) {
    QObject::connect(row, &QAbstractButton::clicked, row, [guard, answer = answer] {
      // The std::any holds a QString, so whoever awaits the route has to ask for that type.
      if (guard) guard->pop(std::any(answer));
    });
    column->addWidget(row);
  }
  return new FitScroll(list);
}

}  // namespace tarnwick::app
