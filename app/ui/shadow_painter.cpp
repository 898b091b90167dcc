#include "app/ui/shadow_painter.h"

#include <QBackingStore>
#include <QCache>
#include <QPaintEngine>
#include <QPainterPath>
#include <QWidget>
#include <cmath>
#include <vector>

namespace tarnwick::app {
namespace {

struct MaskKey {
  qreal w, h, radius, blur, ratio;
  QRgb colour;
  friend bool operator==(const MaskKey&, const MaskKey&) = default;
};

size_t qHash(const MaskKey& key, size_t seed = 0) {
  return qHashMulti(seed, key.w, key.h, key.radius, key.blur, key.ratio, key.colour);
}

QCache<MaskKey, QImage>& cache() {
  // Cost in kilobytes: about 16 MB of masks.
  static QCache<MaskKey, QImage> masks(16 * 1024);
  return masks;
}

// Whole logical pixels of blur around a box: three sigmas hold all but a
// trace of a Gaussian.
int blurMargin(qreal blur) {
  return blur > 0 ? static_cast<int>(std::ceil(3 * shadowSigma(blur))) : 0;
}

// Box widths of three successive box blurs that together approximate a
// Gaussian of `sigma`.
std::vector<int> boxesFor(qreal sigma) {
  const int n = 3;
  const qreal ideal = std::sqrt(12 * sigma * sigma / n + 1);
  int lower = static_cast<int>(std::floor(ideal));
  if (lower % 2 == 0) --lower;
  const int upper = lower + 2;
  const qreal m = (12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4 * lower - 4);
  const int count = static_cast<int>(std::round(m));
  std::vector<int> sizes;
  for (int i = 0; i < n; ++i) sizes.push_back(i < count ? lower : upper);
  return sizes;
}

// One box blur of radius `r` along rows (stride 1) or columns.
void boxBlur(std::vector<float>& src, std::vector<float>& dst, int w, int h, int r, bool rows) {
  if (r <= 0) {
    dst = src;
    return;
  }
  const int lines = rows ? h : w;
  const int len = rows ? w : h;
  const int step = rows ? 1 : w;
  const float scale = 1.0f / static_cast<float>(2 * r + 1);
  for (int line = 0; line < lines; ++line) {
    const int base = rows ? line * w : line;
    auto at = [&](int i) { return (i < 0 || i >= len) ? 0.0f : src[base + i * step]; };
    float sum = 0;
    for (int i = -r; i <= r; ++i) sum += at(i);
    for (int i = 0; i < len; ++i) {
      dst[base + i * step] = sum * scale;
      sum += at(i + r + 1) - at(i - r);
    }
  }
}

QImage makeMask(QSizeF box, qreal radius, qreal blur, const QColor& colour, qreal ratio) {
  const int margin = blurMargin(blur);
  const QSizeF outer(box.width() + 2 * margin, box.height() + 2 * margin);
  const int w = qMax(1, static_cast<int>(std::ceil(outer.width() * ratio)));
  const int h = qMax(1, static_cast<int>(std::ceil(outer.height() * ratio)));
  QImage shape(w, h, QImage::Format_ARGB32_Premultiplied);
  shape.fill(Qt::transparent);
  {
    QPainter p(&shape);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(ratio, ratio);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(QPointF(margin, margin), box), radius, radius);
  }
  std::vector<float> a(static_cast<size_t>(w) * h), b(a.size());
  for (int y = 0; y < h; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(shape.constScanLine(y));
    for (int x = 0; x < w; ++x) a[static_cast<size_t>(y) * w + x] = qAlpha(line[x]) / 255.0f;
  }
  if (blur > 0) {
    for (const int size : boxesFor(shadowSigma(blur) * ratio)) {
      const int r = (size - 1) / 2;
      boxBlur(a, b, w, h, r, true);
      boxBlur(b, a, w, h, r, false);
    }
  }
  QImage mask(w, h, QImage::Format_ARGB32_Premultiplied);
  const QRgb c = colour.rgba();
  const float alpha = qAlpha(c) / 255.0f;
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(mask.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const float k = a[static_cast<size_t>(y) * w + x] * alpha;
      line[x] = qRgba(qRound(qRed(c) * k), qRound(qGreen(c) * k), qRound(qBlue(c) * k),
                      qRound(255 * k));
    }
  }
  mask.setDevicePixelRatio(ratio);
  return mask;
}

