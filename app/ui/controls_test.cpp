/*
 * Checks the kit's controls and the page header on virtual time: a test advances the fixture's
 * clock by hand, so animation values can be compared at chosen moments. Widgets are either shown
 * and their events processed, for layout, clicks and motion, or rendered to an image whose pixels
 * are read. Where motion matters, one test body runs twice, setting reduced motion before it
 * builds its widgets.
 */
#include "app/ui/controls.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "app/testing/motion_fixture.h"
#include "app/ui/glass.h"
#include "app/ui/page_header.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

class ControlsTest : public MotionFixture {
 protected:
  static void show(QWidget& w, QSize size) {
    w.resize(size);
    w.show();
    // Delivers the pending show and layout events, so sizes are settled when a test reads them.
    QApplication::processEvents();
  }

  // `w` and its children (effects included) over white, at `ratio`.
  static QImage render(QWidget& w, qreal ratio) {
    QImage image(w.size() * ratio, QImage::Format_ARGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    // DrawChildren without DrawWindowBackground leaves the white fill as the page, so another
    // colour in the image comes from a widget's own painting.
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
  }
};

// Three segments; longLabel replaces only the middle one's label, whose value is the one the tests
// select first.
QList<SegmentedBar::Item> modes(const QString& longLabel = QStringLiteral("Rules")) {
  return {{Icon::globe, QStringLiteral("Global"), QStringLiteral("global")},
          {Icon::document, longLabel, QStringLiteral("rule")},
          {Icon::house, QStringLiteral("Direct"), QStringLiteral("direct")}};
}

TEST_F(ControlsTest, SegmentTapReportsItsValueAlsoWhenSelected) {
  QStringList reported;
  SegmentedBar bar(modes(), QStringLiteral("rule"), [&](const QString& v) { reported << v; });
  show(bar, {360, 60});
  for (QWidget* segment : bar.segments()) {
    // The click goes to the InkWell inside the segment, as that is what holds the tap callback.
    QTest::mouseClick(segment->findChild<InkWell*>(), Qt::LeftButton, {}, QPoint(5, 5));
  }
  EXPECT_EQ(reported, (QStringList{"global", "rule", "direct"}));
  // The owner moves the selection.
  EXPECT_EQ(bar.selected(), QStringLiteral("rule"));
  // Equal widths.
  EXPECT_EQ(bar.segments()[0]->width(), bar.segments()[2]->width());
}

TEST_F(ControlsTest, SegmentLabelsHonourMaxLines) {
  const QString wordy = QStringLiteral("Route by rules with exceptions for local names and more words");
  {
    SegmentedBar bar(modes(wordy), QStringLiteral("rule"), {}, 1);
    show(bar, {360, 60});
    const auto lines = bar.segments()[1]->findChild<TextLabel*>()->shownLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QChar(0x2026)));
  }
  {
    SegmentedBar bar(modes(wordy), QStringLiteral("rule"), {}, 4);
    // heightForWidth gives -1 for a widget whose layout has none; the height is then 200 px.
    show(bar, {360, bar.heightForWidth(360) > 0 ? bar.heightForWidth(360) : 200});
    const auto lines = bar.segments()[1]->findChild<TextLabel*>()->shownLines();
    EXPECT_GT(lines.size(), 1);
    EXPECT_LE(lines.size(), 4);
    // Every segment as tall as the tallest.
    EXPECT_EQ(bar.segments()[0]->height(), bar.segments()[1]->height());
    EXPECT_EQ(bar.segments()[2]->height(), bar.segments()[1]->height());
  }
}

TEST_F(ControlsTest, SelectionAndSwitchAnimateOrJumpWhenReduced) {
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced);
    setReduced(reduced);
    SegmentedBar bar(modes(), QStringLiteral("rule"), {});
    show(bar, {360, 60});
    Switch toggle;
    show(toggle, toggle.sizeHint());
    bar.setSelected(QStringLiteral("global"));
    toggle.setChecked(true);
    if (reduced) {
      // Read with no clock step in between: under reduced motion the values must be at their ends
      // once the setters return.
      EXPECT_EQ(bar.selectionOf(0), 1.0);
      EXPECT_EQ(bar.selectionOf(1), 0.0);
      EXPECT_EQ(toggle.position(), 1.0);
      continue;
    }
    EXPECT_EQ(bar.selectionOf(0), 0.0);
    EXPECT_EQ(toggle.position(), 0.0);
    clock.advance(80ms);  // linear over 160 ms: halfway
    // The tolerance of 0.11 is 17.6 ms of the 160 ms fade, room for a value that moves in frames.
    EXPECT_NEAR(bar.selectionOf(0), 0.5, 0.11);
    EXPECT_NEAR(bar.selectionOf(1), 0.5, 0.11);
    // The slide is eased, so 80 of its 150 ms give no simple expected value; only the open range
    // is checked.
    EXPECT_GT(toggle.position(), 0.0);
    EXPECT_LT(toggle.position(), 1.0);
    // That makes 180 ms in all, past both the 150 ms slide and the 160 ms fade.
    clock.advance(100ms);
    EXPECT_EQ(bar.selectionOf(0), 1.0);
    EXPECT_EQ(bar.selectionOf(1), 0.0);
    EXPECT_EQ(toggle.position(), 1.0);
  }
}

