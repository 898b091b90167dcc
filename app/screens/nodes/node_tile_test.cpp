/*
 * Tests a server row from its small parts up to the cache of rows: badge colours and sizes, dot
 * timing, region lookup, which controls show, layout, painted pixels and rebuild counts. Painting
 * is checked by comparing whole images, the cache by counting calls to the build function. The
 * palette and language are global, so tests that switch them put the former ones back before they
 * end.
 */
#include "app/screens/nodes/node_tile.h"

#include <QImage>
#include <gtest/gtest.h>

#include "app/l10n/app_loc.h"
#include "app/screens/nodes/delay_badge.h"
#include "app/screens/nodes/latency_dots.h"
#include "app/screens/nodes/region_badge.h"
#include "app/ui/appearance.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

TEST(DelayBadge, ColoursAndTextsByLatency) {
  const QColor inkSoft = QColor::fromRgba(kPalette().inkSoft);
  struct Case {
    std::optional<int> delay;
    bool pending;
    QColor colour;
  };
  // The pairs 199 and 200, 499 and 500 pin the edges between colours. A pending row is soft even
  // with a result of 86.
  const Case cases[] = {
      {std::nullopt, false, inkSoft}, {86, true, inkSoft},  {-1, false, kDanger()},
      {0, false, kGood()},            {199, false, kGood()}, {200, false, kWarn()},
      {499, false, kWarn()},          {500, false, kDanger()}, {4000, false, kDanger()},
  };
  for (const Case& c : cases) {
    // Only a label for cases without a result; -1 would read like the failed one.
    SCOPED_TRACE(c.delay.value_or(-999));
    EXPECT_EQ(DelayBadge::tintFor(c.delay, c.pending), c.colour);
  }
  EXPECT_EQ(DelayBadge::textFor(86), QStringLiteral("86ms"));
  EXPECT_EQ(DelayBadge::textFor(-1), L().homeTimeout());
  // No result and nothing coming: the badge takes no room at all.
  EXPECT_EQ(DelayBadge::sizeFor(std::nullopt, false, false), QSizeF(0, 0));
  // The badge's last flag reaches the dots inverted: false here asks for sizeFor(true).
  EXPECT_EQ(DelayBadge::sizeFor(std::nullopt, true, false), LatencyDots::sizeFor(true));
  EXPECT_EQ(DelayBadge::sizeFor(std::nullopt, true, true), LatencyDots::sizeFor(false));
}

TEST(LatencyDots, EachDotRisesInTurn) {
  EXPECT_DOUBLE_EQ(LatencyDots::riseOf(0, 0.0), 0.0);
  EXPECT_NEAR(LatencyDots::riseOf(0, 0.21), 1.0, 1e-9);  // half-way through its rise
  // Each dot runs 0.16 behind the one before it, so dot 1 peaks at 0.21 + 0.16 and dot 2 at 0.21 +
  // 0.32.
  EXPECT_NEAR(LatencyDots::riseOf(1, 0.37), 1.0, 1e-9);  // 0.16 later
  EXPECT_NEAR(LatencyDots::riseOf(2, 0.53), 1.0, 1e-9);
  EXPECT_DOUBLE_EQ(LatencyDots::riseOf(0, 0.5), 0.0);    // resting after 0.42
  // 0.05 - 0.32 is -0.27, which wraps round to 0.73 in a cycle of length 1.
  EXPECT_NEAR(LatencyDots::riseOf(2, 0.05), 0.0, 1e-9);  // t = 0.73: resting
}

TEST(RegionBadge, FlagPictureOrServerIcon) {
  // No code at all means that the name decides; an empty code, as in the next check, is itself an
  // answer and the name is not asked.
  EXPECT_EQ(RegionBadge::codeFor(QStringLiteral("Tokyo 01"), std::nullopt), QStringLiteral("JP"));
  EXPECT_EQ(RegionBadge::codeFor(QStringLiteral("Tokyo 01"), QString()), QString());
  EXPECT_FALSE(RegionBadge::flagFor(QStringLiteral("JP")).isNull());
  EXPECT_FALSE(RegionBadge::flagFor(QStringLiteral("jp")).isNull());
  EXPECT_TRUE(RegionBadge::flagFor(QString()).isNull());
  EXPECT_TRUE(RegionBadge::flagFor(QStringLiteral("XQ")).isNull());  // no such picture
  RegionBadge unknown(QStringLiteral("Relay 7"), std::nullopt, [] { return kGlassFill(); }, 5,
                      [] { return kInk(); });
  EXPECT_FALSE(unknown.showsFlag());
}

