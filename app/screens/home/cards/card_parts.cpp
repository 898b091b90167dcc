/*
 * Small factories for the cards' widgets, plus a one-pixel divider and the frame that puts a card
 * in its glass panel. A card builds its content from row() and columnLayout(), hands it to
 * cardFrame(), and keeps the returned panel so that setTap() can swap the action later. The
 * layouts start with zero spacing, so callers add their gaps themselves.
 */
#include "app/screens/home/cards/card_parts.h"

#include <QPainter>

#include "app/ui/glass.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app::card_parts {

QColor inkSoft() { return QColor::fromRgba(kPalette().inkSoft); }

TextLabel* label(const TextStyle& style, std::function<QColor()> colour, QWidget* parent) {
  auto* text = new TextLabel({}, style, parent);
  text->setColour(std::move(colour));
  return text;
}

QWidget* row(QWidget* parent) {
  auto* widget = new QWidget(parent);
  auto* layout = new QHBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return widget;
}

// The unchecked cast needs a widget made by row(), whose layout is a QHBoxLayout.
QHBoxLayout* rowLayout(QWidget* widget) { return static_cast<QHBoxLayout*>(widget->layout()); }

QVBoxLayout* columnLayout(QWidget* content) {
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

Divider::Divider(Qt::Orientation across) {
  if (across == Qt::Horizontal) setFixedHeight(1);
  else setFixedWidth(1);
}

void Divider::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), kGlassStroke()); }

// Installs a layout on `owner`, which must not have one yet.
GlassTappable* cardFrame(QWidget* owner, QWidget* content, QMargins insets) {
  auto* card = new GlassTappable(content, {}, insets, owner);
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(card);
  return card;
}

void setTap(GlassTappable* card, const std::function<void()>& action) {
  // The well sets its cursor to match.
  card->inkWell()->setOnTap(action);
}

}  // namespace tarnwick::app::card_parts
