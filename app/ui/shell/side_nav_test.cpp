/*
 * Checks the navigation's text helpers, tile geometry and painting. The helpers for numerals,
 * contents word, dots and bar height are compared with expected values, while the widget tests
 * build real tiles and columns and read back what they show or paint. Where a test changes the
 * global locale notifier, it puts nullopt back before it ends, because the next test would
 * otherwise inherit the language. Widgets pick the locale up through an AppLocScope above them,
 * and without one they fall back to Chinese.
 */
#include "app/ui/shell/side_nav.h"

#include <QImage>
#include <gtest/gtest.h>

#include "app/l10n/app_loc_scope.h"
#include "app/l10n/locale_notifier.h"
#include "app/ui/shell/glass_nav_bar.h"
#include "app/ui/text_label.h"
#include "testing/virtual_scheduler.h"

namespace tarnwick::app {
namespace {

// The cases sit on the edges of the range: 10 is the last index with a financial numeral and 11
// turns to digits, 0 has its own sign and -1 is printed as digits. English gets digits inside the
// range too, and a missing locale counts as Chinese.
TEST(TocNumeral, ChineseFinancialNumeralsUpToTenDigitsOtherwise) {
  struct Case {
    int index;
    const char* tag;  // nullptr: no locale
    QString numeral;
  };
  const Case cases[] = {
      {1, "zh", QStringLiteral("壹")},   {6, "zh-Hant", QStringLiteral("陆")},
      {10, "zh", QStringLiteral("拾")},  {11, "zh", QStringLiteral("11")},
      {3, "en", QStringLiteral("3")},    {2, nullptr, QStringLiteral("贰")},
      {0, "zh", QStringLiteral("〇")},   {-1, "zh", QStringLiteral("-1")},
  };
  for (const Case& c : cases) {
    // A null tag becomes nullopt directly instead of passing through parse, so the case stands for
    // no locale at all and not for a tag that failed to parse.
    const auto locale = c.tag ? AppLocale::parse(QString::fromLatin1(c.tag)) : std::nullopt;
    EXPECT_EQ(tocNumeral(c.index, locale), c.numeral) << c.index << " " << (c.tag ? c.tag : "none");
  }
}

// Only the regions TW and HK switch a Chinese tag to the traditional word here; zh-MO keeps the
// simplified one. A language without a word of its own, such as fr, gets the English word.
TEST(TocContentsWord, TraditionalForHantTaiwanAndHongKong) {
  const std::pair<const char*, QString> cases[] = {
      {"zh-TW", QStringLiteral("目錄")},  {"zh-HK", QStringLiteral("目錄")},
      {"zh-Hant", QStringLiteral("目錄")}, {"zh-CN", QStringLiteral("目录")},
      {"zh-MO", QStringLiteral("目录")},  {"ja", QStringLiteral("目次")},
      {"de-AT", QStringLiteral("Inhalt")}, {"fr", QStringLiteral("Contents")},
  };
  for (const auto& [tag, word] : cases) {
    EXPECT_EQ(tocContentsWord(AppLocale::parse(QString::fromLatin1(tag))), word) << tag;
  }
  EXPECT_EQ(tocContentsWord(std::nullopt), QStringLiteral("目录"));
}

// A centre must lie strictly inside the width: at 9 the dot at 9 is left out, at 9.5 it is drawn.
TEST(DotLeader, DotsEveryFourPixelsFromOneWhileInside) {
  EXPECT_TRUE(dotLeaderCentres(0.9).isEmpty());
  EXPECT_EQ(dotLeaderCentres(1.5), QList<qreal>{1});
  EXPECT_EQ(dotLeaderCentres(9), (QList<qreal>{1, 5}));
  EXPECT_EQ(dotLeaderCentres(9.5), (QList<qreal>{1, 5, 9}));
}

TEST(NavTile, ALongLabelIsCutAt108PixelsAndTheLeaderTakesTheRest) {
  // Declared before the widgets, so it is destroyed after them.
  app::VirtualScheduler clock;
  NavTile shortTile(Icon::house, QStringLiteral("Home"), 1, false, {});
  NavTile longTile(Icon::house, QStringLiteral("A page label far too long for the column"), 1, true,
                   {});
  for (NavTile* t : {&shortTile, &longTile}) t->resize(224, t->sizeHint().height());
  EXPECT_LT(shortTile.labelRect().width(), NavTile::kLabelMaxWidth);
  EXPECT_EQ(longTile.labelRect().width(), NavTile::kLabelMaxWidth);
  // U+2026 is the ellipsis, so the label's text itself is shortened, not just clipped by its
  // rectangle.
  EXPECT_TRUE(longTile.shownLabel().endsWith(QChar(0x2026)));
  EXPECT_GT(shortTile.leaderRect().width(), longTile.leaderRect().width());
  // The leader begins 6 pixels after the label, which is why the wider label leaves it less room
  // at the same tile width of 224.
  EXPECT_EQ(longTile.leaderRect().left(), longTile.labelRect().right() + 6);
}

TEST(SideNav, WithoutAnEmailTheColumnEndsWithoutAnAccountTile) {
  app::VirtualScheduler clock;
  SideNav nav;
  SideNavModel model;
  model.items = {{Icon::house, QStringLiteral("Home")}, {Icon::globe, QStringLiteral("Nodes")}};
  model.selected = 1;
  int selected = -1;
  model.onSelect = [&selected](int i) { selected = i; };
  nav.sync(model);
  EXPECT_EQ(nav.accountTile(), nullptr);
  ASSERT_EQ(nav.tiles().size(), 2);
  EXPECT_FALSE(nav.tiles()[0]->selected());
  EXPECT_TRUE(nav.tiles()[1]->selected());
  // The second tile shows two: numerals count from one, while the tile list and `selected` count
  // from zero.
  EXPECT_EQ(nav.tiles()[1]->numeral(), QStringLiteral("贰"));
  model.email = QStringLiteral("a@b.c");
  // The same column is synced again with only the email changed, so the account tile has to appear
  // on an existing column.
  nav.sync(model);
  EXPECT_NE(nav.accountTile(), nullptr);
}

TEST(GlassNavBar, SixtyFourPixelsPlusTheSafeInsetLessEight) {
  // An inset of zero is a case of its own and takes nothing off. Any other inset tested adds
  // itself less 8, so 20 gives 64 + 20 - 8 = 76 and a small inset of 5 makes the bar lower than
  // 64.
  EXPECT_EQ(GlassNavBar::barHeight(0), 64);
  EXPECT_EQ(GlassNavBar::barHeight(20), 76);
  EXPECT_EQ(GlassNavBar::barHeight(5), 61);
}

// The width in device pixels of what `widget` paints at 4x, right of `fromX`
// (logical), on a transparent canvas.
int inkWidth(QWidget& widget, qreal fromX = 0) {
  constexpr int kRatio = 4;
  QImage image(widget.size() * kRatio, QImage::Format_ARGB32_Premultiplied);
  // With the ratio set, the widget paints in logical units over the whole enlarged image;
  // otherwise it would cover a quarter of each side.
  image.setDevicePixelRatio(kRatio);
  image.fill(Qt::transparent);
  // DrawChildren without DrawWindowBackground keeps the canvas transparent, as a painted
  // background would count as ink.
  widget.render(&image, {}, {}, QWidget::DrawChildren);
  // Both ends start outside the image so that the first inked pixel replaces them. If nothing is
  // painted the result is negative.
  int left = image.width();
  int right = -1;
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = static_cast<int>(fromX * kRatio); x < image.width(); ++x) {
      // Alpha below 40 of 255 is the faint rim of antialiased glyphs, which would make the width
      // depend on subpixel position.
      if (qAlpha(row[x]) < 40) continue;
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  return right - left + 1;
}

// The navigation's small texts are painted at the kit's fractional sizes,
// as wide as a text label of the same style draws them.
TEST(Navigation, DrawsTheFractionalSizesOfItsStyles) {
  app::VirtualScheduler clock;
  // Page ten of an English window: "10".
  localeNotifier().setValue(localeFromTag(u"en"));
  QWidget root;
  new AppLocScope([] { return QList<AppLocale>{}; }, &root);
  auto* tile = new NavTile(Icon::house, QStringLiteral("Home"), 10, false, {}, &root);
  tile->resize(224, tile->sizeHint().height());
  ASSERT_EQ(tile->numeral(), QStringLiteral("10"));
  TextLabel numeralLabel(tile->numeral(), TextStyle{13.5});
  numeralLabel.resize(numeralLabel.sizeHint());
  // Measuring starts one pixel past the leader, so icon, label and dots are left out. The
  // tolerance of 1 is a device pixel, a quarter of a logical one.
  EXPECT_NEAR(inkWidth(*tile, tile->leaderRect().right() + 1), inkWidth(numeralLabel), 1);
  localeNotifier().setValue(std::nullopt);

  const QString word = QStringLiteral("Subscription details");
  NavButton button(Icon::house, word, false, {});
  button.resize(200, 64);
  TextLabel wordLabel(word, TextStyle{11.5, 400, 0, 1.1});
  wordLabel.resize(wordLabel.sizeHint());
  // The whole button is measured, so this holds only while the icon stays between the left and
  // right ends of the word.
  EXPECT_NEAR(inkWidth(button), inkWidth(wordLabel), 1);
}

TEST(PageFolio, PrintsTheNumeralBetweenDashes) {
  EXPECT_EQ(PageFolio(3).text(), QStringLiteral("— 叁 —"));
}

// A navigation made before it stands under the application's locale scope
// (a page built without a parent, then put in place) reads its numerals and
// its contents word from the scope once it is there.
TEST(SideNav, NumeralsAndTheContentsWordFollowTheScopeTheyArriveUnder) {
  app::VirtualScheduler clock;
  localeNotifier().setValue(localeFromTag(u"en"));
  QWidget root;
  new AppLocScope([] { return QList<AppLocale>{}; }, &root);
  auto* nav = new SideNav;
  SideNavModel model;
  model.items = {{Icon::house, QStringLiteral("Home")}, {Icon::globe, QStringLiteral("Nodes")}};
  nav->sync(model);
  auto* folio = new PageFolio(2);
  // The notifier already holds English, yet the parentless column shows Chinese: the language
  // arrives through the scope, not from the notifier directly.
  EXPECT_EQ(nav->tiles()[1]->numeral(), QStringLiteral("贰"));

  // Reparenting alone must refresh the texts; sync is not called again.
  nav->setParent(&root);
  folio->setParent(&root);
  EXPECT_EQ(nav->tiles()[0]->numeral(), QStringLiteral("1"));
  EXPECT_EQ(nav->tiles()[1]->numeral(), QStringLiteral("2"));
  EXPECT_EQ(nav->contentsWord(), QStringLiteral("Contents"));
  EXPECT_EQ(folio->text(), QStringLiteral("— 2 —"));

  // And they follow a language switch.
  localeNotifier().setValue(localeFromTag(u"ja"));
  EXPECT_EQ(nav->contentsWord(), QStringLiteral("目次"));
  localeNotifier().setValue(std::nullopt);
  EXPECT_EQ(folio->text(), QStringLiteral("— 贰 —"));
}

}  // namespace
}  // namespace tarnwick::app
