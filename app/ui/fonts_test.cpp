#include "app/ui/fonts.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QSet>
#include <filesystem>

#include "app/ui/text_label.h"

namespace tarnwick::app {
namespace {

TEST(Fonts, AppFontUsesTheFamilyAndItsFallbacks) {
  const QFont f = appFont(TextStyle{22, 700, -0.5});
  EXPECT_EQ(f.families().value(0), "TarnSerif");
  EXPECT_EQ(f.families().mid(1), fontFallbacks());
  EXPECT_EQ(f.weight(), QFont::Bold);
  EXPECT_EQ(f.letterSpacing(), -0.5);
  EXPECT_EQ(fontFallbacks(), (QStringList{"Songti SC", "STSong", "Noto Serif CJK SC", "serif",
                                          "SimSun"}));
}

TEST(Fonts, EachWeightIsDrawnInTheNearestCutHalfWayHeavier) {
  const struct {
    int wish, drawn;
  } cases[] = {{400, 400}, {500, 500}, {600, 600}, {700, 700}, {800, 900},
               {900, 900}, {300, 400}, {650, 700}, {1000, 900}};
  for (const auto& c : cases) {
    EXPECT_EQ(drawnWeight(c.wish), c.drawn) << c.wish;
    EXPECT_EQ(appFont(TextStyle{14, c.wish}).weight(), c.drawn) << c.wish;
  }
}

// Qt sets type at whole pixel sizes only; a fractional size is set at a
// whole multiple and drawn scaled down, so 12.5 px text is neither 12 nor 13.
TEST(Fonts, FractionalSizesAreKept) {
  installFonts();
  const QString sample = QStringLiteral("Tarnwick 枭舟 subscription and plans");
  qreal previous = 0;
  int previousLabel = 0;
  for (const qreal px : {12.0, 12.5, 13.0, 13.5, 14.0}) {
    const ScaledFont scaled = scaledAppFont(TextStyle{px});
    EXPECT_DOUBLE_EQ(QFontInfo(scaled.font).pixelSize() / scaled.scale, px);
    const qreal advance = QFontMetricsF(scaled.font).horizontalAdvance(sample) / scaled.scale;
    EXPECT_GT(advance, previous) << px;
    previous = advance;
    const int label = TextLabel(sample, TextStyle{px}).sizeHint().width();
    EXPECT_GT(label, previousLabel) << px;
    EXPECT_NEAR(label, advance + 1, 1) << px;  // whole pixels, one spare
    previousLabel = label;
  }
  EXPECT_EQ(scaledAppFont(TextStyle{14}).scale, 1);
  EXPECT_NEAR(scaledAppFont(TextStyle{10.5, 400, 3.2}).font.letterSpacing(), 6.4, 0.02);
}

TEST(Fonts, TheWeightsTheKitUsesRenderInFiveDistinctCuts) {
  if (!std::filesystem::exists("/usr/share/fonts/opentype/noto/NotoSerifCJK-Medium.ttc")) {
    GTEST_SKIP() << "the serif face's extra weights (fonts-noto-cjk-extra) are not installed";
  }
  installFonts();
  QSet<QString> styles;
  QSet<qreal> advances;
  for (const int weight : {400, 500, 600, 700, 800, 900}) {
    const QFont font = appFont(TextStyle{20, weight});
    styles.insert(QFontInfo(font).styleName());
    advances.insert(QFontMetricsF(font).horizontalAdvance(QStringLiteral("Tarnwick")));
  }
  EXPECT_EQ(styles.size(), 5) << QStringList(styles.values()).join(", ").toStdString();
  EXPECT_EQ(advances.size(), 5u);
}

}  // namespace
}  // namespace tarnwick::app
