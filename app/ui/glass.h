#pragma once

// The glass surfaces every card of every screen stands on: the glass panel,
// its tappable form, the brand card, the page background, and two wrappers
// for content width and scrolling. Also the box decorations of containers
// that paint the glass or accent look themselves.
//
// Colours are functions read at paint time, so a palette change repaints
// and every panel follows. Shadows fall outside a panel's rectangle and are
// painted there by a ShadowEffect (shadow_painter.h); the layout size of a
// panel is its box alone.

#include <QGradient>
#include <QMargins>
#include <QRegion>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/ui/motion.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {

// A box decoration: fill (or gradient), border, corner radius, shadows.
struct BoxDecoration {
  QColor fill;
  std::function<QGradient(const QRectF&)> gradient;  // painted instead of `fill`
  QColor border;                                      // invalid: no border
  qreal borderWidth = 0;
  qreal radius = 0;
  QList<BoxShadow> shadows;
};

// The glass look for containers that draw it themselves: kGlassFill, a
// 1 px kGlassStroke border, kGlassShadow. No blur, no tier fill.
BoxDecoration glassDeco(qreal radius);
// Accent buttons and cards: the brand gradient and a coral glow, no border.
BoxDecoration accentDeco(qreal radius = 6);

// Paints `deco` for `box`: its shadows, then fill and border.
void paintDecoration(QPainter& painter, const QRectF& box, const BoxDecoration& deco);

// Gives `widget` the accessible name `name` unless it has it already: each
// setting is announced to accessibility, which looks the widget up, and a
// view set on every tick of the controller would do so every second.
inline void setAccessibleNameIfNew(QWidget* widget, const QString& name) {
  if (widget->accessibleName() != name) widget->setAccessibleName(name);
}

// A transparent surface that shows tap ripples in the theme's splash colour
// and runs its tap action on a click or Space/Enter; without an action it
// neither ripples nor reacts. Holds one child inside optional insets.
class InkWell : public QWidget {
  Q_OBJECT

 public:
  InkWell(QWidget* child, std::function<void()> onTap, qreal radius,
          QMargins insets = {}, QWidget* parent = nullptr);

  void setOnTap(std::function<void()> onTap);
  bool hasAction() const { return static_cast<bool>(onTap_); }
  // The ripple's strength 0..1 (0 at rest); for tests.
  qreal rippleStrength() const { return fade_.value().toDouble(); }

  static constexpr std::chrono::milliseconds kRippleGrow{220};
  static constexpr std::chrono::milliseconds kRippleFade{200};

 signals:
  void tapped();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void release();

  std::function<void()> onTap_;
  qreal radius_;
  QPointF origin_;
  bool down_ = false;
  MotionDriver grow_{0.0};
  MotionDriver fade_{0.0};
};

struct GlassStyle {
  std::optional<QMargins> insets;  // none: the child touches the edge
  qreal radius = 6;
  std::function<QColor()> fill;    // none: kGlassFill
  std::function<QColor()> stroke;  // none: kGlassStroke
  std::function<QGradient(const QRectF&)> gradient;  // wins over `fill`
};

// The glass card: shadows of kGlassShadow, the fill (passed through the
// device tier's fill) or gradient, a 1 px stroke, then insets and child,
// all clipped to the rounded box.
class GlassPanel : public QWidget {
  Q_OBJECT

 public:
  explicit GlassPanel(QWidget* child, GlassStyle style = {}, QWidget* parent = nullptr);

  const GlassStyle& style() const { return style_; }
  // The colour the panel fills with now (the gradient aside).
  QColor fillColour() const;
  QColor strokeColour() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Where the panel is its fill alone.
  QRegion flatMiddle() const;

  GlassStyle style_;
};

// A glass panel with radius 6 whose whole area, insets included, is an ink
// well running `onTap`.
class GlassTappable : public GlassPanel {
  Q_OBJECT

 public:
  GlassTappable(QWidget* child, std::function<void()> onTap, std::optional<QMargins> insets = {},
                QWidget* parent = nullptr);
  InkWell* inkWell() const { return ink_; }

 private:
  InkWell* ink_;
};

// The card of the home, nodes and subscription pages: a glass panel with
// radius 6, tappable when it has an action.
QWidget* brandCard(QWidget* child, std::optional<QMargins> insets = {},
                   std::function<void()> onTap = {});

// Fills its area with kBgDeep and shows its child over it.
class AuroraBackground : public QWidget {
  Q_OBJECT

 public:
  explicit AuroraBackground(QWidget* child, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Centres its child horizontally at most `maxWidth` wide; a narrower area
// gives the child the whole width.
class ContentWidth : public QWidget {
  Q_OBJECT

 public:
  ContentWidth(QWidget* child, int maxWidth, QWidget* parent = nullptr);
  void setMaxWidth(int maxWidth);
};

// A vertical scroll view with `insets` around its content. The content is
// at least as tall as the viewport less the top and bottom insets; the
// child sits at its top, centred horizontally, so a short child stays at
// the top and does not scroll, and a taller one scrolls.
class CenteredScroll : public QScrollArea {
  Q_OBJECT

 public:
  CenteredScroll(QWidget* child, QMargins insets, QWidget* parent = nullptr);
  void setInsets(QMargins insets);
  // The child takes the whole room between the insets (a ContentWidth
  // inside caps and centres it; a line hanging below its content stays
  // inside it) instead of its preferred size.
  void setFill(bool fill);

 protected:
  bool event(QEvent* event) override;
};

}  // namespace tarnwick::app
