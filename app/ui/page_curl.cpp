#include "app/ui/page_curl.h"

#include <QBrush>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <cmath>

namespace tarnwick::app {

namespace {

qreal dot(QPointF a, QPointF b) { return QPointF::dotProduct(a, b); }
qreal length(QPointF v) { return std::hypot(v.x(), v.y()); }

bool samePoint(QPointF a, QPointF b) { return length(a - b) < 1e-9; }

// The leaf rectangle clipped to the side s·(X·n - g) >= 0 of the fold line.
// Corners on the line are kept once, so a fold along an edge of the leaf
// leaves that edge alone as an empty outline rather than a sliver.
QPolygonF clipLeaf(qreal w, qreal h, QPointF n, qreal g, qreal s) {
  const QPointF corners[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  QPolygonF out;
  const auto add = [&out](QPointF p) {
    if (out.isEmpty() || !samePoint(out.back(), p)) out << p;
  };
  for (int i = 0; i < 4; ++i) {
    const QPointF a = corners[i];
    const QPointF b = corners[(i + 1) % 4];
    const qreal da = s * (dot(a, n) - g);
    const qreal db = s * (dot(b, n) - g);
    if (da >= 0) add(a);
    if ((da >= 0) != (db >= 0)) add(a + (b - a) * (da / (da - db)));
  }
  if (out.size() > 1 && samePoint(out.front(), out.back())) out.pop_back();
  if (out.size() <= 2) out.clear();
  return out;
}

qreal smoothEnd(qreal x) {
  const qreal u = qBound(0.0, (x - 0.86) / 0.14, 1.0);
  return u * u * (3 - 2 * u);
}

QColor rgba(QRgb rgb, qreal alpha) {
  QColor c = QColor::fromRgb(rgb);
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

constexpr QRgb kUmber = 0x281A06;
constexpr QRgb kSepia = 0x2A1E0C;
constexpr QRgb kPaperLight = 0xFFFBEE;

// Fills the strip's band, `diagonal` to either side of its axis.
void paintStrip(QPainter& p, const ShadeStrip& strip, qreal diagonal) {
  if (!strip.visible()) return;
  p.save();
  p.translate(strip.origin);
  p.rotate(qRadiansToDegrees(strip.angle));
  QLinearGradient band(0, 0, strip.width, 0);
  band.setStops(strip.scaledStops());
  p.fillRect(QRectF(0, -diagonal, strip.width, 2 * diagonal), band);
  p.restore();
}

// The strip limited to `outline`: the outline lies wholly on the strip's
// side of its origin and within a diagonal of it, so filling the outline
// with the padded gradient paints the same band with smooth edges (a clip
// path would be aliased on the raster engine).
void fillStrip(QPainter& p, const QPainterPath& outline, const ShadeStrip& strip) {
  if (strip.visible()) p.fillPath(outline, strip.gradient());
}

QPainterPath closedPath(const QPolygonF& outline) {
  QPainterPath path;
  if (outline.isEmpty()) return path;
  path.addPolygon(outline);
  path.closeSubpath();
  return path;
}

}  // namespace

QPointF CurlGeometry::cornerTarget(qreal t, qreal w, qreal h) {
  QPointF p(qMin(w, w - 2 * w * t), qMin(h, h - 0.16 * h * std::sin(M_PI * t)));
  // The paper does not stretch: the corner stays within reach of both ends
  // of the spine.
  const QPointF spineBottom(0, h);
  if (const qreal reach = length(p - spineBottom); reach > w) {
    p = spineBottom + (p - spineBottom) * (w / reach);
  }
  const qreal diagonal = std::hypot(w, h);
  if (const qreal reach = length(p); reach > diagonal) p *= diagonal / reach;
  return p;
}

std::optional<CurlGeometry> CurlGeometry::at(qreal t, qreal w, qreal h) {
  const QPointF corner(w, h);
  const QPointF target = cornerTarget(t, w, h);
  const QPointF drag = target - corner;
  const qreal dragLength = length(drag);
  if (dragLength < 0.5) return std::nullopt;

  CurlGeometry geo;
  const QPointF n = drag / dragLength;
  const QPointF mid = (target + corner) / 2;
  const qreal g = dot(mid, n);
  geo.direction = n;
  geo.foldMidpoint = mid;
  geo.dragLength = dragLength;
  geo.diagonal = std::hypot(w, h);
  geo.flatOutline = clipLeaf(w, h, n, g, +1);
  for (const QPointF& q : clipLeaf(w, h, n, g, -1)) geo.flapOutline << QPointF(w - q.x(), q.y());

  const qreal nx = n.x();
  const qreal ny = n.y();
  geo.flapTransform = QTransform(-(1 - 2 * nx * nx), 2 * nx * ny,  //
                                 -2 * nx * ny, 1 - 2 * ny * ny,   //
                                 (1 - 2 * nx * nx) * w + 2 * g * nx, -2 * w * nx * ny + 2 * g * ny);

  const qreal across = qBound(0.0, (w - target.x()) / (2 * w), 1.0);
  const qreal reach = qBound(0.0, dragLength / (0.12 * w), 1.0);
  geo.shadowIntensity = reach * (1 - smoothEnd(across));
  return geo;
}

bool ShadeStrip::visible() const { return intensity > 0.01 && width > 0; }

QGradientStops ShadeStrip::scaledStops() const {
  QGradientStops scaled = stops;
  for (QGradientStop& stop : scaled) {
    stop.second.setAlphaF(static_cast<float>(stop.second.alphaF() * intensity));
  }
  return scaled;
}

QLinearGradient ShadeStrip::gradient() const {
  const QPointF along(std::cos(angle), std::sin(angle));
  QLinearGradient band(origin, origin + along * width);
  band.setStops(scaledStops());
  return band;
}

namespace CurlShading {

ShadeStrip pageShadow(const CurlGeometry& g, qreal w) {
  const QPointF n = g.direction;
  return {g.foldMidpoint,
          std::atan2(-n.y(), -n.x()),
          qMin(0.4 * g.dragLength, 0.5 * w) + 12,
          g.shadowIntensity,
          {{0, rgba(kUmber, 0.42)}, {0.35, rgba(kUmber, 0.16)}, {1, rgba(kUmber, 0)}}};
}

ShadeStrip foldShadow(const CurlGeometry& g, qreal w) {
  const QPointF n = g.direction;
  return {g.foldMidpoint,
          std::atan2(n.y(), n.x()),
          qMin(0.22 * g.dragLength, 0.2 * w) + 8,
          g.shadowIntensity,
          {{0, rgba(kSepia, 0.22)}, {1, rgba(kSepia, 0)}}};
}

ShadeStrip flapShading(const CurlGeometry& g, qreal w, bool dark) {
  const QPointF n = g.direction;
  const QPointF m = g.foldMidpoint;
  // A leaf narrower than the band's least width gets a band as wide as
  // itself.
  const qreal width = qBound(qMin(30.0, w), 0.55 * g.dragLength, w);
  const qreal highlight = dark ? 0.35 : 1.0;
  return {QPointF(w - m.x(), m.y()),
          std::atan2(-n.y(), n.x()),
          width,
          qBound(0.0, g.dragLength / (0.08 * w), 1.0),
          {{0, rgba(kSepia, 0.34)},
           {0.05, rgba(kSepia, 0.14)},
           {0.16, rgba(kPaperLight, 0.5 * highlight)},
           {0.34, rgba(kPaperLight, 0.12 * highlight)},
           {0.62, rgba(kSepia, 0.06)},
           {1, rgba(kSepia, 0)}}};
}

}  // namespace CurlShading

void PageCurlPainter::paint(QPainter& p, QSizeF size, qreal t) const {
  const qreal W = size.width();
  const qreal H = size.height();
  if (W <= 0 || H <= 0 || front.isNull() || back.isNull()) return;
  const bool spread = isSpread(W);
  const qreal a = spread ? W / 2 : 0;
  const qreal w = spread ? W / 2 : W;

  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // Image parts by source rectangle, the source given in the area's logical
  // coordinates: each image covers the whole area at its own pixel ratio.
  const auto part = [&](const QImage& image, const QRectF& target, const QRectF& source) {
    const qreal sx = image.width() / W;
    const qreal sy = image.height() / H;
    p.drawImage(target, image,
                QRectF(source.x() * sx, source.y() * sy, source.width() * sx, source.height() * sy));
  };
  // An image laid over the area, then moved by `then`, as a brush: filling
  // an outline with it gives the image part with smooth edges.
  const auto imageBrush = [&](const QImage& image, const QTransform& then) {
    QBrush brush(image);
    brush.setTransform(QTransform::fromScale(W / image.width(), H / image.height()) * then);
    return brush;
  };

  if (spread) part(front, QRectF(0, 0, a, H), QRectF(0, 0, a, H));
  part(back, QRectF(a, 0, w, H), QRectF(a, 0, w, H));
  p.translate(a, 0);

  const std::optional<CurlGeometry> geo = CurlGeometry::at(t, w, H);
  if (!geo) {
    part(front, QRectF(0, 0, w, H), QRectF(a, 0, w, H));
    p.restore();
    return;
  }

  // The shadow the lifted leaf casts on the page it uncovers.
  p.save();
  p.setClipRect(QRectF(0, 0, w, H));
  paintStrip(p, CurlShading::pageShadow(*geo, w), geo->diagonal);
  p.restore();

  // The part of the leaf that still lies flat, darkening towards the fold.
  const QPainterPath flat = closedPath(geo->flatOutline);
  if (!flat.isEmpty()) {
    p.fillPath(flat, imageBrush(front, QTransform::fromTranslate(-a, 0)));
    fillStrip(p, flat, CurlShading::foldShadow(*geo, w));
  }

  // The back of the flap, drawn in the flap's mirrored coordinates.
  const QPainterPath flap = closedPath(geo->flapOutline);
  if (!flap.isEmpty()) {
    p.setTransform(geo->flapTransform, true);
    if (spread) {
      // The turning leaf carries the next spread's left page on its back.
      p.fillPath(flap, imageBrush(back, QTransform()));
    } else {
      // Plain paper with the page's print showing faintly through,
      // reflected across the fold.
      p.fillPath(flap, paper);
      p.setOpacity(0.075);
      p.fillPath(flap, imageBrush(front, QTransform(-1, 0, 0, 1, w, 0)));
      p.setOpacity(1);
    }
    fillStrip(p, flap, CurlShading::flapShading(*geo, w, dark));
  }
  p.restore();
}

}  // namespace tarnwick::app
