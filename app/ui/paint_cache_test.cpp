#include "app/ui/paint_cache.h"

#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>

#include "app/testing/image_gap.h"

namespace tarnwick::app {
namespace {

void roundedBox(QPainter& p, const QRectF& box) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(40, 120, 200, 90));
  p.setPen(QPen(QColor(200, 60, 20, 160), 1));
  p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
  p.restore();
}

TEST(PaintCache, CopiesLookLikeDirectPaintingAtEveryPixelRatioAndPlace) {
  for (const qreal ratio : {1.0, 2.0}) {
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
      EXPECT_LE(largestChannelGap(direct, copied), 2);
      // Off the pixel grid the box is painted in place, not kept.
      EXPECT_EQ(cache.size(), box.x() == 10 ? 1 : 0);
    }
  }
}

// A widget's painter answers for the widget, whose screen may have another
// pixel ratio than the picture being taken of it (a page turn's capture, a
// grab at a capped ratio): the copy is made at the scale of the pixels it
// lands on, not scaled up from a picture at the screen's ratio.
TEST(PaintCache, CopiesAtTheScaleOfThePixelsPaintedNotOfTheScreen) {
  class Boxed : public QWidget {
   public:
    explicit Boxed(PaintCache& cache) : cache_(cache) { setFixedSize(90, 50); }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      cache_.draw(p, QRectF(10, 6, 60, 30), QStringLiteral("box"), roundedBox);
    }

   private:
    PaintCache& cache_;
  };
  PaintCache cache(4);
  Boxed widget(cache);
  ASSERT_EQ(widget.devicePixelRatioF(), 1.0);
  for (const qreal ratio : {1.0, 2.0, 2.0}) {
    SCOPED_TRACE(ratio);
    QImage direct(QSize(90, 50) * ratio, QImage::Format_ARGB32_Premultiplied);
    direct.setDevicePixelRatio(ratio);
    direct.fill(QColor(250, 240, 220));
    QImage rendered = direct;
    {
      QPainter p(&direct);
      roundedBox(p, QRectF(10, 6, 60, 30));
    }
    {
      QPainter p(&rendered);
      widget.render(&p, QPoint(0, 0), QRegion(), QWidget::RenderFlags());
    }
    EXPECT_LE(largestChannelGap(direct, rendered), 2);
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
  EXPECT_EQ(painted, 3);
  EXPECT_EQ(cache.size(), 3);
  cache.draw(p, QRectF(0, 0, 10, 10), QStringLiteral("c"), paint);  // over the limit: starts over
  EXPECT_EQ(cache.size(), 1);
  EXPECT_EQ(painted, 4);
}

}  // namespace
}  // namespace tarnwick::app
