#include "app/ui/seal_logo.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace tarnwick::app {
namespace {

QImage render(QSize box, SealMood mood, bool single) {
  QImage image(box, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  paintSeal(painter, QRectF(QPointF(0, 0), QSizeF(box)), QColor::fromRgba(kSealRed), mood, single);
  return image;
}

TEST(SealGlyphs, TheTableHoldsBothGlyphsAsClosedContours) {
  for (const char16_t glyph : {kBrandGlyph, kSecondGlyph}) {
    const GlyphOutline* outline = glyphOutline(QChar(glyph));
    ASSERT_NE(outline, nullptr);
    EXPECT_LT(outline->box.xMin, outline->box.xMax);
    EXPECT_LT(outline->box.yMin, outline->box.yMax);
    ASSERT_FALSE(outline->commands.empty());
    EXPECT_EQ(outline->commands.front(), 0);
    EXPECT_EQ(outline->commands.back(), 4);
    // Centred at x 500 and the given y, 1000 font units becoming the size.
    const QRectF bounds = buildGlyph(QChar(glyph), 400, 295).boundingRect();
    EXPECT_NEAR(bounds.center().x(), 500, 2);
    EXPECT_NEAR(bounds.center().y(), 295, 2);
    EXPECT_LE(bounds.width(), 400);
  }
  EXPECT_EQ(glyphOutline(QChar(u'x')), nullptr);
  EXPECT_TRUE(buildGlyph(QChar(u'x'), 400, 500).isEmpty());
}

TEST(SealGlyphs, EachOutlineIsBuiltOncePerFormAndSize) {
  clearSealGlyphCache();  // whatever other tests painted before
  const int builds = sealGlyphBuildCount();
  render(QSize(40, 40), SealMood::logo, false);
  EXPECT_EQ(sealGlyphBuildCount(), builds + 2);
  render(QSize(80, 80), SealMood::idle, false);  // same seal units: cached
  EXPECT_EQ(sealGlyphBuildCount(), builds + 2);
  render(QSize(40, 40), SealMood::logo, true);   // the single glyph is its own entry
  EXPECT_EQ(sealGlyphBuildCount(), builds + 3);
  EXPECT_GE(sealGlyphCacheSize(), 3);
}

TEST(SealMoods, InkStrengthByMood) {
  EXPECT_EQ(sealMoodAlpha(SealMood::idle), 0.42);
  EXPECT_EQ(sealMoodAlpha(SealMood::waiting), 0.7);
  EXPECT_EQ(sealMoodAlpha(SealMood::logo), 1.0);
  EXPECT_EQ(sealMoodAlpha(SealMood::stamped), 1.0);
  EXPECT_EQ(render(QSize(64, 64), SealMood::logo, false),
            render(QSize(64, 64), SealMood::stamped, false));
}

TEST(SealPainting, IdleInkIsFaintOnTheSameCreamPaper) {
  // Sample the border at the middle of the left edge, and paper just inside.
  const QImage logo = render(QSize(200, 200), SealMood::logo, true);
  const QImage idle = render(QSize(200, 200), SealMood::idle, true);
  const QPoint border(17, 100);
  const QPoint paper(32, 60);
  const QColor red = QColor::fromRgba(kSealRed);
  const QColor cream = QColor::fromRgba(kSealPaper);
  auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3;
  };
  EXPECT_TRUE(near(logo.pixelColor(border), red)) << logo.pixelColor(border).name().toStdString();
  EXPECT_TRUE(near(logo.pixelColor(paper), cream));
  EXPECT_TRUE(near(idle.pixelColor(paper), cream));
  // 42 % of the red over the cream.
  const QColor mixed = idle.pixelColor(border);
  EXPECT_NEAR(mixed.red(), 0.42 * red.red() + 0.58 * cream.red(), 4);
  EXPECT_NEAR(mixed.green(), 0.42 * red.green() + 0.58 * cream.green(), 4);
}

TEST(SealPainting, AWideBoxDrawsASquareOfNinetyPercentOfItsHeight) {
  const QImage image = render(QSize(100, 60), SealMood::logo, false);
  // 54 px wide before the tilt, centred: nothing left of x 18 or right of 82
  // on the middle row, ink at the border just inside.
  auto painted = [&image](int x) { return qAlpha(image.pixel(x, 30)) > 0; };
  EXPECT_FALSE(painted(19));
  EXPECT_FALSE(painted(80));
  EXPECT_TRUE(painted(25));
  EXPECT_TRUE(painted(75));
}

}  // namespace
}  // namespace tarnwick::app
