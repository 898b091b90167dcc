#include "app/screens/nodes/region_badge.h"

#include <QHash>
#include <QImageReader>
#include <QPainterPath>

#include "app/nodes/node_regions.h"
#include "app/ui/icons.h"
#include "app/ui/paint_cache.h"

namespace tarnwick::app {

RegionBadge::RegionBadge(QString name, std::optional<QString> code, std::function<QColor()> fill,
                         qreal radius, std::function<QColor()> iconColour, QWidget* parent)
    : QWidget(parent),
      code_(codeFor(name, code)),
      fill_(std::move(fill)),
      radius_(radius),
      iconColour_(std::move(iconColour)) {
  setFixedSize(kBox, kBox);
}

void RegionBadge::setServer(QString name, std::optional<QString> code) {
  const QString next = codeFor(name, code);
  if (next == code_) return;
  code_ = next;
  update();
}

QString RegionBadge::codeFor(const QString& name, const std::optional<QString>& code) {
  return code ? *code : regionCodeOf(name);
}

QImage RegionBadge::flagFor(const QString& code) {
  if (code.isEmpty() || !hasFlag(code)) return {};
  // A few dozen small pictures at most; a picture that does not load is
  // remembered as null and the server icon stands in.
  static QHash<QString, QImage> loaded;
  const QString key = code.toLower();
  auto it = loaded.find(key);
  if (it == loaded.end()) {
    // Read as the PNG it is: a reader left to guess the format first asks
    // every image plugin, loading each library, on its first read.
    QImageReader reader(QStringLiteral(":/") + flagAssetOf(key), "png");
    reader.setAutoDetectImageFormat(false);
    it = loaded.insert(key, reader.read());
  }
  return *it;
}

void RegionBadge::paint(QPainter& painter, QPointF topLeft, const QString& code,
                        const QColor& fill, qreal radius, const QColor& iconColour) {
  // A list shows the same few badges on many rows: each is painted once.
  static PaintCache badges(256);
  const QString key = code + QLatin1Char(' ') + QString::number(fill.rgba(), 16) +
                      QLatin1Char(' ') + QString::number(iconColour.rgba(), 16) + QLatin1Char(' ') +
                      QString::number(radius);
  badges.draw(painter, QRectF(topLeft, QSizeF(kBox, kBox)), key,
              [&](QPainter& p, const QRectF& box) {
                paintContent(p, box, code, fill, radius, iconColour);
              });
}

void RegionBadge::paintContent(QPainter& painter, const QRectF& box, const QString& code,
                               const QColor& fill, qreal radius, const QColor& iconColour) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(box, radius, radius);
  const QImage flag = flagFor(code);
  if (flag.isNull()) {
    const QRectF icon(box.center() - QPointF(kIcon / 2.0, kIcon / 2.0), QSizeF(kIcon, kIcon));
    paintIcon(painter, icon, Icon::server, iconColour);
  } else {
    const QRectF picture(box.center() - QPointF(kFlag.width() / 2, kFlag.height() / 2), kFlag);
    QPainterPath clip;
    clip.addRoundedRect(picture, 3, 3);
    painter.setClipPath(clip);
    painter.drawImage(picture, flag);
    painter.setClipping(false);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0, 0, 0, 26), 0.5));
    painter.drawRoundedRect(picture.adjusted(0.25, 0.25, -0.25, -0.25), 3, 3);
  }
  painter.restore();
}

void RegionBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, QPointF(0, 0), code_, fill_(), radius_, iconColour_());
}

}  // namespace tarnwick::app
