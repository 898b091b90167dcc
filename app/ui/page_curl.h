#pragma once

// The page curl: the fold geometry of a turning leaf, its shading, and the
// painter that draws a turn from two still images of the pages.
//
// Everything here is pure: the geometry and the shading strips are plain
// values for a progress t, and PageCurlPainter only draws image parts,
// outlines and gradients, so a frame costs the same whatever the pages hold.
//
//   PageCurlPainter curl{oldPage, newPage, kGlassFillStrong(), kPalette().dark};
//   curl.paint(painter, size(), 0.5);  // the old page halfway turned away

#include <QColor>
#include <QBrush>
#include <QImage>
#include <QLinearGradient>
#include <QPointF>
#include <QPolygonF>
#include <QSizeF>
#include <QTransform>
#include <functional>
#include <optional>

class QPainter;

namespace tarnwick::app {

// The fold of a leaf of width w and height h whose bottom-right corner
// C = (w, h) is lifted and carried towards the spine (the left edge).
// Coordinates start at the leaf's top-left corner, y grows downwards.
struct CurlGeometry {
  QPointF direction;     // unit vector from C towards the corner's position
  QPointF foldMidpoint;  // halfway between C and the corner's position
  qreal dragLength = 0;  // distance from C to the corner's position
  qreal diagonal = 0;    // sqrt(w² + h²)
  // The part of the leaf that still lies flat (towards the spine).
  QPolygonF flatOutline;
  // The folded part that holds the corner, mirrored left to right within
  // the leaf (x stored as w - x); flapTransform puts it where it lies.
  QPolygonF flapOutline;
  // Mirror within the leaf, then reflect across the fold line.
  QTransform flapTransform;
  qreal shadowIntensity = 0;  // 0..1

  // Where the corner is carried at an eased progress t (0..1): from right
  // to left, lifted by up to 16 % of the height halfway, and kept within
  // reach of both ends of the spine so the paper does not stretch.
  static QPointF cornerTarget(qreal t, qreal w, qreal h);
  // The fold at progress t; nothing when no fold is visible.
  static std::optional<CurlGeometry> at(qreal t, qreal w, qreal h);
};

// A band of shade that starts at `origin` and runs `width` along the
// direction `angle` (radians), reaching across the whole leaf. The colours
// carry their full alpha; `intensity` scales it when painted.
struct ShadeStrip {
  QPointF origin;
  qreal angle = 0;
  qreal width = 0;
  qreal intensity = 0;
  QGradientStops stops;

  // Whether it shows at all (intensity above 0.01 and a positive width).
  bool visible() const;
  // The stops with their alpha multiplied by the intensity.
  QGradientStops scaledStops() const;
  // The gradient from the origin to `width` along the angle, padded.
  QLinearGradient gradient() const;
};

// The three bands of a fold within a leaf of width w.
namespace CurlShading {
// Cast on the uncovered page beyond the fold.
ShadeStrip pageShadow(const CurlGeometry& g, qreal w);
// Along the fold on the flat part of the leaf.
ShadeStrip foldShadow(const CurlGeometry& g, qreal w);
// Across the back of the flap, in the flap's own (mirrored) coordinates: a
// dark crease, a paper highlight, then a soft shade. The highlight is
// weaker on a dark palette.
ShadeStrip flapShading(const CurlGeometry& g, qreal w, bool dark);
}  // namespace CurlShading

// Draws one frame of a turn over an area of `size` from two images that
// each cover the whole area (at any pixel ratio).
//
// From 760 px wide the area is a two-page spread whose right-hand leaf
// turns; narrower, the whole page turns and shows plain paper on its back.
// The front image is the leaf that turns, the back one what it uncovers:
// forward turns run t from 0 to 1 with the old page in front, backward ones
// run t from 1 to 0 with the new page in front.
struct PageCurlPainter {
  QImage front;
  QImage back;
  QColor paper;  // the back of a single turning page
  bool dark = false;

  static constexpr qreal kSpreadWidth = 760;
  static bool isSpread(qreal width) { return width >= kSpreadWidth; }

  // What the frames of one turn share, kept by the caller from one frame to
  // the next (without it every frame makes its own):
  // - images at a lower pixel ratio than the painter's make each frame in an
  //   image of their own size first, kept in `frame`, so the frames of a
  //   turn allocate none;
  // - from a pixel ratio of 2 the back of the flap, which every frame draws
  //   turned and reflected (the dearest part of a frame, and more so the
  //   further the leaf has turned), is drawn from the back image at half its
  //   pixels, made once per turn in `flapBack`: a quarter of the memory
  //   read, at the sharpness of a display of ratio 1 while the leaf moves.
  struct Kept {
    QImage frame;
    QImage flapBack;
    qint64 flapBackOf = 0;  // the cacheKey() of the back image it was made from
  };
  void paint(QPainter& painter, QSizeF size, qreal t, Kept* kept = nullptr) const;
  // Makes in `kept` what the turn's frames share, for a device of
  // `deviceRatio`, so that the first frame does not: called as the turn
  // starts, once its pictures are taken.
  void prepare(QSizeF size, qreal deviceRatio, Kept* kept) const;

  // `image` at half its width and height (an odd last row or column left
  // out), each pixel the mean of the four it stands for; opaque images stay
  // opaque, others come premultiplied. Its pixel ratio is 1.
  static QImage halved(const QImage& image);

 private:
  // The device rows painted at a time.
  static constexpr int kBandRows = 88;
  // Runs `paintBand` once per band of the area, clipped to it.
  static void inBands(QPainter& p, QSizeF size,
                      const std::function<void(const QRectF& band)>& paintBand);
  void paintFrame(QPainter& p, QSizeF size, qreal t, Kept* kept) const;
  // Whether frames at `deviceRatio` are made at the pictures' own ratio
  // first, and in which format.
  bool madeAtImageRatio(QSizeF size, qreal deviceRatio) const;
  QImage::Format frameFormat() const;
  // The frame image in `frame`, sized and formatted for these pictures.
  void ensureFrame(QImage& frame) const;
  // The half-size back of the flap in `kept`, when frames of `size` use it;
  // whether they do.
  bool ensureFlapBack(QSizeF size, Kept& kept) const;
};

}  // namespace tarnwick::app