TEST(NodeTile, ShownNameDropsTheLeadingFlagUnlessNothingIsLeft) {
  NodeTile tile;
  // The two escapes are the regional indicators J and P, which together form one flag.
  tile.name = QStringLiteral("\U0001F1EF\U0001F1F5 Tokyo 01");
  EXPECT_EQ(tile.shownName(), QStringLiteral("Tokyo 01"));
  tile.name = QStringLiteral("\U0001F1EF\U0001F1F5");
  EXPECT_EQ(tile.shownName(), tile.name);
}

TEST(NodeTilePainter, TheCheckControlShowsOnlyWhenRevealed) {
  NodeTile untested;
  untested.hasRetest = true;
  untested.selected = true;
  NodeTile tested = untested;
  tested.delay = 120;
  NodeTile retesting = untested;
  retesting.retesting = true;
  const NodeTileState rest;
  // These states are filled by position: hovered, row focus, control focus. Reordering the fields
  // of NodeTileState would change what the cases mean without an error.
  const NodeTileState hovered{true};
  const NodeTileState focused{false, true};
  const NodeTileState onControl{false, false, true};
  struct Case {
    const char* name;
    NodeTile tile;
    NodeTileState state;
    bool shown, tappable, check;
  };
  // Pill and check mark trade places only on the untested row. A tested row keeps both, and a row
  // being retested shows its control but takes no tap.
  const Case cases[] = {
      {"untested at rest", untested, rest, false, false, true},
      {"untested hovered", untested, hovered, true, true, false},
      {"untested row focused", untested, focused, true, true, false},
      {"untested control focused", untested, onControl, true, true, false},
      {"tested at rest", tested, rest, true, true, true},
      {"tested hovered keeps the check", tested, hovered, true, true, true},
      {"retesting at rest", retesting, rest, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NodeTilePainter::retestShown(c.tile, c.state), c.shown);
    EXPECT_EQ(NodeTilePainter::retestTappable(c.tile, c.state), c.tappable);
    EXPECT_EQ(NodeTilePainter::checkShown(c.tile, c.state), c.check);
  }
  // Hidden or not, the control keeps its place, at least 44 x 44.
  const NodeTileLayout l = NodeTilePainter::layout(untested, QRectF(0, 0, 400, 60));
  EXPECT_GE(l.latency.width(), 44);
  EXPECT_GE(l.latency.height(), 44);
  // The check spans 370 to 390 in this frame, so the latency area ends at 362 and the name 8
  // before that area begins.
  EXPECT_LT(l.latency.right(), l.check.left());
  EXPECT_LT(l.name.right(), l.latency.left());
  // Without a retest control an untested row gives its name the room.
  NodeTile plain;
  const NodeTileLayout p = NodeTilePainter::layout(plain, QRectF(0, 0, 400, 60));
  // With neither check mark nor latency area, the name reaches 390, the frame's right edge less
  // the padding.
  EXPECT_EQ(p.latency.width(), 0);
  EXPECT_GT(p.name.width(), l.name.width());
}

