#include "app/ui/fonts.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QSet>
#include <filesystem>

#include "app/l10n/app_loc.h"
#include "app/l10n/app_locale.h"
#include "app/ui/serif_cuts.h"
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

// `text` drawn black on white in `font`.
QImage drawn(const QFont& font, const QString& text) {
  QImage image(360, 48, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(QPointF(4, 34), text);
  return image;
}

// The interface's words come from the family's small cuts, and what the cuts
// lack (an ideograph no interface text uses) from the full face: either way
// every weight draws exactly what the full serif face draws.
TEST(Fonts, TheFamilyDrawsAsTheFullSerifFaceDoesWithinAndBeyondItsCuts) {
  installFonts();
  if (!QFontDatabase::hasFamily(QStringLiteral("Noto Serif CJK SC"))) {
    GTEST_SKIP() << "the serif CJK face (fonts-noto-cjk) is not installed";
  }
  ASSERT_TRUE(QFontDatabase::hasFamily(QStringLiteral("TarnSerif")));
  const QString interfaceWords = QStringLiteral("登录 Sign in · 订阅 «Plans» — 3,40 €");
  const QString beyondTheCuts = QStringLiteral("龘 Tarnwick 齉");
  for (const int weight : {400, 500, 600, 700, 900}) {
    const QFont ours = appFont(TextStyle{22, weight});
    QFont full(QStringLiteral("Noto Serif CJK SC"));
    full.setPixelSize(22);
    full.setWeight(static_cast<QFont::Weight>(weight));
    full.setHintingPreference(QFont::PreferNoHinting);
    EXPECT_EQ(QFontInfo(ours).family(), QStringLiteral("TarnSerif")) << weight;
    const QFontMetricsF oursMetrics(ours);
    const QFontMetricsF fullMetrics(full);
    EXPECT_EQ(oursMetrics.ascent(), fullMetrics.ascent()) << weight;
    EXPECT_EQ(oursMetrics.descent(), fullMetrics.descent()) << weight;
    EXPECT_EQ(oursMetrics.lineSpacing(), fullMetrics.lineSpacing()) << weight;
    for (const QString& text : {interfaceWords, beyondTheCuts}) {
      EXPECT_TRUE(QFontMetricsF(ours).inFont(text.at(0))) << weight;
      EXPECT_EQ(drawn(ours, text), drawn(full, text)) << weight << " " << text.toStdString();
    }
  }
}

// The zero-width spaces that break an overlong word are the family's own
// characters, so a label's word is shaped in one piece without a search of
// the fallback fonts at every break, and they draw nothing: the word looks
// and measures as it does without them.
TEST(Fonts, AZeroWidthSpaceIsTheFamilysOwnAndDrawsNothing) {
  installFonts();
  if (!QFontDatabase::hasFamily(QStringLiteral("TarnSerif"))) {
    GTEST_SKIP() << "no serif cuts were made (the serif CJK face is not installed)";
  }
  const QString word = QStringLiteral("Tarnwick");
  QString broken;
  for (const QChar c : word) broken += QString(c) + QChar(kZeroWidthSpace);
  for (const int weight : {400, 500, 600, 700, 900}) {
    const QFont ours = appFont(TextStyle{22, weight});
    EXPECT_TRUE(QRawFont::fromFont(ours).supportsCharacter(QChar(kZeroWidthSpace))) << weight;
    EXPECT_EQ(QFontMetricsF(ours).horizontalAdvance(broken), QFontMetricsF(ours).horizontalAdvance(word))
        << weight;
    EXPECT_EQ(drawn(ours, broken), drawn(ours, word)) << weight;
  }
}

// Curly quotes, apostrophes and bullets inside Latin text take their Latin,
// proportional forms, not the full-width ones of the CJK face; the CJK face
// still draws everything the Latin forms lack.
TEST(Fonts, LatinPunctuationComesFromTheLatinForms) {
  installFonts();
  if (!QFontDatabase::hasFamily(QStringLiteral("Noto Serif CJK SC"))) {
    GTEST_SKIP() << "the serif CJK face (fonts-noto-cjk) is not installed";
  }
  for (const int weight : {400, 700, 900}) {
    const QFontMetricsF metrics(appFont(TextStyle{20, weight}));
    for (const char16_t mark : {u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022'}) {
      EXPECT_LT(metrics.horizontalAdvance(QChar(mark)), 20 * 0.6) << weight << " " << int(mark);
    }
    // "You’re" is about as wide as "You're", not a full em wider.
    EXPECT_LT(metrics.horizontalAdvance(QStringLiteral("You\u2019re")),
              metrics.horizontalAdvance(QStringLiteral("You're")) + 20 * 0.3)
        << weight;
    EXPECT_NEAR(metrics.horizontalAdvance(QStringLiteral("登")), 20, 0.1) << weight;
  }
}

// Each language draws its own words from the cuts made for it, which hold
// no other CJK language's words: a process reads only its language's glyphs.
TEST(Fonts, EachLanguageHasCutsWithItsOwnWords) {
  installFonts();
  if (!QFontDatabase::hasFamily(QStringLiteral("TarnSerif"))) {
    GTEST_SKIP() << "no serif cuts were made (the serif CJK face is not installed)";
  }
  const auto words = [](const AppLocale& locale) {
    const AppLoc& loc = lookupAppLoc(locale);
    return loc.authForgotPassword() + loc.authLoginButton() + loc.authRegisterTitle();
  };
  const AppLocale korean(QStringLiteral("ko"));
  const struct {
    AppLocale locale;
    bool hasKorean;
  } cases[] = {{AppLocale(QStringLiteral("zh")), false},
               {AppLocale(QStringLiteral("zh"), QStringLiteral("Hant")), false},
               {AppLocale(QStringLiteral("ja")), false},
               {korean, true},
               {AppLocale(QStringLiteral("en")), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale.toString().toStdString());
    useSerifCutsFor(c.locale);
    for (const int weight : {400, 700}) {
      const QRawFont cut = QRawFont::fromFont(appFont(TextStyle{20, weight}));
      EXPECT_EQ(cut.familyName(), QStringLiteral("TarnSerif"));
      for (const QChar character : words(c.locale)) {
        EXPECT_TRUE(cut.supportsCharacter(character)) << weight << " " << int(character.unicode());
      }
      const QString hangul = words(korean).remove(u' ');
      EXPECT_EQ(cut.supportsCharacter(hangul.at(0)), c.hasKorean) << weight;
    }
  }
  useSerifCutsFor(AppLocale(QStringLiteral("zh")));
}

}  // namespace
}  // namespace tarnwick::app
