/*
 * Checks the three palettes against literal colours, the exact matching of palette ids, and the
 * tokens computed from whichever palette is active. The active palette is process-wide state
 * behind paletteNotifier(), so the fixture resets it after each test. Tests that switch to night
 * compare the same tokens before and after the change. Colours are written alpha first, as
 * 0xAARRGGBB.
 */
#include "app/ui/tokens.h"

#include <gtest/gtest.h>

#include "app/ui/appearance.h"

namespace tarnwick::app {
namespace {

class TokensTest : public ::testing::Test {
 protected:
  void TearDown() override { resetAppearanceForTest(); }
};

TEST_F(TokensTest, PalettesCarryTheirColoursInOrder) {
  // Stops the test here on a wrong size, since the lines below index the list.
  ASSERT_EQ(paletteList().size(), 3);
  EXPECT_EQ(paletteList()[0].id, "kraft");
  EXPECT_EQ(paletteList()[1].id, "cream");
  EXPECT_EQ(paletteList()[2].id, "night");
  EXPECT_FALSE(kraftPalette().dark);
  EXPECT_FALSE(creamPalette().dark);
  EXPECT_TRUE(nightPalette().dark);

  // First, last and a few roles that differ between the palettes.
  struct Case {
    // A pointer to member lets one row check the same role in all three palettes.
    QRgb AppPalette::*field;
    QRgb kraft, cream, night;
  };
  const Case cases[] = {
      {&AppPalette::bgDeep, 0xFFE3D2A6, 0xFFEADFC3, 0xFF1B1813},
      {&AppPalette::scrim, 0x4D2A241C, 0x4D2A241C, 0x99000000},
      {&AppPalette::inkSoft, 0xFF574A38, 0xFF574A38, 0xFFBFB091},
      {&AppPalette::accentFill, 0xFF2A241C, 0xFF2A241C, 0xFFA8321F},
      {&AppPalette::shadow, 0x2446320F, 0x1F46320F, 0x33000000},
      {&AppPalette::rule, 0xFFC2AD7E, 0xFFCDBB92, 0xFF4A4237},
      {&AppPalette::goodFill, 0xFF3D5A45, 0xFF3D5A45, 0xFF3D6B4A},
      {&AppPalette::paperShade, 0xFFE6D7AE, 0xFFE8DCBC, 0xFF3A3226},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kraftPalette().*c.field, c.kraft);
    EXPECT_EQ(creamPalette().*c.field, c.cream);
    EXPECT_EQ(nightPalette().*c.field, c.night);
  }
}

TEST_F(TokensTest, PaletteByIdNeedsAnExactId) {
  EXPECT_EQ(paletteById("night").id, "night");
  EXPECT_EQ(paletteById("Night").id, "kraft");
  EXPECT_EQ(paletteById(" cream").id, "kraft");
  EXPECT_EQ(paletteById("").id, "kraft");
}

TEST_F(TokensTest, TokensReadTheActivePalette) {
  EXPECT_EQ(kInk().rgba(), 0xFF2A241Cu);
  paletteNotifier().set(nightPalette());
  EXPECT_EQ(kInk().rgba(), 0xFFEFE3C4u);
  EXPECT_EQ(kAccentFill().rgba(), 0xFFA8321Fu);
  EXPECT_EQ(kScrim().rgba(), 0x99000000u);
}

TEST_F(TokensTest, ComputedTokensFollowTheDarkFlag) {
  const QList<BoxShadow> light = kGlassShadow();
  ASSERT_EQ(light.size(), 2);
  EXPECT_EQ(light[0], (BoxShadow{QColor::fromRgba(0xFFC9B282), QPointF(0, 1), 0, 0}));
  EXPECT_EQ(light[1], (BoxShadow{QColor::fromRgba(0x2446320F), QPointF(0, 12), 26, -16}));
  // The light palette scales the default opacity by 0.6, giving 0.132; night scales by 0.5, so 0.5
  // becomes 0.25 below. The tolerance absorbs the rounding of stored alpha.
  EXPECT_NEAR(kGlow(kAccent()).colour.alphaF(), 0.22 * 0.6, 0.005);
  EXPECT_EQ(kGlow(kAccent()).offset, QPointF(0, 2));

  paletteNotifier().set(nightPalette());
  EXPECT_EQ(kGlassShadow()[0].colour.rgba(), 0x40000000u);
  EXPECT_NEAR(kGlow(kAccent(), 0.5).colour.alphaF(), 0.25, 0.005);

  const QLinearGradient g = kGradientGlass(QRectF(0, 0, 100, 50));
  EXPECT_EQ(g.start(), QPointF(0, 0));
  EXPECT_EQ(g.finalStop(), QPointF(100, 50));
  ASSERT_EQ(g.stops().size(), 2);
  EXPECT_NEAR(g.stops()[0].second.alphaF(), 0.8, 0.005);
  // rgb() reports full opacity on both sides, so the comparison ignores the alpha that the glass
  // variant changes.
  EXPECT_EQ(g.stops()[1].second.rgb(), QColor::fromRgba(0xFFA8321F).rgb());
}

}  // namespace
}  // namespace tarnwick::app
