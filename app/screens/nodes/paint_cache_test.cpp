/*
 * Checks a cache of painted boxes in two ways: its copies must match direct painting, and it must
 * call the painting function only when it has no picture for that key and size. The first test
 * compares pixels, the second counts calls.
 */
#include "app/screens/nodes/paint_cache.h"

#include <QImage>
#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

// The half pixel inset keeps the 1 px outline, which is centred on its path, wholly inside the
// box, so a picture of the box's size cuts nothing off.
void roundedBox(QPainter& p, const QRectF& box) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(40, 120, 200, 90));
  p.setPen(QPen(QColor(200, 60, 20, 160), 1));
  p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
  p.restore();
}

// Largest difference of any channel between two images of one size.
int largestDifference(const QImage& a, const QImage& b) {
  int most = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      const QRgb q = b.pixel(x, y);
      most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                       std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
    }
  }
  return most;
}

TEST(PaintCache, CopiesLookLikeDirectPaintingAtEveryPixelRatioAndPlace) {
  for (const qreal ratio : {1.0, 2.0}) {
    // The second box is off the grid at both ratios: at 2.0 its x of 10.5 lands on pixel 21, but
    // its y of 6.25 lands on 12.5.
    for (const QRectF box : {QRectF(10, 6, 60, 30), QRectF(10.5, 6.25, 60, 30)}) {
      SCOPED_TRACE(
          QStringLiteral("ratio %1 at %2,%3").arg(ratio).arg(box.x()).arg(box.y()).toStdString());
      const auto canvas = [&] {
        QImage image(QSize(90, 50) * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(QColor(250, 240, 220));
        return image;
      };
      QImage direct = canvas();
      QImage copied = canvas();
      PaintCache cache(4);
      {
        QPainter p(&direct);
        roundedBox(p, box);
      }
      for (QImage* target : {&copied, &copied}) {
        // The second time over a fresh canvas: from the kept picture.
        *target = canvas();
        QPainter p(target);
        cache.draw(p, box, QStringLiteral("box"), roundedBox);
      }
      EXPECT_LE(largestDifference(direct, copied), 2);
      // Off the pixel grid the box is painted in place, not kept.
      EXPECT_EQ(cache.size(), box.x() == 10 ? 1 : 0);
    }
  }
}

TEST(PaintCache, KeepsOnePicturePerKeyAndSizeUpToItsLimit) {
  QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  PaintCache cache(3);
  int painted = 0;
  const auto paint = [&](QPainter&, const QRectF&) { ++painted; };
  cache.draw(p, QRectF(0, 0, 10, 10), QStringLiteral("a"), paint);
  cache.draw(p, QRectF(20, 20, 10, 10), QStringLiteral("a"), paint);  // same picture elsewhere
  EXPECT_EQ(painted, 1);
  cache.draw(p, QRectF(0, 0, 12, 10), QStringLiteral("a"), paint);
  cache.draw(p, QRectF(0, 0, 10, 10), QStringLiteral("b"), paint);
  // Key "a" at 10 by 10 was painted once for two places; the 12 px width and key "b" each add one,
  // giving 3 pictures, exactly the limit.
  EXPECT_EQ(painted, 3);
  EXPECT_EQ(cache.size(), 3);
  cache.draw(p, QRectF(0, 0, 10, 10), QStringLiteral("c"), paint);  // over the limit: starts over
  EXPECT_EQ(cache.size(), 1);
  EXPECT_EQ(painted, 4);
}

}  // namespace
}  // namespace tarnwick::app
