/*
 * Draws the narrow window's tab bar and turns a tap on it into a position number. sync() replaces
 * all buttons with one new button for each item, and place() divides the width among them. A
 * button's selection is fixed when it is built, so a change of page reaches the bar through
 * another sync().
 */
#include "app/ui/shell/glass_nav_bar.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/ui/fonts.h"
#include "app/ui/painted_text.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {

NavButton::NavButton(Icon icon, QString label, bool selected, std::function<void()> onTap,
                     QWidget* parent)
    : QWidget(parent),
      icon_(icon),
      label_(std::move(label)),
      selected_(selected),
      onTap_(std::move(onTap)) {
  setObjectName(QStringLiteral("navButton:") + label_);
  setAccessibleName(label_);
  setAccessibleDescription(selected ? QStringLiteral("button, selected") : QStringLiteral("button"));
  setCursor(Qt::PointingHandCursor);
}

void NavButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colour = selected_ ? kAccent() : QColor::fromRgba(kPalette().inkSoft);
  if (selected_) {
    QPainterPath indicator;
    // The mark is 6 high but starts at -2, and the clip keeps only y 0 to 4. That cuts off its
    // rounded top, so it hangs flat from the button's upper edge.
    indicator.addRoundedRect(QRectF((width() - 22) / 2.0, -2, 22, 6), 2, 2);
    p.save();
    p.setClipRect(QRectF(0, 0, width(), 4));
    p.fillPath(indicator, kAccent());
    p.restore();
  }
  static const PaintedText regular(TextStyle{11.5, 400, 0, 1.1});
  static const PaintedText bold(TextStyle{11.5, 700, 0, 1.1});
  const PaintedText& text = selected_ ? bold : regular;
  const qreal labelHeight = 11.5 * 1.1;
  const qreal total = 23 + 3 + labelHeight;
  // Icon 23, gap 3 and a text line of 12.65 make 38.65, so in a button 64 high the block starts at
  // about 12.7.
  const qreal top = (height() - total) / 2.0;
  paintIcon(p, QRectF((width() - 23) / 2.0, top, 23, 23), icon_, colour);
  const QRectF label(2, top + 26, width() - 4, labelHeight + 4);
  text.paint(p, label, label_, colour, Qt::AlignHCenter | Qt::AlignTop);
}

void NavButton::mousePressEvent(QMouseEvent* event) { down_ = event->button() == Qt::LeftButton; }

void NavButton::mouseReleaseEvent(QMouseEvent* event) {
  const bool tap = down_ && rect().contains(event->position().toPoint());
  down_ = false;
  if (tap && onTap_) onTap_();
}

GlassNavBar::GlassNavBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("glassNavBar"));
  setFixedHeight(barHeight(0));
}

int GlassNavBar::barHeight(int bottomInset) {
  return kRowHeight + (bottomInset > 0 ? bottomInset - 8 : 0);
}

void GlassNavBar::setBottomInset(int inset) {
  bottomInset_ = inset;
  setFixedHeight(barHeight(inset));
  place();
}

void GlassNavBar::sync(int current, std::function<void(int)> onSelect, QList<NavItem> items) {
  qDeleteAll(buttons_);
  buttons_.clear();
  for (int p = 0; p < items.size(); ++p) {
    auto* button = new NavButton(items[p].icon, items[p].label, p == current,
                                 [onSelect, p] {
                                   if (onSelect) onSelect(p);
                                 },
                                 this);
    // Qt keeps a child hidden when it is created after its parent was shown, so each new button
    // needs its own show().
    button->show();
    buttons_.append(button);
  }
  place();
}

void GlassNavBar::resizeEvent(QResizeEvent*) { place(); }

void GlassNavBar::place() {
  if (buttons_.isEmpty()) return;
  const int n = static_cast<int>(buttons_.size());
  for (int i = 0; i < n; ++i) {
    // Both edges come from the same rounded-down formula, so neighbours meet without gaps and the
    // last one ends at the full width: 759 over four buttons gives the edges 0, 189, 379, 569 and
    // 759.
    const int left = width() * i / n;
    const int right = width() * (i + 1) / n;
    buttons_[i]->setGeometry(left, 0, right - left, kRowHeight);
  }
}

void GlassNavBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), kBgSoft());
  p.fillRect(QRect(0, 0, width(), 1), kGlassStroke());
}

}  // namespace tarnwick::app
