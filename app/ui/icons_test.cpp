#include "app/ui/icons.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "app/testing/image_gap.h"

namespace tarnwick::app {
namespace {

// The icon as an IconView paints it over `ground`, at `ratio`.
QImage viewOn(IconView& view, const QColor& ground, qreal ratio) {
  QImage image(view.size() * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(ground);
  QPainter painter(&image);
  view.render(&painter, QPoint(0, 0), QRegion(), QWidget::RenderFlags());
  return image;
}

// The icon's paths drawn straight over `ground`.
QImage pathsOn(Icon icon, QSize size, const QColor& colour, const QColor& ground, qreal ratio) {
  QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(ground);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  paintIcon(painter, QRectF(QPointF(0, 0), QSizeF(size)), icon, colour);
  return image;
}

// An icon view copies its icon from a picture drawn once per icon, colour,
// size and pixel ratio: the pixels of the paths drawn in place (where two
// strokes overlap, a level or two apart at most), in the colour of the
// moment.
TEST(IconView, PaintsItsPathsFromAPictureThatFollowsTheColour) {
  QColor colour(200, 40, 30);
  IconView view(Icon::megaphone, 18, [&] { return colour; });
  for (const qreal ratio : {1.0, 2.0}) {
    SCOPED_TRACE(ratio);
    for (const QColor& ground : {QColor(Qt::white), QColor(20, 24, 32), QColor(Qt::transparent)}) {
      SCOPED_TRACE(ground.name(QColor::HexArgb).toStdString());
      const QImage painted = viewOn(view, ground, ratio);
      EXPECT_LE(largestChannelGap(painted, pathsOn(Icon::megaphone, view.size(), colour, ground,
                                                   ratio)),
                2);
      EXPECT_NE(painted, pathsOn(Icon::megaphone, view.size(), Qt::blue, ground, ratio));
    }
  }
  // Read again at the next paint: a new colour draws a new picture.
  colour = QColor(30, 90, 220);
  EXPECT_LE(largestChannelGap(viewOn(view, Qt::white, 1),
                              pathsOn(Icon::megaphone, view.size(), colour, Qt::white, 1)),
            2);
  // Another view of the same icon, colour and size shows the same pixels.
  IconView twin(Icon::megaphone, 18, [&] { return colour; });
  EXPECT_EQ(viewOn(twin, Qt::white, 2), viewOn(view, Qt::white, 2));
}

}  // namespace
}  // namespace tarnwick::app
