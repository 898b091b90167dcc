/*
 * Checks the colours and style sheet appTheme derives, and overlayStyleFor's result, against the
 * palettes' own values. A theme test first sets a palette in the shared paletteNotifier and then
 * calls appTheme, because appTheme takes only the brand colour and reads the active palette
 * itself; a theme built before the switch would still hold the old colours. Most checks compare
 * colour values, while the scroll bar test lays out and paints a real QScrollBar with the theme's
 * style sheet and reads its pixels.
 */
#include "app/ui/theme.h"

#include <QImage>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <gtest/gtest.h>

#include "app/ui/appearance.h"

namespace tarnwick::app {
namespace {

class ThemeTest : public ::testing::Test {
 protected:
  // The active palette is process-wide state that these tests change, so the reset runs after each
  // one, also when an assertion has failed.
  void TearDown() override { resetAppearanceForTest(); }
};

TEST_F(ThemeTest, FilledButtonsAreInkOnLightPalettesAndSealRedAtNight) {
  for (const AppPalette& p : {kraftPalette(), creamPalette()}) {
    paletteNotifier().set(p);
    const AppTheme t = appTheme(0xFFA8321F);
    EXPECT_FALSE(t.dark);
    // rgba() packs alpha with the three channels, so this also checks that the fill is opaque.
    EXPECT_EQ(t.buttonFill.rgba(), 0xFF2A241Cu) << p.id.toStdString();
    EXPECT_EQ(t.buttonText, QColor(Qt::white));
    EXPECT_EQ(t.onPrimary, QColor(Qt::white));
  }
  paletteNotifier().set(nightPalette());
  const AppTheme t = appTheme(0xFFA8321F);
  EXPECT_TRUE(t.dark);
  EXPECT_EQ(t.buttonFill.rgba(), 0xFFA8321Fu);
  EXPECT_EQ(t.onPrimary.rgba(), nightPalette().bgDeep);
  EXPECT_EQ(t.palette.color(QPalette::Highlight).rgba(), nightPalette().accent);
  EXPECT_EQ(t.palette.color(QPalette::Window).rgba(), nightPalette().bgDeep);
}

TEST_F(ThemeTest, SwitchAndFieldColoursComeFromThePalette) {
  paletteNotifier().set(creamPalette());
  const AppTheme t = appTheme(0xFFA8321F);
  EXPECT_EQ(t.switchTrackOff.rgba(), creamPalette().rule);
  EXPECT_EQ(t.switchTrackOn.rgba(), creamPalette().accentFill);
  EXPECT_EQ(t.switchThumb, QColor(Qt::white));
  EXPECT_EQ(t.fieldUnderline.rgba(), creamPalette().rule);
  EXPECT_EQ(t.fieldUnderlineFocused.rgba(), creamPalette().ink);
  EXPECT_EQ(t.hint.rgba(), creamPalette().inkFaint);
  // An alpha kept in 8 bits moves in steps of 1/255, about 0.004, so 0.38 may come back as 97/255
  // = 0.3804; the tolerance is just over one step.
  EXPECT_NEAR(t.focus.alphaF(), 0.38, 0.005);
  EXPECT_TRUE(t.styleSheet.contains(QStringLiteral("QLineEdit")));
}

// The roles the palette leaves to the brand colour: the inverse surface of
// snack bars is dark on a light scheme and light on a dark one.
TEST_F(ThemeTest, TonalRolesTakeToneFromTheScheme) {
  const TonalRoles light = tonalRoles(QColor(0xA8, 0x32, 0x1F), false);
  const TonalRoles dark = tonalRoles(QColor(0xA8, 0x32, 0x1F), true);
  EXPECT_LT(light.inverseSurface.lightnessF(), 0.25);
  EXPECT_GT(light.onInverseSurface.lightnessF(), 0.9);
  EXPECT_GT(dark.inverseSurface.lightnessF(), 0.85);
}

// A progress bar is the accent on the ruled-line colour in every palette,
// whatever the brand colour: no tint from outside the palette.
TEST_F(ThemeTest, ProgressBarsTakeTheirColoursFromThePalette) {
  for (const AppPalette& p : paletteList()) {
    paletteNotifier().set(p);
    // The palette stays fixed while the brand colour changes, so a bar tinted by the brand could
    // not match in all three rounds.
    for (const QRgb brand : {0xFFA8321Fu, 0xFF1F32A8u, 0xFF7A1FA8u}) {
      const AppTheme t = appTheme(brand);
      EXPECT_EQ(t.progress.rgba(), p.accent) << p.id.toStdString();
      EXPECT_EQ(t.progressTrack.rgba(), p.rule) << p.id.toStdString();
      // The first section() keeps what follows the first "QProgressBar{" and the second cuts it at
      // the next closing brace, leaving the body of that one rule. If the rule is absent the
      // result is empty and the check below fails.
      const QString bar = t.styleSheet.section(QStringLiteral("QProgressBar{"), 1).section(u'}', 0, 0);
      // The pattern stops after blue and leaves alpha open: kraft's rule colour gives
      // "background:rgba(194,173,126,".
      EXPECT_TRUE(bar.contains(QStringLiteral("background:rgba(%1,%2,%3,")
                                   .arg(qRed(p.rule))
                                   .arg(qGreen(p.rule))
                                   .arg(qBlue(p.rule))))
          << bar.toStdString();
    }
  }
}

// Every scroll bar is the theme's: thin, without arrows, a thumb of the
// palette's faint ink on no track, in every palette.
TEST_F(ThemeTest, ScrollBarsAreThinArrowlessAndInPaletteColours) {
  for (const AppPalette& p : paletteList()) {
    SCOPED_TRACE(p.id.toStdString());
    paletteNotifier().set(p);
    const AppTheme t = appTheme(0xFFA8321F);
    QScrollBar bar(Qt::Vertical);
    bar.setStyleSheet(t.styleSheet);
    // The thumb takes page / (range + page) of the track: 100 / (300 + 100) of 200 px is the 50 px
    // expected below.
    bar.setRange(0, 300);
    bar.setPageStep(100);
    // The width comes from the size hint, so the next check tests the style sheet and not a number
    // set here.
    bar.resize(bar.sizeHint().width(), 200);
    EXPECT_EQ(bar.width(), kScrollBarWidth);

    // QScrollBar's own initStyleOption is protected, so the option is filled by hand; its range,
    // page step and value must match those of the bar above.
    QStyleOptionSlider option;
    option.initFrom(&bar);
    option.orientation = Qt::Vertical;
    option.minimum = 0;
    option.maximum = 300;
    option.pageStep = 100;
    option.sliderPosition = option.sliderValue = 0;
    option.subControls = QStyle::SC_All;
    for (const auto arrow : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine}) {
      EXPECT_TRUE(bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, arrow, &bar).isEmpty());
    }
    const QRect thumb =
        bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar);
    // At value 0 the thumb touches the top; an arrow there would push it down.
    EXPECT_EQ(thumb.top(), 0);
    EXPECT_EQ(thumb.height(), 50);  // a quarter of the track: no room lost to arrows

