/*
 * Provides two buttons that draw their own surface on top of QAbstractButton, which supplies
 * clicks, focus and the pressed state. IconTextButton is put together from child widgets and swaps
 * its icon for a spinner while busy; OutlinedButton paints its label itself. Colours are asked for
 * at paint time through functions, so a repaint is enough to pick up a changed state.
 */
#include "app/screens/nodes/node_buttons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <cmath>

#include "app/ui/painted_text.h"
#include "app/ui/controls.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

const PaintedText& outlinedFont() {
  static const PaintedText font(TextStyle{14, 700});
  return font;
}

void paintFocus(QPainter& painter, const QRectF& box, qreal radius) {
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(withAlpha(kAccent(), 0.8), 2));
  // Pulled in by 1 so that the 2 px pen stays inside the widget and is not clipped.
  painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius, radius);
}

}  // namespace

IconTextButton::IconTextButton(Icon icon, QString label, QWidget* parent)
    : QAbstractButton(parent) {
  // The base class's text is not painted here; the TextLabel shows the label. setState therefore
  // has to update both.
  setText(label);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  // Shared by the icon, spinner and label, and reads the enabled state at each call, so no colour
  // has to be set again when the button is disabled.
  const auto accent = [this] { return isEnabled() ? kAccent() : withAlpha(kAccent(), 0.38); };
  icon_ = new IconView(icon, 16, accent, this);
  spinner_ = new Spinner(14, 2, accent, this);
  spinner_->hide();
  label_ = new TextLabel(label, TextStyle{13.5, 600}, this);
  label_->setMaxLines(2);
  label_->setColour(accent);
  for (QWidget* part : {static_cast<QWidget*>(icon_), static_cast<QWidget*>(spinner_),
                        static_cast<QWidget*>(label_)}) {
    // Mouse events pass through the parts to the button, which then handles presses anywhere on
    // it.
    part->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 6, 10, 6);
  row->setSpacing(6);
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  row->addWidget(spinner_, 0, Qt::AlignVCenter);
  row->addWidget(label_, 1, Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QString IconTextButton::label() const { return label_->text(); }

void IconTextButton::setState(Icon icon, const QString& label, bool busy) {
  icon_->setIcon(icon);
  label_->setText(label);
  setText(label);
  // Busy only changes what is shown; the button stays enabled and clickable unless the caller
  // disables it.
  busy_ = busy;
  icon_->setVisible(!busy);
  spinner_->setVisible(busy);
}

void IconTextButton::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) {
    setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
    // The children take their colour from this button's enabled state, so they are repainted along
    // with it.
    icon_->update();
    label_->update();
  }
}

void IconTextButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (isDown()) {
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(kAccent(), 0.1));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
  }
  if (hasFocus()) paintFocus(p, rect(), 6);
}

OutlinedButton::OutlinedButton(QString label, QWidget* parent)
    : QAbstractButton(parent), colour_([] { return kInk(); }) {
  setText(label);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The function is called on each paint, so it must not be empty and whatever it captures has to
// stay valid as long as the button uses it.
void OutlinedButton::setLabelColour(std::function<QColor()> colour) {
  colour_ = std::move(colour);
  update();
}

QSize OutlinedButton::sizeHint() const {
  // 44 is twice the side padding of 22 that paintEvent takes off, so the two must change together.
  return {static_cast<int>(std::ceil(outlinedFont().width(text()))) + 44, 44};
}

void OutlinedButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel in, the 1 px outline falls on whole pixels and stays within the widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setBrush(kGlassFill());
  p.setPen(QPen(kGlassStroke(), 1));
  p.drawRoundedRect(box, 6, 6);
  if (isDown()) {
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(kInk(), 0.06));
    p.drawRoundedRect(box, 6, 6);
  }
  outlinedFont().paint(p, QRectF(rect()).adjusted(22, 0, -22, 0), text(), colour_(),
                       Qt::AlignCenter);
  if (hasFocus()) paintFocus(p, rect(), 6);
}

}  // namespace tarnwick::app