// On a solid list a row's frame is copied from a picture laid on that
// colour: the row must look exactly as when painted over it, settled,
// selected or disabled (which is drawn see-through), at either ratio.
TEST(NodeTilePainter, ARowOnItsGroundLooksAsOneOverIt) {
  // The colour is opaque, so the plain and selected rows take the replacing copy. The disabled row
  // is blended in both runs because its opacity is below 1.
  const QColor ground(246, 240, 232);
  NodeTile plain;
  plain.name = QStringLiteral("Tokyo 7");
  plain.regionCode = QStringLiteral("JP");
  plain.delay = 86;
  NodeTile selected = plain;
  selected.selected = true;
  NodeTile disabled = plain;
  disabled.enabled = false;
  for (const qreal ratio : {1.0, 2.0}) {
    for (const NodeTile& tile : {plain, selected, disabled}) {
      SCOPED_TRACE(QStringLiteral("ratio %1, selected %2, enabled %3")
                       .arg(ratio)
                       .arg(tile.selected)
                       .arg(tile.enabled)
                       .toStdString());
      const auto row = [&](const QColor& onGround) {
        // The image is larger than the row on each side, so a stray pixel outside the frame would
        // also fail the comparison.
        QImage image(QSize(420, 76) * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(ground);
        QPainter p(&image);
        NodeTileState state;
        state.ground = onGround;
        NodeTilePainter::paint(p, QRectF(8, 8, 400, NodeTilePainter::kHeight), tile, state);
        p.end();
        return image;
      };
      // An invalid colour turns the replacing copy off. Both images were filled with the same
      // ground beforehand, so they must agree in every pixel.
      EXPECT_EQ(row(ground), row(QColor()));
    }
  }
}

TEST(NodeTileMemo, RebuildsOnlyRowsWhoseKeyChanged) {
  NodeTileMemo memo;
  int built = 0;
  const auto tileOf = [](int i, std::optional<int> delay) {
    NodeTile t;
    t.name = QStringLiteral("Server %1").arg(i);
    t.delay = delay;
    return t;
  };
  // Asks for three rows, as a list rebuild does. Only `changedIndex` gets `delay`; -1 matches no
  // row, so all three stay without a result.
  const auto pass = [&](const void* owner, int changedIndex, std::optional<int> delay) {
    for (int i = 0; i < 3; ++i) {
      const NodeTile t = tileOf(i, i == changedIndex ? delay : std::nullopt);
      memo.row(
          i,
          [&] {
            ++built;
            return t;
          },
          NodeTileMemo::keyOf(t), owner);
    }
  };
  // The values are never read; the two variables only give the memo two different owner addresses.
  int listA = 0, listB = 0;
  pass(&listA, -1, std::nullopt);
  EXPECT_EQ(built, 3);
  pass(&listA, -1, std::nullopt);
  EXPECT_EQ(built, 3);  // nothing changed: all reused
  pass(&listA, 1, 86);
  EXPECT_EQ(built, 4);  // only row 1
  EXPECT_EQ(memo.at(1).delay, 86);
  pass(&listB, 1, 86);
  EXPECT_EQ(built, 7);  // another list: every row again
  const AppPalette previous = paletteNotifier().value();
  // Takes whichever of the two palettes is not active, so the switch is a real change whatever ran
  // before.
  paletteNotifier().set(previous == nightPalette() ? kraftPalette() : nightPalette());
  pass(&listB, 1, 86);
  EXPECT_EQ(built, 10);  // another palette: every row again
  pass(&listB, 1, 86);
  EXPECT_EQ(built, 10);
  paletteNotifier().set(previous);
  // truncate() does not look at the palette, so row 0 stays cached although the palette has just
  // been put back.
  memo.truncate(1);
  EXPECT_EQ(memo.cachedCount(), 1);
}

TEST(NodeTileMemo, KeyFollowsPaletteAndLanguage) {
  NodeTile t;
  t.name = QStringLiteral("Osaka");
  const NodeTileKey before = NodeTileMemo::keyOf(t);
  const AppPalette previous = paletteNotifier().value();
  paletteNotifier().set(previous == nightPalette() ? kraftPalette() : nightPalette());
  EXPECT_NE(NodeTileMemo::keyOf(t), before);
  paletteNotifier().set(previous);
  const AppLocEn en;
  const AppLoc* old = &L();
  // `en` lives on this stack, so the former catalogue must be set again before the test returns.
  // The key keeps its own copy of the locale name and can be checked afterwards.
  setL(&en);
  const NodeTileKey english = NodeTileMemo::keyOf(t);
  setL(old);
  EXPECT_EQ(english.locale, QStringLiteral("en"));
}

}  // namespace
}  // namespace tarnwick::app
