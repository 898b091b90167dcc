#pragma once

// Box shadows of rounded rectangles, painted by the kit.
//
// Qt's drop-shadow effect casts one shadow without spread; the kit's
// surfaces cast several (a hairline and a soft drop, or a glow) with spread.
// paintBoxShadows() draws a list of them behind a rounded box from blurred
// masks kept in a small cache: a mask is blurred once per radius, blur and
// colour and stretched as nine slices to any box size, so a card that
// resizes does not blur again.
//
// A shadow falls outside its widget's rectangle; ShadowEffect paints it
// there from the parent's paint (as a graphics effect does), so the widget's
// layout size stays the box itself:
//
//   panel->setGraphicsEffect(new ShadowEffect([] { return kGlassShadow(); }, 6));

#include <QGraphicsEffect>
#include <QImage>
#include <QList>
#include <QMarginsF>
#include <QPainter>
#include <QRectF>
#include <functional>

#include "app/ui/tokens.h"

namespace tarnwick::app {

// The Gaussian sigma of a blur radius, as box shadows are specified.
qreal shadowSigma(qreal blurRadius);

// How far the shadows reach beyond the box on each side.
QMarginsF shadowExtent(const QList<BoxShadow>& shadows);

// Paints `shadows` (first one lowest) for the box `box` with corner radius
// `radius`. Nothing is painted inside the box's own area beyond what the
// shadow itself covers; the caller paints the box over it.
void paintBoxShadows(QPainter& painter, const QRectF& box, qreal radius,
                     const QList<BoxShadow>& shadows);

// The blurred mask of one shadow box (its size plus the blur margin), for
// tests and benchmarks: a w×h box with corner radius `radius` and blur
// radius `blur`, at `ratio` device pixels per logical pixel, filled with
// `colour`.
QImage shadowMask(QSizeF box, qreal radius, qreal blur, const QColor& colour, qreal ratio);

// Number of masks in the cache; for tests.
int shadowCacheSize();
void clearShadowCache();

// Whether `effect`, set on the widget that is its QObject parent, draws
// into that window's backing store (the window's own repaint, as opposed to
// the widget rendered into an image: QWidget::render, grab). Then the effect
// may draw its widget straight onto the window (drawSource), which repaints
// only the region that changed, effects within it included; a picture of
// the widget is rendered whole again whenever anything inside it changed.
bool effectDrawsOnScreen(const QGraphicsEffect& effect, const QPainter& painter);

// Casts shadows around the widget it is set on, outside its rectangle.
// The list is read at paint time, so a palette change only repaints.
// The same effect also paints the widget (with its shadows) scaled about
// its centre, moved down and faded, for the press and drop-in animations;
// layout and hit testing keep the widget's own rectangle. Given the widget
// as its parent, it draws the widget straight onto the window at rest.
class ShadowEffect : public QGraphicsEffect {
  Q_OBJECT

 public:
  ShadowEffect(std::function<QList<BoxShadow>()> shadows, qreal radius,
               QObject* parent = nullptr);

  void setShadows(std::function<QList<BoxShadow>()> shadows);
  // Whether the widget paints its whole box opaque, its rounded corners
  // aside (read at paint time): then a repaint within that core paints no
  // shadow, which the box would hide.
  void setOpaque(std::function<bool()> opaque) { opaque_ = std::move(opaque); }
  QList<BoxShadow> shadows() const { return shadows_(); }
  qreal radius() const { return radius_; }
  QRectF boundingRectFor(const QRectF& rect) const override;

  // 1, 0 and 1 at rest.
  void setScale(qreal scale);
  void setLift(qreal dy);
  void setFade(qreal opacity);
  qreal scale() const { return scale_; }
  qreal lift() const { return lift_; }
  qreal fade() const { return fade_; }
  bool atRest() const { return scale_ == 1 && lift_ == 0 && fade_ == 1; }

 protected:
  void draw(QPainter* painter) override;

 private:
  bool repaintHidesShadows(const QPainter& painter, const QRectF& box) const;

  std::function<QList<BoxShadow>()> shadows_;
  std::function<bool()> opaque_;
  qreal radius_;
  qreal scale_ = 1, lift_ = 0, fade_ = 1;
};

}  // namespace tarnwick::app