const QImage& cachedMask(QSizeF box, qreal radius, qreal blur, const QColor& colour, qreal ratio) {
  const MaskKey key{box.width(), box.height(), radius, blur, ratio, colour.rgba()};
  if (QImage* hit = cache().object(key)) return *hit;
  auto* image = new QImage(makeMask(box, radius, blur, colour, ratio));
  cache().insert(key, image, qMax<qsizetype>(1, image->sizeInBytes() / 1024));
  return *cache().object(key);
}

// The bounds of the region of the window being repainted, in device
// pixels; empty when the painter draws everywhere (an image, a picture).
QRect repaintedBounds(const QPainter& painter) {
  const QPaintEngine* engine = painter.paintEngine();
  return engine != nullptr ? engine->systemClip().boundingRect() : QRect();
}

// Whether nothing of `target` (logical) can reach the device: it lies
// outside the painter's clip or the region being repainted.
bool clippedAway(const QPainter& painter, const QRectF& target) {
  if (painter.hasClipping() && !painter.clipBoundingRect().intersects(target)) return true;
  const QRect repainted = repaintedBounds(painter);
  return !repainted.isEmpty() &&
         !repainted.intersects(painter.deviceTransform().mapRect(target).toAlignedRect());
}

void paintOne(QPainter& painter, const QRectF& box, qreal radius, const BoxShadow& s) {
  if (s.colour.alpha() == 0) return;
  const QRectF shape = box.translated(s.offset).adjusted(-s.spread, -s.spread, s.spread, s.spread);
  if (shape.width() <= 0 || shape.height() <= 0) return;
  // A repaint of a small part of a card (a line of text changing) draws
  // only the slices of its shadow that reach that part.
  const int m = blurMargin(s.blur);
  if (clippedAway(painter, shape.adjusted(-m, -m, m, m))) return;
  const qreal r = qMax<qreal>(0, qMin(radius + s.spread, qMin(shape.width(), shape.height()) / 2));
  if (s.blur <= 0) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(s.colour);
    painter.drawRoundedRect(shape, r, r);
    painter.restore();
    return;
  }
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const QRectF outer = shape.adjusted(-m, -m, m, m);
  // Corner slices reach from the outer edge past the radius and the blur.
  const int c = static_cast<int>(std::ceil(r + 2 * m));
  const qreal small = 2.0 * (c - m) + 2;
  if (shape.width() < small || shape.height() < small) {
    painter.drawImage(outer, cachedMask(shape.size(), r, s.blur, s.colour, ratio));
    return;
  }
  const QImage& mask = cachedMask(QSizeF(small, small), r, s.blur, s.colour, ratio);
  // Nine slices: the source's middle is 2 px wide and uniform along it.
  const qreal side = 2.0 * c + 2;
  const qreal xs[] = {0, qreal(c), side - c, side};
  const qreal xt[] = {outer.left(), outer.left() + c, outer.right() - c, outer.right()};
  const qreal yt[] = {outer.top(), outer.top() + c, outer.bottom() - c, outer.bottom()};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const QRectF target(QPointF(xt[i], yt[j]), QPointF(xt[i + 1], yt[j + 1]));
      const QRectF source(QPointF(xs[i] * ratio, xs[j] * ratio),
                          QPointF(xs[i + 1] * ratio, xs[j + 1] * ratio));
      // The middle slices are stretched from a 2 px strip; take its inner
      // half so the scaler does not blend in the neighbouring slices.
      QRectF src = source;
      if (i == 1) src.adjust(0.5 * ratio, 0, -0.5 * ratio, 0);
      if (j == 1) src.adjust(0, 0.5 * ratio, 0, -0.5 * ratio);
      if (clippedAway(painter, target)) continue;
      painter.drawImage(target, mask, src);
    }
  }
}

}  // namespace

qreal shadowSigma(qreal blurRadius) { return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0; }

QMarginsF shadowExtent(const QList<BoxShadow>& shadows) {
  QMarginsF e;
  for (const BoxShadow& s : shadows) {
    const qreal reach = blurMargin(s.blur) + s.spread;
    e.setLeft(qMax(e.left(), reach - s.offset.x()));
    e.setRight(qMax(e.right(), reach + s.offset.x()));
    e.setTop(qMax(e.top(), reach - s.offset.y()));
    e.setBottom(qMax(e.bottom(), reach + s.offset.y()));
  }
  return e;
}

void paintBoxShadows(QPainter& painter, const QRectF& box, qreal radius,
                     const QList<BoxShadow>& shadows) {
  for (const BoxShadow& s : shadows) paintOne(painter, box, radius, s);
}