TEST_F(ControlsTest, SpinnerTurnsOnVirtualTimeAlsoUnderReducedMotion) {
  for (const bool reduced : {false, true}) {
    setReduced(reduced);
    Spinner spinner;
    show(spinner, spinner.size());
    EXPECT_TRUE(spinner.isTurning()) << reduced;
    clock.advance(Spinner::kTurn / 4);
    // A quarter of 1400 ms is 350 ms, hence 90 degrees; the 5 degrees of slack are about 19 ms,
    // since the angle changes only on frames.
    EXPECT_NEAR(spinner.angle(), 90, 5) << reduced;
    spinner.hide();
    EXPECT_FALSE(spinner.isTurning());
    // Asks the clock as well as the spinner, which catches a timer that runs on without its
    // handle.
    EXPECT_EQ(clock.activeTimers(), 0);
  }
}

TEST_F(ControlsTest, HeaderTitlesTakeTheRowAndEndInAnEllipsis) {
  PageHeader header(QStringLiteral("A very long page title that cannot fit in the row at all"),
                    QStringLiteral("subtitle"));
  show(header, {300, 70});
  EXPECT_EQ(header.titleLabel()->width(), 300);
  const auto lines = header.titleLabel()->shownLines();
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].endsWith(QChar(0x2026)));
}

TEST_F(ControlsTest, HeaderMiddleKeepsItsPlaceWithOrWithoutTrailing) {
  auto* middleA = new QWidget;
  PageHeader bare(QStringLiteral("Home"), QString(), middleA);
  show(bare, {1100, 70});
  auto* middleB = new QWidget;
  PageHeader full(QStringLiteral("Home"), QString(), middleB, new HeaderPill(QStringLiteral("VIP"), true));
  show(full, {1100, 70});
  // 3 : 5 : 3 of 1100 px, 20 px either side of the middle.
  EXPECT_EQ(middleA->mapTo(&bare, QPoint()).x(), 300 + 20);
  EXPECT_EQ(middleA->width(), 500 - 40);
  // Each geometry is relative to its own header, so equality shows that the trailing pill does not
  // push the middle.
  EXPECT_EQ(middleA->geometry(), middleB->geometry());
}

TEST_F(ControlsTest, PillAndMiniButton) {
  EXPECT_EQ(HeaderPill(QStringLiteral("OK"), true).colour(), kGood());
  EXPECT_EQ(HeaderPill(QStringLiteral("Expiring"), false).colour(), kWarn());

  int taps = 0;
  MiniGradientButton live(QStringLiteral("Renew"), [&] { ++taps; });
  // An empty callback makes the button inactive: it is painted at 0.6 opacity, and a click gives
  // neither a tap nor a ripple.
  MiniGradientButton dead(QStringLiteral("Renew"), {});
  show(live, live.sizeHint());
  show(dead, dead.sizeHint());
  EXPECT_EQ(live.paintOpacity(), 1.0);
  EXPECT_EQ(dead.paintOpacity(), 0.6);
  QTest::mouseClick(live.inkWell(), Qt::LeftButton, {}, QPoint(4, 4));
  QTest::mouseClick(dead.inkWell(), Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(dead.inkWell()->rippleStrength(), 0.0);
}

TEST_F(ControlsTest, HeaderRuleLiesOnWholeDevicePixels) {
  for (const qreal ratio : {1.0, 2.0}) {
    QWidget page;
    page.resize(300, 80);
    auto* header = new PageHeader(QStringLiteral("Home"), QStringLiteral("subtitle"), nullptr,
                                  nullptr, &page);
    // The header is 50 px high in an 80 px page, because its rule is painted below its own box.
    header->setGeometry(0, 0, 300, 50);
    const QImage image = render(page, ratio);
    // Below the header, down to the room a page leaves: only white and
    // full ink, never a blend of the two.
    int inkRows = 0;
    for (int y = qRound(50 * ratio); y < qRound((50 + PageHeader::kRuleRoom) * ratio); ++y) {
      const QRgb pixel = image.pixel(qRound(150 * ratio), y);
      if (pixel == kInk().rgba()) {
        ++inkRows;
      } else {
        EXPECT_EQ(pixel, QColor(Qt::white).rgba()) << "ratio " << ratio << " row " << y;
      }
    }
    // Two lines of 1.2 px: one device pixel each at ratio 1, two at 2.
    EXPECT_EQ(inkRows, 2 * qRound(1.2 * ratio)) << ratio;
  }
}

TEST_F(ControlsTest, PillTiltTakesNoRoomOfItsOwn) {
  const HeaderPill shortPill(QStringLiteral("OK"), true);
  const HeaderPill longPill(QStringLiteral("Expires in twenty-nine days"), true);
  // The upright box: one line of 13 px text, 4 px above and below, a 2 px
  // border; a wider pill tilts further but is no taller.
  EXPECT_EQ(shortPill.sizeHint().height(), longPill.sizeHint().height());
  EXPECT_EQ(longPill.sizeHint().height(),
            qCeil(QFontMetricsF(appFont(TextStyle{13, 700, 2})).height()) + 2 * (4 + 2));

  // The tilt is painted: the pill's right end rises above its box.
  QWidget page;
  page.resize(400, 100);
  auto* pill = new HeaderPill(QStringLiteral("Expires in twenty-nine days"), true, &page);
  // The box starts at row 40, so ink found in rows 30 to 39 was painted outside it.
  pill->setGeometry(QRect(QPoint(40, 40), pill->sizeHint()));
  const QImage image = render(page, 1);
  int above = 0;
  for (int y = 30; y < 40; ++y) {
    for (int x = 40; x < pill->geometry().right(); ++x) {
      if (QColor(image.pixel(x, y)) != QColor(Qt::white)) ++above;
    }
  }
  EXPECT_GT(above, 0);
}

}  // namespace
}  // namespace tarnwick::app
