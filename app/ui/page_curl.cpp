#include "app/ui/page_curl.h"

#include <QBrush>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <functional>

namespace tarnwick::app {

namespace {

qreal dot(QPointF a, QPointF b) { return QPointF::dotProduct(a, b); }
qreal length(QPointF v) { return std::hypot(v.x(), v.y()); }

bool samePoint(QPointF a, QPointF b) { return length(a - b) < 1e-9; }

// `polygon` clipped to the side s·(X·n - g) >= 0 of a line. Corners on the
// line are kept once, so a fold along an edge of the leaf leaves that edge
// alone as an empty outline rather than a sliver.
QPolygonF clipToSide(const QPolygonF& polygon, QPointF n, qreal g, qreal s) {
  QPolygonF out;
  const auto add = [&out](QPointF p) {
    if (out.isEmpty() || !samePoint(out.back(), p)) out << p;
  };
  const qsizetype count = polygon.size();
  for (qsizetype i = 0; i < count; ++i) {
    const QPointF a = polygon[i];
    const QPointF b = polygon[(i + 1) % count];
    const qreal da = s * (dot(a, n) - g);
    const qreal db = s * (dot(b, n) - g);
    if (da >= 0) add(a);
    if ((da >= 0) != (db >= 0)) add(a + (b - a) * (da / (da - db)));
  }
  if (out.size() > 1 && samePoint(out.front(), out.back())) out.pop_back();
  if (out.size() <= 2) out.clear();
  return out;
}

// The leaf rectangle clipped to the side s·(X·n - g) >= 0 of the fold line.
QPolygonF clipLeaf(qreal w, qreal h, QPointF n, qreal g, qreal s) {
  return clipToSide(QPolygonF({{0, 0}, {w, 0}, {w, h}, {0, h}}), n, g, s);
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

// The strip painted over the part of `outline` it reaches: its stops are
// used as they are and its intensity as the painter's opacity, so the
// gradient's colour table is made once for every frame of a turn. Outside
// the band the padded gradient is transparent and nothing needs painting.
void fillStrip(QPainter& p, const QPolygonF& outline, const ShadeStrip& strip) {
  if (!strip.visible() || outline.isEmpty()) return;
  const QPointF along(std::cos(strip.angle), std::sin(strip.angle));
  const QPolygonF band = clipToSide(outline, along, dot(strip.origin, along) + strip.width, -1);
  if (band.isEmpty()) return;
  QLinearGradient gradient(strip.origin, strip.origin + along * strip.width);
  gradient.setStops(strip.stops);
  const qreal opacity = p.opacity();
  p.setOpacity(opacity * strip.intensity);
  p.setPen(Qt::NoPen);
  p.setBrush(gradient);
  p.drawPolygon(band);
  p.setOpacity(opacity);
}

// The longest piece, in device pixels along its longer axis, a smooth line
// is drawn in. The raster engine hands the pixels of a longer one to worker
// threads in slices and waits for them, which costs many times the line
// itself (and most on a busy machine, where the workers wait their turn).
constexpr qreal kLinePiece = 24;

// A smooth line from `from` to `to` in pieces of at most kLinePiece device
// pixels, laid end to end with flat caps so that no pixel is painted twice.
void drawLineInPieces(QPainter& p, QPointF from, QPointF to) {
  const QTransform device = p.deviceTransform();
  const QPointF span = device.map(to) - device.map(from);
  const qreal longer = std::max(std::abs(span.x()), std::abs(span.y()));
  const int pieces = std::max(1, static_cast<int>(std::ceil(longer / kLinePiece)));
  QPointF start = from;
  for (int k = 1; k <= pieces; ++k) {
    const QPointF end = k == pieces ? to : from + (to - from) * (qreal(k) / pieces);
    p.drawLine(start, end);
    start = end;
  }
}

// An image's pixels as an image of pixel ratio 1, sharing them: drawn with
// a transform that maps its pixels onto the device's one to one, it takes
// the raster engine's plain copy instead of its scaled drawing.
QImage pixelsOf(const QImage& image) {
  return QImage(image.constBits(), image.width(), image.height(), image.bytesPerLine(),
                image.format());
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

QImage PageCurlPainter::halved(const QImage& image) {
  const QImage source =
      image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32_Premultiplied
          ? image
          : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QImage half(source.width() / 2, source.height() / 2, source.format());
  if (half.isNull()) return half;
  for (int y = 0; y < half.height(); ++y) {
    const auto* top = reinterpret_cast<const QRgb*>(source.constScanLine(2 * y));
    const auto* bottom = reinterpret_cast<const QRgb*>(source.constScanLine(2 * y + 1));
    auto* out = reinterpret_cast<QRgb*>(half.scanLine(y));
    for (int x = 0; x < half.width(); ++x) {
      const QRgb a = top[2 * x], b = top[2 * x + 1], c = bottom[2 * x], d = bottom[2 * x + 1];
      // Each channel's four values summed side by side in one word: the
      // even channels and the odd ones apart, with room for the carries.
      const quint64 even = quint64(a & 0x00FF00FF) + (b & 0x00FF00FF) + (c & 0x00FF00FF) +
                           (d & 0x00FF00FF) + 0x00020002;
      const quint64 odd = quint64((a >> 8) & 0x00FF00FF) + ((b >> 8) & 0x00FF00FF) +
                          ((c >> 8) & 0x00FF00FF) + ((d >> 8) & 0x00FF00FF) + 0x00020002;
      out[x] = QRgb(((even >> 2) & 0x00FF00FF) | (((odd >> 2) & 0x00FF00FF) << 8));
    }
  }
  return half;
}

void PageCurlPainter::paint(QPainter& p, QSizeF size, qreal t, Kept* kept) const {
  const qreal W = size.width();
  const qreal H = size.height();
  if (W <= 0 || H <= 0 || front.isNull() || back.isNull()) return;
  // Images taken at a lower pixel ratio than the device's (the low tier
  // caps them) make the frame at their own ratio, where every part is a
  // plain copy, and that frame is drawn up to the device's in one smooth
  // scaling: scaling each part instead, several of them through
  // transformed brushes, costs several times as much. Opaque images make
  // an opaque frame.
  const qreal imageRatio = front.height() / H;
  if (madeAtImageRatio(size, std::abs(p.deviceTransform().m22()))) {
    QImage fresh;
    QImage& frame = kept ? kept->frame : fresh;
    ensureFrame(frame);
    if (!frame.isNull()) {
      frame.setDevicePixelRatio(imageRatio);
      frame.fill(paper);
      QPainter inner(&frame);
      paintFrame(inner, size, t, kept);
      inner.end();
      p.save();
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      inBands(p, size, [&](const QRectF&) { p.drawImage(QRectF(QPointF(), size), pixelsOf(frame)); });
      p.restore();
      return;
    }
  }
  paintFrame(p, size, t, kept);
}

bool PageCurlPainter::madeAtImageRatio(QSizeF size, qreal deviceRatio) const {
  return size.height() > 0 && deviceRatio > front.height() / size.height() * 1.01 &&
         back.size() == front.size();
}

QImage::Format PageCurlPainter::frameFormat() const {
  return front.hasAlphaChannel() || back.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                           : QImage::Format_RGB32;
}

void PageCurlPainter::ensureFrame(QImage& frame) const {
  if (frame.size() != front.size() || frame.format() != frameFormat()) {
    frame = QImage(front.size(), frameFormat());
  }
}

bool PageCurlPainter::ensureFlapBack(QSizeF size, Kept& kept) const {
  if (!isSpread(size.width()) || back.height() < 2 * size.height()) return false;
  if (kept.flapBackOf != back.cacheKey()) {
    kept.flapBack = halved(pixelsOf(back));
    kept.flapBackOf = back.cacheKey();
  }
  return true;
}

void PageCurlPainter::prepare(QSizeF size, qreal deviceRatio, Kept* kept) const {
  if (kept == nullptr || size.width() <= 0 || size.height() <= 0 || front.isNull() ||
      back.isNull()) {
    return;
  }
  if (madeAtImageRatio(size, deviceRatio)) {
    ensureFrame(kept->frame);
    // Touched now: a fresh image's memory is mapped at its first writing.
    kept->frame.fill(paper);
  } else {
    ensureFlapBack(size, *kept);
  }
}

void PageCurlPainter::inBands(QPainter& p, QSizeF size,
                              const std::function<void(const QRectF& band)>& paintBand) {
  // The raster engine hands a fill of many rows to worker threads and waits
  // for them, which costs a frame far more than the fill itself on a busy
  // machine: everything is painted in bands a few device rows high.
  const qreal rowsPerUnit = std::abs(p.deviceTransform().m22());
  const qreal bandHeight = rowsPerUnit > 0 ? kBandRows / rowsPerUnit : size.height();
  for (qreal top = 0; top < size.height(); top += bandHeight) {
    const QRectF band(0, top, size.width(), qMin(bandHeight, size.height() - top));
    p.save();
    p.setClipRect(band, Qt::IntersectClip);
    paintBand(band);
    p.restore();
  }
}

void PageCurlPainter::paintFrame(QPainter& p, QSizeF size, qreal t, Kept* kept) const {
  const qreal W = size.width();
  const qreal H = size.height();
  const bool spread = isSpread(W);
  const qreal a = spread ? W / 2 : 0;
  const qreal w = spread ? W / 2 : W;
  const QImage frontPixels = pixelsOf(front);
  const QImage backPixels = pixelsOf(back);
  // The flap's back from a ratio of 2: the back image at half its pixels,
  // made as the turn starts (prepare), or else on its first frame.
  const bool halveFlap = kept != nullptr && ensureFlapBack(size, *kept);
  const QImage& flapBack = halveFlap ? kept->flapBack : backPixels;
  const std::optional<CurlGeometry> geo = CurlGeometry::at(t, w, H);

  // An image laid over the area, then moved by `then`, as a brush: filling
  // an outline with it gives the image part.
  const auto imageBrush = [&](const QImage& image, const QTransform& then) {
    QBrush brush(image);
    brush.setTransform(QTransform::fromScale(W / image.width(), H / image.height()) * then);
    return brush;
  };
  // Image parts by target rectangle in the area's logical coordinates: each
  // image covers the whole area at its own pixel ratio.
  const auto part = [&](const QImage& image, const QRectF& target) {
    const qreal sx = image.width() / W;
    const qreal sy = image.height() / H;
    p.drawImage(
        target, image,
        QRectF(target.x() * sx, target.y() * sy, target.width() * sx, target.height() * sy));
  };

  // The flap's outline smooth, in the flap's mirrored coordinates; not along
  // the fold, where the crease's shade lies over the edge.
  const auto smoothFlapEdges = [&](const CurlGeometry& fold) {
    const QPolygonF& flap = fold.flapOutline;
    const qreal g = dot(fold.foldMidpoint, fold.direction);
    const auto onFold = [&](QPointF q) {
      return std::abs(dot(QPointF(w - q.x(), q.y()), fold.direction) - g) < 1e-6;
    };
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(spread ? imageBrush(backPixels, QTransform()) : QBrush(paper), 0, Qt::SolidLine,
                  Qt::FlatCap));
    for (qsizetype i = 0; i < flap.size(); ++i) {
      const QPointF from = flap[i];
      const QPointF to = flap[(i + 1) % flap.size()];
      if (!onFold(from) || !onFold(to)) drawLineInPieces(p, from, to);
    }
  };

  // The fold in the leaf's coordinates, for the band `band` of them.
  const auto paintFold = [&](const CurlGeometry& fold, const QRectF& band) {
    // The page the leaf uncovers, with the shadow the lifted leaf casts on
    // it.
    const QPointF n = fold.direction;
    const qreal g = dot(fold.foldMidpoint, n);
    const QPolygonF uncovered = clipLeaf(w, H, n, g, -1);
    if (!uncovered.isEmpty()) {
      p.setBrush(imageBrush(backPixels, QTransform::fromTranslate(-a, 0)));
      p.drawPolygon(uncovered);
      fillStrip(p, uncovered, CurlShading::pageShadow(fold, w));
    }
    // The part of the leaf that still lies flat, darkening towards the fold.
    if (!fold.flatOutline.isEmpty()) {
      p.setBrush(imageBrush(frontPixels, QTransform::fromTranslate(-a, 0)));
      p.drawPolygon(fold.flatOutline);
      fillStrip(p, fold.flatOutline, CurlShading::foldShadow(fold, w));
    }
    // The back of the flap, in the flap's mirrored coordinates: the next
    // spread's left page, or plain paper with the page's print showing
    // faintly through, reflected across the fold. The images are drawn
    // within the flap's outline as a clip: a transformed image brush is
    // sampled as a tiling, several times dearer than an image drawn in
    // place.
    const QPolygonF& flap = fold.flapOutline;
    if (flap.isEmpty() || !fold.flapTransform.map(flap).boundingRect().intersects(band)) return;
    p.save();
    p.setTransform(fold.flapTransform, true);
    QPainterPath outline;
    outline.addPolygon(flap);
    p.setClipPath(outline, Qt::IntersectClip);
    const QRectF bounds = flap.boundingRect();
    if (spread) {
      part(flapBack, bounds);
    } else {
      p.fillRect(bounds, paper);
      const QTransform mirror(-1, 0, 0, 1, w, 0);
      p.setOpacity(0.075);
      p.setTransform(mirror, true);
      part(frontPixels, mirror.mapRect(bounds) & QRectF(0, 0, W, H));
    }
    fillStrip(p, flap, CurlShading::flapShading(fold, w, dark));
    p.restore();
    p.save();
    p.setTransform(fold.flapTransform, true);
    smoothFlapEdges(fold);
    p.restore();
  };

  // The fills have hard edges, a smooth fill being several times dearer;
  // the flap's outline, the one edge that moves across the pages, is drawn
  // smooth over them.
  inBands(p, size, [&](const QRectF& band) {
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setPen(Qt::NoPen);
    if (spread) part(frontPixels, QRectF(0, 0, a, H));
    if (!geo) {
      part(frontPixels, QRectF(a, 0, w, H));
    } else {
      p.translate(a, 0);
      paintFold(*geo, band.translated(-a, 0));
    }
  });
}

}  // namespace tarnwick::app