QImage shadowMask(QSizeF box, qreal radius, qreal blur, const QColor& colour, qreal ratio) {
  return makeMask(box, radius, blur, colour, ratio);
}

int shadowCacheSize() { return static_cast<int>(cache().count()); }
void clearShadowCache() { cache().clear(); }

ShadowEffect::ShadowEffect(std::function<QList<BoxShadow>()> shadows, qreal radius,
                           QObject* parent)
    : QGraphicsEffect(parent), shadows_(std::move(shadows)), radius_(radius) {}

void ShadowEffect::setShadows(std::function<QList<BoxShadow>()> shadows) {
  shadows_ = std::move(shadows);
  updateBoundingRect();
  update();
}

QRectF ShadowEffect::boundingRectFor(const QRectF& rect) const {
  QRectF r = rect + shadowExtent(shadows_());
  // A lift moves the picture up to that far either way.
  const qreal reach = std::abs(lift_);
  return r.adjusted(0, -reach, 0, reach);
}

void ShadowEffect::setScale(qreal scale) {
  if (scale == scale_) return;
  scale_ = scale;
  update();
}

void ShadowEffect::setLift(qreal dy) {
  if (dy == lift_) return;
  lift_ = dy;
  updateBoundingRect();
  update();
}

void ShadowEffect::setFade(qreal opacity) {
  if (opacity == fade_) return;
  fade_ = opacity;
  update();
}

namespace {

// The widget `effect` is set on, when that is its QObject parent.
QWidget* widgetOf(const QGraphicsEffect& effect) {
  auto* widget = qobject_cast<QWidget*>(effect.parent());
  return widget != nullptr && widget->graphicsEffect() == &effect ? widget : nullptr;
}

}  // namespace

bool effectDrawsOnScreen(const QGraphicsEffect& effect, const QPainter& painter) {
  const QWidget* widget = widgetOf(effect);
  if (widget == nullptr) return false;
  QBackingStore* store = widget->window()->backingStore();
  return store != nullptr && painter.isActive() && painter.device() == store->paintDevice();
}

bool ShadowEffect::repaintHidesShadows(const QPainter& painter, const QRectF& box) const {
  if (!opaque_ || !opaque_()) return false;
  const QRect repainted = repaintedBounds(painter);
  if (repainted.isEmpty()) return false;
  bool invertible = false;
  const QTransform toLogical = painter.deviceTransform().inverted(&invertible);
  if (!invertible) return false;
  const QRectF core = box.adjusted(radius_, radius_, -radius_, -radius_);
  return core.contains(toLogical.mapRect(QRectF(repainted)));
}

void ShadowEffect::draw(QPainter* painter) {
  const QRectF box = sourceBoundingRect(Qt::LogicalCoordinates);
  if (atRest() && effectDrawsOnScreen(*this, *painter)) {
    if (!repaintHidesShadows(*painter, box)) paintBoxShadows(*painter, box, radius_, shadows_());
    // The widget paints itself onto the window, region by region; a widget
    // within it that has an effect of its own opens a painter of its own on
    // the window, and only one may be open at a time. This painter, opened
    // for this effect alone, is done once the shadows are down. Nothing
    // here leaves a picture behind for the source to draw instead (see
    // below), so the source draws through the window's own repaint.
    painter->end();
    drawSource(painter);
    return;
  }
  // Otherwise the widget is painted from a picture of itself: drawing it
  // straight onto the painter misplaces it when the window is rendered
  // into an image (QWidget::render, grab), and the picture lets the
  // transform and the opacity apply to its children as well. The picture
  // is made here rather than asked of the source, which would keep a copy
  // of it and draw that copy on the next repaint in place of the widget.
  QPoint offset;
  QPixmap picture;
  if (QWidget* widget = widgetOf(*this)) {
    if (widget->size().isEmpty()) return;
    const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatio() : 1;
    picture = QPixmap(widget->size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    widget->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
  } else {
    picture = sourcePixmap(Qt::LogicalCoordinates, &offset, NoPad);
  }
  painter->save();
  if (!atRest()) {
    painter->setOpacity(painter->opacity() * fade_);
    painter->translate(0, lift_);
    if (scale_ != 1) {
      const QPointF c = box.center();
      painter->translate(c);
      painter->scale(scale_, scale_);
      painter->translate(-c);
    }
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
  }
  paintBoxShadows(*painter, box, radius_, shadows_());
  painter->drawPixmap(offset, picture);
  painter->restore();
}

}  // namespace tarnwick::app
