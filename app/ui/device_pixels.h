#pragma once

// Painting on whole device pixels, so hairlines and small glyphs stay sharp
// at a pixel ratio of 1 (and any other) instead of smearing over two rows.
//
//   const qreal s = alignToDevicePixels(painter, origin);
//   const qreal w = deviceStroke(1.2, s);
//   painter.fillRect(QRectF(0, std::round(6 * s - w / 2), std::round(width * s), w), ink);

#include <QPainter>

namespace tarnwick::app {

// Moves the painter's origin onto the device pixel nearest to `origin` and
// makes one unit one device pixel; gives the device pixels per logical
// pixel. A painter that rotates or shears keeps logical units (gives 1),
// with its origin at `origin`.
qreal alignToDevicePixels(QPainter& painter, QPointF origin);

// A stroke of `logical` width in whole device pixels, at least one.
qreal deviceStroke(qreal logical, qreal scale);

// Where to put the centre of a stroke `stroke` device pixels wide that
// should lie at `position` device pixels, so that it covers whole pixels.
qreal snapStrokeCentre(qreal position, qreal stroke);

}  // namespace tarnwick::app