    // A new QImage holds undefined pixels. Starting from transparent means that any alpha read
    // later was painted by the bar.
    QImage image(bar.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    bar.render(&image);
    // Half the width and y = 25 is the centre of the 50 px thumb, away from its smoothed edges.
    const QColor inThumb = image.pixelColor(kScrollBarWidth / 2, 25);
    const QColor faint = QColor::fromRgba(p.inkFaint);
    // Painting a translucent colour into 8-bit channels rounds, hence the small tolerance.
    EXPECT_NEAR(inThumb.red(), faint.red(), 2);
    EXPECT_NEAR(inThumb.green(), faint.green(), 2);
    EXPECT_NEAR(inThumb.blue(), faint.blue(), 2);
    EXPECT_NEAR(inThumb.alphaF(), t.scrollThumb.alphaF(), 0.02);
    EXPECT_EQ(t.scrollThumb.rgb(), QColor::fromRgba(p.inkFaint).rgb());
    // No track and nothing at the ends.
    EXPECT_EQ(image.pixelColor(kScrollBarWidth / 2, 150).alpha(), 0);
    EXPECT_EQ(image.pixelColor(kScrollBarWidth / 2, 199).alpha(), 0);
  }
}

// overlayStyleFor gets its palette as an argument, so no active palette is set and the fixture is
// not needed.
TEST(OverlayStyle, FollowsTheDarkFlag) {
  const OverlayStyle night = overlayStyleFor(nightPalette());
  EXPECT_TRUE(night.lightIcons);
  EXPECT_EQ(night.navigationBarColour.rgba(), nightPalette().systemBar);
  EXPECT_EQ(night.statusBarColour.alpha(), 0);
  EXPECT_FALSE(overlayStyleFor(kraftPalette()).lightIcons);
}

}  // namespace
}  // namespace tarnwick::app
