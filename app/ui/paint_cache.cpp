#include "app/ui/paint_cache.h"

#include <QTransform>
#include <cmath>

namespace tarnwick::app {
namespace {

bool whole(qreal v) { return std::abs(v - std::round(v)) < 1e-6; }

}  // namespace

void PaintCache::draw(QPainter& painter, const QRectF& box, const QString& key,
                      const std::function<void(QPainter&, const QRectF&)>& paint) {
  // The scale of the pixels painted: a widget's painter answers for the
  // widget, whose screen's ratio need not be that of a picture taken of it.
  const QTransform device = painter.deviceTransform();
  const qreal ratio = device.m11();
  const QPointF at = device.map(box.topLeft());
  const bool onGrid = device.type() <= QTransform::TxScale && ratio > 0 && device.m22() == ratio &&
                      whole(at.x()) && whole(at.y()) && whole(box.width() * ratio) &&
                      whole(box.height() * ratio);
  if (!onGrid || box.isEmpty()) {
    paint(painter, box);
    return;
  }
  const Key full{key, QSize(qRound(box.width() * ratio), qRound(box.height() * ratio)), ratio};
  auto it = pictures_.constFind(full);
  if (it == pictures_.cend()) {
    if (pictures_.size() >= limit_) pictures_.clear();
    QImage picture(full.pixels,
                   opaque_ ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    picture.fill(opaque_ ? Qt::black : Qt::transparent);
    {
      QPainter p(&picture);
      paint(p, QRectF(QPointF(0, 0), box.size()));
    }
    it = pictures_.insert(full, picture);
  }
  painter.drawImage(box.topLeft(), *it);
}

}  // namespace tarnwick::app
