#pragma once

// Pieces the home page's cards are built from: styled text, rows and
// columns without margins, the 1 px rule, and the card frame whose tap
// action can change with each update.

#include <QHBoxLayout>
#include <QMargins>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>

#include "app/ui/fonts.h"

namespace tarnwick::app {

class GlassTappable;
class TextLabel;

namespace card_parts {

QColor inkSoft();
TextLabel* label(const TextStyle& style, std::function<QColor()> colour, QWidget* parent = nullptr);
// A widget with a horizontal layout without margins or spacing.
QWidget* row(QWidget* parent = nullptr);
QHBoxLayout* rowLayout(QWidget* widget);
// A vertical layout without margins or spacing on `content`.
QVBoxLayout* columnLayout(QWidget* content);

// A 1 px rule in the glass stroke colour, across or down.
class Divider : public QWidget {
 public:
  explicit Divider(Qt::Orientation across = Qt::Horizontal);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The card `owner` shows: a glass panel filling it, around `content`.
GlassTappable* cardFrame(QWidget* owner, QWidget* content, QMargins insets);
// The card's tap action now (none: no ripple, the basic pointer).
void setTap(GlassTappable* card, const std::function<void()>& action);

}  // namespace card_parts
}  // namespace tarnwick::app
