/*
 * Snaps painting to the device grid: a caller aligns the origin first, passes the returned scale
 * to deviceStroke, and that stroke to snapStrokeCentre.
 */
#include "app/ui/device_pixels.h"

#include <cmath>

namespace tarnwick::app {

qreal alignToDevicePixels(QPainter& painter, QPointF origin) {
  const QTransform device = painter.deviceTransform();
  if (device.type() > QTransform::TxScale || device.m11() <= 0 ||
      !qFuzzyCompare(device.m11(), device.m22())) {
    painter.translate(origin);
    return 1;
  }
  const qreal scale = device.m11();
  const QPointF at = device.map(origin);
  const QPointF snapped(std::round(at.x()), std::round(at.y()));
  // At scale 1.5 an origin of 3 maps to 4.5 and snaps to 5, so 0.5 / 1.5 = 0.33 logical units are
  // added.
  painter.translate(origin + (snapped - at) / scale);
  painter.scale(1 / scale, 1 / scale);
  return scale;
}

qreal deviceStroke(qreal logical, qreal scale) { return std::max<qreal>(1, std::round(logical * scale)); }

qreal snapStrokeCentre(qreal position, qreal stroke) {
  // An odd width centres on a pixel's middle, an even one on its edge.
  return static_cast<int>(stroke) % 2 == 1 ? std::floor(position) + 0.5 : std::round(position);
}

}  // namespace tarnwick::app
