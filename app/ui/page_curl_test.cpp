#include "app/ui/page_curl.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>

namespace tarnwick::app {
namespace {

constexpr qreal kEps = 1e-6;

qreal signedArea(const QPolygonF& poly) {
  qreal sum = 0;
  for (int i = 0; i < poly.size(); ++i) {
    const QPointF a = poly[i];
    const QPointF b = poly[(i + 1) % poly.size()];
    sum += a.x() * b.y() - b.x() * a.y();
  }
  return sum / 2;
}

qreal foldSide(const CurlGeometry& g, QPointF x) {
  return QPointF::dotProduct(x, g.direction) - QPointF::dotProduct(g.foldMidpoint, g.direction);
}

void expectNear(QPointF actual, QPointF expected, qreal eps = 1e-6) {
  EXPECT_NEAR(actual.x(), expected.x(), eps);
  EXPECT_NEAR(actual.y(), expected.y(), eps);
}

TEST(CurlGeometry, LiesFlatAtTheStartAndOnTheSpineAtTheEnd) {
  EXPECT_FALSE(CurlGeometry::at(0, 400, 600).has_value());
  // A corner that moved less than half a pixel shows no fold either.
  EXPECT_FALSE(CurlGeometry::at(0.0005, 400, 600).has_value());

  const auto end = CurlGeometry::at(1, 400, 600);
  ASSERT_TRUE(end.has_value());
  expectNear(CurlGeometry::cornerTarget(1, 400, 600), QPointF(-400, 600));
  expectNear(end->direction, QPointF(-1, 0));
  expectNear(end->foldMidpoint, QPointF(0, 600));
  EXPECT_NEAR(end->dragLength, 800, kEps);
  EXPECT_NEAR(end->diagonal, std::hypot(400.0, 600.0), kEps);
  // The fold line is the spine: nothing lies flat, the whole leaf is the
  // flap, and it lands on the left of the spine.
  EXPECT_TRUE(end->flatOutline.isEmpty());
  EXPECT_NEAR(std::abs(signedArea(end->flapOutline)), 400 * 600, kEps);
  expectNear(end->flapTransform.map(QPointF(10, 20)), QPointF(10 - 400, 20));
  EXPECT_NEAR(end->shadowIntensity, 0, kEps);
}

TEST(CurlGeometry, CornerSweepsLiftsAndNeverStretchesThePaper) {
  // Halfway, the corner is at the spine, lifted by 16 % of the height.
  expectNear(CurlGeometry::cornerTarget(0.5, 400, 600), QPointF(0, 0.84 * 600));
  // On a leaf narrower than that lift the corner stays within a width of
  // the spine's bottom end.
  expectNear(CurlGeometry::cornerTarget(0.5, 100, 1000), QPointF(0, 900));
  // On a low, wide leaf the spine's top end holds it back.
  const QPointF held = CurlGeometry::cornerTarget(0.9, 1000, 100);
  EXPECT_LE(std::hypot(held.x(), held.y()), std::hypot(1000.0, 100.0) + kEps);
  EXPECT_LE(std::hypot(held.x(), held.y() - 100), 1000 + kEps);
}

// Whatever the leaf's shape: the flat part and the flap share the leaf
// between them, lie on their sides of the fold, and the flap transform puts
// the folded corner where the corner was carried.
TEST(CurlGeometry, FlatPartAndFlapShareTheLeafAcrossTheFold) {
  const QSizeF leaves[] = {{560, 820}, {1120, 820}, {300, 820}, {800, 200}, {20, 400}};
  for (const QSizeF leaf : leaves) {
    const qreal w = leaf.width();
    const qreal h = leaf.height();
    for (int i = 1; i <= 20; ++i) {
      const qreal t = i / 20.0;
      SCOPED_TRACE(::testing::Message() << w << "x" << h << " t=" << t);
      const auto g = CurlGeometry::at(t, w, h);
      ASSERT_TRUE(g.has_value());
      EXPECT_NEAR(std::hypot(g->direction.x(), g->direction.y()), 1, kEps);

      const qreal flat = std::abs(signedArea(g->flatOutline));
      const qreal flap = std::abs(signedArea(g->flapOutline));
      EXPECT_NEAR(flat + flap, w * h, 1e-6 * w * h);
      for (const QPointF& x : g->flatOutline) EXPECT_GE(foldSide(*g, x), -1e-6);
      for (const QPointF& x : g->flapOutline) {
        // Stored mirrored within the leaf ...
        EXPECT_LE(foldSide(*g, QPointF(w - x.x(), x.y())), 1e-6);
        // ... and folded over onto the flat side.
        EXPECT_GE(foldSide(*g, g->flapTransform.map(x)), -1e-6);
      }
      // The corner (w, h) is stored as (0, h).
      expectNear(g->flapTransform.map(QPointF(0, h)), CurlGeometry::cornerTarget(t, w, h), 1e-6);
      EXPECT_GE(g->shadowIntensity, 0);
      EXPECT_LE(g->shadowIntensity, 1);
    }
  }
}

TEST(CurlGeometry, ShadowsGrowInWithTheDragAndFadeOverTheLastStretch) {
  const qreal w = 500;
  const qreal h = 700;
  const auto early = CurlGeometry::at(0.01, w, h);
  const auto middle = CurlGeometry::at(0.5, w, h);
  const auto late = CurlGeometry::at(0.97, w, h);
  ASSERT_TRUE(early && middle && late);
  EXPECT_NEAR(early->shadowIntensity, early->dragLength / (0.12 * w), kEps);
  EXPECT_NEAR(middle->shadowIntensity, 1, kEps);
  EXPECT_GT(late->shadowIntensity, 0);
  EXPECT_LT(late->shadowIntensity, 0.5);
}

TEST(CurlShading, BandsFollowTheFold) {
  const qreal w = 400;
  const auto g = CurlGeometry::at(0.3, w, 600);
  ASSERT_TRUE(g.has_value());
  const QPointF n = g->direction;
  const qreal l = g->dragLength;

  const ShadeStrip page = CurlShading::pageShadow(*g, w);
  expectNear(page.origin, g->foldMidpoint);
  expectNear(QPointF(std::cos(page.angle), std::sin(page.angle)), -n);
  EXPECT_NEAR(page.width, qMin(0.4 * l, 0.5 * w) + 12, kEps);
  EXPECT_EQ(page.intensity, g->shadowIntensity);

  const ShadeStrip fold = CurlShading::foldShadow(*g, w);
  expectNear(QPointF(std::cos(fold.angle), std::sin(fold.angle)), n);
  EXPECT_NEAR(fold.width, qMin(0.22 * l, 0.2 * w) + 8, kEps);

  const ShadeStrip flap = CurlShading::flapShading(*g, w, false);
  expectNear(flap.origin, QPointF(w - g->foldMidpoint.x(), g->foldMidpoint.y()));
  expectNear(QPointF(std::cos(flap.angle), std::sin(flap.angle)), QPointF(n.x(), -n.y()));
  EXPECT_NEAR(flap.width, qBound(30.0, 0.55 * l, w), kEps);
  EXPECT_NEAR(flap.intensity, qBound(0.0, l / (0.08 * w), 1.0), kEps);
}

TEST(CurlShading, TheNightPaletteDimsOnlyTheFlapHighlight) {
  const auto g = CurlGeometry::at(0.4, 400, 600);
  ASSERT_TRUE(g.has_value());
  const ShadeStrip light = CurlShading::flapShading(*g, 400, false);
  const ShadeStrip dark = CurlShading::flapShading(*g, 400, true);
  const qreal positions[] = {0, 0.05, 0.16, 0.34, 0.62, 1};
  const qreal lightAlpha[] = {0.34, 0.14, 0.5, 0.12, 0.06, 0};
  const qreal darkAlpha[] = {0.34, 0.14, 0.175, 0.042, 0.06, 0};
  ASSERT_EQ(light.stops.size(), 6);
  ASSERT_EQ(dark.stops.size(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(light.stops[i].first, positions[i], kEps);
    EXPECT_NEAR(light.stops[i].second.alphaF(), lightAlpha[i], 0.005);
    EXPECT_NEAR(dark.stops[i].second.alphaF(), darkAlpha[i], 0.005);
    EXPECT_EQ(light.stops[i].second.rgb(), dark.stops[i].second.rgb());
  }
  EXPECT_EQ(light.stops[2].second.rgb(), qRgb(0xFF, 0xFB, 0xEE));
}

TEST(CurlShading, StripShowsOnlyWithIntensityAndWidth) {
  ShadeStrip strip{{0, 0}, 0, 50, 0.5, {{0, QColor(0, 0, 0, 200)}, {1, QColor(0, 0, 0, 0)}}};
  EXPECT_TRUE(strip.visible());
  EXPECT_EQ(strip.scaledStops()[0].second.alpha(), 100);
  EXPECT_EQ(strip.scaledStops()[1].second.alpha(), 0);
  strip.intensity = 0.01;
  EXPECT_FALSE(strip.visible());
  strip.intensity = 1;
  strip.width = 0;
  EXPECT_FALSE(strip.visible());
  // A leaf narrower than the band's least width gets a band as wide as itself.
  const auto thin = CurlGeometry::at(0.5, 20, 400);
  ASSERT_TRUE(thin.has_value());
  EXPECT_NEAR(CurlShading::flapShading(*thin, 20, false).width, 20, kEps);
}

// Frames painted from solid pages: which page shows where tells whether the
// parts, the transform and the outlines fit together.
class CurlPaint : public ::testing::Test {
 protected:
  static QImage solid(QSize size, qreal ratio, QColor left, QColor right) {
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    QPainter p(&image);
    p.fillRect(QRectF(0, 0, size.width() / 2.0, size.height()), left);
    p.fillRect(QRectF(size.width() / 2.0, 0, size.width() / 2.0, size.height()), right);
    return image;
  }
  static QImage frame(const PageCurlPainter& curl, QSize size, qreal ratio, qreal t) {
    QImage out(size * ratio, QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(ratio);
    out.fill(Qt::black);
    QPainter p(&out);
    // As the turn's view paints it: with what the frames share.
    PageCurlPainter::Kept kept;
    curl.paint(p, size, t, &kept);
    return out;
  }
  static QColor at(const QImage& image, QPointF logical) {
    const qreal r = image.devicePixelRatio();
    return image.pixelColor(QPoint(int(logical.x() * r), int(logical.y() * r)));
  }
  // Mostly `colour`: its strongest channel clearly dominates.
  static bool looksLike(QColor c, QColor expected) {
    return std::abs(c.red() - expected.red()) < 60 && std::abs(c.green() - expected.green()) < 60 &&
           std::abs(c.blue() - expected.blue()) < 60;
  }

  const QColor red{220, 30, 30};
  const QColor green{30, 200, 30};
  const QColor blue{30, 30, 220};
  const QColor paper{255, 255, 255};
};

TEST_F(CurlPaint, BeforeTheFoldTheFrontPageShowsAsItIs) {
  for (const QSize size : {QSize(300, 200), QSize(800, 300)}) {
    PageCurlPainter curl{solid(size, 2, red, green), solid(size, 2, blue, blue), paper, false};
    EXPECT_EQ(frame(curl, size, 2, 0), curl.front.convertToFormat(QImage::Format_ARGB32_Premultiplied));
  }
}

TEST_F(CurlPaint, SinglePageShowsPaperOnTheBackOfTheFlap) {
  const QSize size(300, 400);
  for (const qreal ratio : {1.0, 2.0}) {
    SCOPED_TRACE(ratio);
    PageCurlPainter curl{solid(size, ratio, red, red), solid(size, ratio, blue, blue), paper, false};
    const QImage out = frame(curl, size, ratio, 0.5);
    const auto g = CurlGeometry::at(0.5, 300, 400);
    ASSERT_TRUE(g.has_value());
    EXPECT_TRUE(looksLike(at(out, {4, 4}), red));          // still flat
    EXPECT_TRUE(looksLike(at(out, {296, 396}), blue));     // uncovered
    const QPointF inFlap = g->flapTransform.map(g->flapOutline.boundingRect().center());
    EXPECT_TRUE(looksLike(at(out, inFlap), paper)) << at(out, inFlap).name().toStdString();
  }
}

TEST_F(CurlPaint, SpreadTurnsTheRightLeafOntoTheLeftPage) {
  const QSize size(800, 400);
  PageCurlPainter curl{solid(size, 1, red, red), solid(size, 1, green, blue), paper, false};

  const QImage half = frame(curl, size, 1, 0.5);
  EXPECT_TRUE(looksLike(at(half, {10, 10}), red));    // the front's left page
  EXPECT_TRUE(looksLike(at(half, {795, 395}), blue)); // uncovered right page
  const auto g = CurlGeometry::at(0.5, 400, 400);
  ASSERT_TRUE(g.has_value());
  const QPointF inFlap = g->flapTransform.map(g->flapOutline.boundingRect().center()) + QPointF(400, 0);
  EXPECT_TRUE(looksLike(at(half, inFlap), green)) << at(half, inFlap).name().toStdString();

  // Turned over: the back's spread on both sides, the right page unshaded.
  const QImage done = frame(curl, size, 1, 1);
  EXPECT_TRUE(looksLike(at(done, {100, 200}), green));
  EXPECT_EQ(at(done, {600, 200}), blue);
}

TEST_F(CurlPaint, TheFlapCarriesTheNextLeftPageAtItsOwnSizeOnEveryRatio) {
  // The next spread's left page is green above its middle and yellow below:
  // a page drawn smaller or repeated on the flap shows the wrong half.
  const QSize size(800, 400);
  const QColor yellow(220, 220, 30);
  const auto g = CurlGeometry::at(0.5, 400, 400);
  ASSERT_TRUE(g.has_value());
  // A point well inside the flap on the row at `y` of the flap's own
  // (the back page's) coordinates.
  const auto insideFlapAt = [&](qreal y) {
    qreal first = -1;
    qreal last = -1;
    for (qreal x = 0; x <= 400; ++x) {
      if (!g->flapOutline.containsPoint(QPointF(x, y), Qt::OddEvenFill)) continue;
      if (first < 0) first = x;
      last = x;
    }
    return QPointF((first + last) / 2, y);
  };
  // The images at the device's ratio, or at the low tier's capped one and
  // drawn at 2 (the frame is then made at their ratio and scaled up).
  for (const auto& [imageRatio, ratio] : {std::pair{1.0, 1.0}, {2.0, 2.0}, {1.25, 2.0}}) {
    SCOPED_TRACE(imageRatio);
    QImage back = solid(size, imageRatio, green, blue);
    {
      QPainter p(&back);
      p.fillRect(QRectF(0, 200, 400, 200), yellow);
    }
    const PageCurlPainter curl{solid(size, imageRatio, red, red), back, paper, false};
    const QImage out = frame(curl, size, ratio, 0.5);
    EXPECT_TRUE(looksLike(at(out, {10, 10}), red));
    EXPECT_TRUE(looksLike(at(out, {795, 395}), blue));
    for (const auto& [y, colour] : {std::pair{120.0, green}, std::pair{300.0, yellow}}) {
      const QPointF onPage = g->flapTransform.map(insideFlapAt(y)) + QPointF(400, 0);
      EXPECT_TRUE(looksLike(at(out, onPage), colour))
          << y << ": " << at(out, onPage).name().toStdString();
    }
  }
}

TEST_F(CurlPaint, AFrameMadeInAKeptImageIsTheFrameMadeAfresh) {
  // The low tier's images are drawn up from their own ratio through a frame
  // image; kept from frame to frame it is taken once, and nothing of an
  // earlier frame shows in a later one.
  const QSize size(800, 400);
  const PageCurlPainter curl{solid(size, 1.25, red, green), solid(size, 1.25, blue, paper), paper,
                             false};
  PageCurlPainter::Kept scratch;
  const auto kept = [&](qreal t) {
    QImage out(size * 2, QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(2);
    out.fill(Qt::black);
    QPainter p(&out);
    curl.paint(p, size, t, &scratch);
    return out;
  };
  EXPECT_EQ(kept(0.7), frame(curl, size, 2, 0.7));
  const uchar* const pixels = scratch.frame.constBits();
  ASSERT_NE(pixels, nullptr);
  for (const qreal t : {0.2, 0.5}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(kept(t), frame(curl, size, 2, t));
    EXPECT_EQ(scratch.frame.constBits(), pixels);
  }
}

// What the frames share is made as the turn starts: the first frame then
// makes nothing (the low tier's frame image, the halved back of the flap)
// and paints what a frame made without it paints.
TEST_F(CurlPaint, ATurnPreparedAtItsStartPaintsItsFirstFrameWithNothingMade) {
  const QSize size(800, 400);
  for (const qreal imageRatio : {1.25, 2.0}) {
    SCOPED_TRACE(imageRatio);
    const PageCurlPainter curl{solid(size, imageRatio, red, green),
                               solid(size, imageRatio, blue, paper), paper, false};
    PageCurlPainter::Kept kept;
    curl.prepare(size, 2, &kept);
    const bool capped = imageRatio < 2;
    EXPECT_EQ(kept.frame.isNull(), !capped);
    EXPECT_EQ(kept.flapBack.isNull(), capped);
    const uchar* const frame0 = kept.frame.constBits();
    const qint64 flap0 = kept.flapBack.cacheKey();
    QImage out(size * 2, QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(2);
    out.fill(Qt::black);
    {
      QPainter p(&out);
      curl.paint(p, size, 0.4, &kept);
    }
    EXPECT_EQ(kept.frame.constBits(), frame0);
    EXPECT_EQ(kept.flapBack.cacheKey(), flap0);
    EXPECT_EQ(out, frame(curl, size, 2, 0.4));
  }
}

// The flap's back at a ratio of 2 comes from the back image at half its
// pixels, made once for the turn.
TEST_F(CurlPaint, TheFlapBackIsHalvedOncePerTurnFromARatioOfTwo) {
  const QSize size(800, 400);
  for (const qreal ratio : {1.0, 2.0}) {
    SCOPED_TRACE(ratio);
    const PageCurlPainter curl{solid(size, ratio, red, red), solid(size, ratio, green, blue),
                               paper, false};
    PageCurlPainter::Kept kept;
    QImage out(size * ratio, QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(ratio);
    QPainter p(&out);
    curl.paint(p, size, 0.3, &kept);
    EXPECT_EQ(kept.flapBack.isNull(), ratio < 2);
    if (ratio < 2) continue;
    EXPECT_EQ(kept.flapBack.size(), curl.back.size() / 2);
    const qint64 made = kept.flapBack.cacheKey();
    curl.paint(p, size, 0.6, &kept);
    EXPECT_EQ(kept.flapBack.cacheKey(), made);
  }
}

TEST(PageCurlHalved, EachPixelIsTheMeanOfItsFour) {
  // 5 x 3: the odd column and row are left out.
  QImage image(5, 3, QImage::Format_ARGB32_Premultiplied);
  image.fill(qRgba(9, 9, 9, 9));
  const QRgb block[4] = {qRgba(0, 10, 200, 255), qRgba(1, 20, 200, 255), qRgba(2, 30, 255, 255),
                         qRgba(3, 40, 255, 255)};
  image.setPixel(0, 0, block[0]);
  image.setPixel(1, 0, block[1]);
  image.setPixel(0, 1, block[2]);
  image.setPixel(1, 1, block[3]);
  image.setPixel(2, 0, qRgba(0, 0, 0, 0));
  image.setPixel(3, 0, qRgba(4, 4, 4, 4));
  image.setPixel(2, 1, qRgba(8, 8, 8, 8));
  image.setPixel(3, 1, qRgba(100, 100, 100, 100));
  const QImage half = PageCurlPainter::halved(image);
  ASSERT_EQ(half.size(), QSize(2, 1));
  EXPECT_EQ(half.format(), QImage::Format_ARGB32_Premultiplied);
  // Means rounded half up: (0+1+2+3)/4 = 1.5 -> 2.
  EXPECT_EQ(half.pixel(0, 0), qRgba(2, 25, 228, 255));
  EXPECT_EQ(half.pixel(1, 0), qRgba(28, 28, 28, 28));
  // Opaque images stay opaque; others are taken premultiplied.
  EXPECT_EQ(PageCurlPainter::halved(QImage(4, 4, QImage::Format_RGB32)).format(),
            QImage::Format_RGB32);
  QImage straight(2, 2, QImage::Format_ARGB32);
  straight.fill(qRgba(200, 100, 0, 128));
  EXPECT_EQ(PageCurlPainter::halved(straight).pixel(0, 0), qRgba(100, 50, 0, 128));
}

}  // namespace
}  // namespace tarnwick::app
