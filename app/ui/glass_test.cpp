#include "app/ui/glass.h"

#include <functional>
#include <QApplication>
#include <QLabel>
#include <QPaintEngine>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "app/testing/event_counter.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/page_header.h"
#include "app/ui/shadow_painter.h"
#include "app/ui/theme.h"

namespace tarnwick::app {
namespace {

QWidget* block(int w, int h) {
  auto* b = new QWidget;
  b->setFixedSize(w, h);
  return b;
}

TEST(GlassDialogAction, ColourAndWeightFollowTheFlags) {
  struct Case {
    bool primary, destructive;
    QColor colour;
    int weight;
  };
  const QColor soft = QColor::fromRgba(kPalette().inkSoft);
  for (const Case& c : {Case{false, false, soft, 600}, Case{true, false, kAccent(), 800},
                        Case{false, true, kDanger(), 800}, Case{true, true, kDanger(), 800}}) {
    SCOPED_TRACE(::testing::Message() << c.primary << c.destructive);
    int pressed = 0;
    GlassDialogAction action(QStringLiteral("OK"), [&] { ++pressed; }, c.primary, c.destructive);
    EXPECT_EQ(action.labelColour(), c.colour);
    EXPECT_EQ(action.labelWeight(), c.weight);
    action.click();
    EXPECT_EQ(pressed, 1);
  }
  GlassDialogAction disabled(QStringLiteral("OK"), {}, true);
  EXPECT_FALSE(disabled.isEnabled());
  EXPECT_EQ(disabled.labelColour(),
            currentTheme().palette.color(QPalette::Disabled, QPalette::ButtonText));
  disabled.click();  // nothing to run
}

TEST(GlassDialog, BareDialogHasTwentyPixelsAroundItsBodyAndNoActionRow) {
  GlassDialog dialog({}, block(300, 50), {});
  EXPECT_EQ(dialog.actionRow(), nullptr);
  EXPECT_EQ(dialog.heightForWidth(420), 20 + 50 + 20);
  dialog.resize(420, dialog.heightForWidth(420));
  dialog.show();
  QApplication::processEvents();
  EXPECT_EQ(dialog.body()->geometry().top(), 20);
  EXPECT_EQ(dialog.height() - dialog.body()->geometry().bottom() - 1, 20);
}

TEST(GlassDialog, ActionsWrapAndAlignToTheEnd) {
  QList<QWidget*> actions;
  for (int i = 0; i < 3; ++i) {
    actions << new GlassDialogAction(QStringLiteral("A fairly long action %1").arg(i), [] {});
  }
  GlassDialog dialog(QStringLiteral("Title"), block(100, 20), actions);
  const int oneLine = actions[0]->sizeHint().height();
  dialog.resize(260, dialog.heightForWidth(260));
  dialog.show();
  QApplication::processEvents();
  // One button per line, 4 px apart, each at the right end less 10 px.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(actions[i]->geometry().right(), 260 - 10 - 1);
    if (i > 0) {
      EXPECT_EQ(actions[i]->geometry().top(), actions[i - 1]->geometry().bottom() + 1 + 4);
    }
  }
  EXPECT_EQ(dialog.actionRow()->height(), 3 * oneLine + 2 * 4 + 8);
}

TEST(GlassDialog, ReplacedActionsAndAShortBodyGetTheirOwnHeights) {
  // Inside a page, as a route holds it (a window would add its own limits).
  QWidget host;
  host.resize(600, 600);
  auto* dialog = new GlassDialog(QStringLiteral("Title"), block(100, 20), {}, &host);
  host.show();
  const auto place = [dialog] {
    dialog->setGeometry(0, 0, 420, dialog->heightForWidth(420));
    QApplication::processEvents();
  };
  auto* first = new GlassDialogAction(QStringLiteral("One"), [] {});
  dialog->setActions({first, new GlassDialogAction(QStringLiteral("Two"), [] {})});
  place();
  // A body shorter than a scroll view's own minimum keeps its height, and
  // the row below it its own.
  EXPECT_EQ(dialog->body()->height(), 20);
  EXPECT_EQ(dialog->actionRow()->height(), first->sizeHint().height() + 8);
  EXPECT_EQ(dialog->actionRow()->geometry().bottom() + 1, dialog->height());

  dialog->setActions({});
  place();
  EXPECT_EQ(dialog->actionRow(), nullptr);
  EXPECT_EQ(dialog->body()->height(), 20);
  EXPECT_EQ(dialog->height() - dialog->body()->geometry().bottom() - 1, 20);
}

TEST(GlassPanel, FillChoices) {
  GlassPanel plain(block(10, 10));
  EXPECT_EQ(plain.fillColour(), kGlassFill());
  EXPECT_EQ(plain.strokeColour(), kGlassStroke());

  // A gradient is painted instead of the fill colour.
  GlassStyle style;
  style.fill = [] { return QColor(Qt::blue); };
  style.gradient = [](const QRectF& r) {
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, Qt::red);
    g.setColorAt(1, Qt::red);
    return QGradient(g);
  };
  QWidget host;
  auto* withGradient = new GlassPanel(block(80, 40), style, &host);
  withGradient->setGeometry(20, 20, 80, 40);
  host.resize(120, 80);
  host.show();
  QApplication::processEvents();
  QImage image(120, 80, QImage::Format_ARGB32);
  image.fill(Qt::white);
  host.render(&image);
  EXPECT_EQ(image.pixelColor(60, 40), QColor(Qt::red));
}

TEST(GlassPanel, TappableRunsItsActionAnywhereIncludingTheInsets) {
  int taps = 0;
  GlassTappable card(block(40, 20), [&] { ++taps; }, QMargins(12, 12, 12, 12));
  card.resize(card.sizeHint());
  card.show();
  QApplication::processEvents();
  QTest::mouseClick(card.inkWell(), Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_EQ(taps, 1);
  // A card without an action is a plain panel.
  QWidget* still = brandCard(block(10, 10));
  EXPECT_EQ(qobject_cast<GlassTappable*>(still), nullptr);
  delete still;
}

// Pages hand a card a new action on every sync: the cursor and the focus
// follow whether there is one, and are not set again while that stays.
TEST(GlassPanel, ANewActionLeavesTheCursorAloneUntilTappingComesOrGoes) {
  GlassTappable card(block(40, 20), [] {}, QMargins(12, 12, 12, 12));
  InkWell* well = card.inkWell();
  EventCounter changes(QEvent::CursorChange, {well});
  const struct {
    bool tappable;
    int changes;
  } steps[] = {{true, 0}, {true, 0}, {false, 1}, {false, 1}, {true, 2}};
  for (const auto& step : steps) {
    well->setOnTap(step.tappable ? std::function<void()>([] {}) : std::function<void()>());
    EXPECT_EQ(changes.count(), step.changes);
    EXPECT_EQ(well->cursor().shape(), step.tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    EXPECT_EQ(well->focusPolicy(), step.tappable ? Qt::TabFocus : Qt::NoFocus);
  }
}

TEST(ContentWidth, NarrowAreaGivesTheChildTheWholeWidth) {
  for (const auto& [area, width, left] : {std::tuple{300, 300, 0}, std::tuple{1000, 440, 280}}) {
    auto* child = new QWidget;
    child->setMinimumHeight(10);
    ContentWidth wrap(child, 440);
    wrap.resize(area, 50);
    wrap.show();
    QApplication::processEvents();
    EXPECT_EQ(child->width(), width);
    EXPECT_EQ(child->x(), left);
  }
}

TEST(CenteredScroll, ShortChildStaysAtTheTopTallChildScrollsWithItsInsets) {
  const QMargins insets(16, 24, 16, 30);
  {
    auto* child = block(200, 100);
    CenteredScroll scroll(child, insets);
    scroll.resize(400, 500);
    scroll.show();
    QApplication::processEvents();
    EXPECT_EQ(child->y(), 24);
    EXPECT_EQ(child->x(), (400 - 200) / 2);
    EXPECT_EQ(scroll.verticalScrollBar()->maximum(), 0);
  }
  {
    auto* child = block(200, 900);
    CenteredScroll scroll(child, insets);
    scroll.resize(400, 500);
    scroll.show();
    QApplication::processEvents();
    EXPECT_EQ(scroll.widget()->height(), 24 + 900 + 30);
    EXPECT_EQ(scroll.verticalScrollBar()->maximum(), 24 + 900 + 30 - 500);
  }
}

TEST(CenteredScroll, ShowsWhatLiesBehindItAroundItsChild) {
  // In a sheet or a dialog the surface behind the list shows through.
  // The surface paints itself; the window colour of the palette is another.
  class Surface : public QWidget {
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0x12, 0x9a, 0x44)); }
  } surface;
  QPalette pal = surface.palette();
  pal.setColor(QPalette::Window, QColor(0xd0, 0x20, 0x20));
  surface.setPalette(pal);
  auto* scroll = new CenteredScroll(block(100, 50), QMargins(10, 10, 10, 10), &surface);
  scroll->resize(300, 200);
  surface.resize(300, 200);
  const QImage shot = surface.grab().toImage();
  EXPECT_EQ(shot.pixelColor(5, 190), QColor(0x12, 0x9a, 0x44));
  EXPECT_EQ(shot.pixelColor(295, 100), QColor(0x12, 0x9a, 0x44));
}

TEST(Decorations, GlassAndAccent) {
  const BoxDecoration glass = glassDeco(6);
  EXPECT_EQ(glass.fill, kGlassFill());
  EXPECT_EQ(glass.border, kGlassStroke());
  EXPECT_EQ(glass.borderWidth, 1);
  EXPECT_EQ(glass.shadows, kGlassShadow());
  const BoxDecoration accent = accentDeco();
  EXPECT_EQ(accent.radius, 6);
  EXPECT_TRUE(accent.gradient);
  EXPECT_FALSE(accent.border.isValid());
  EXPECT_EQ(accent.shadows, QList<BoxShadow>{kGlow(kAuroraCoral(), 0.35)});
  EXPECT_EQ(accentDeco(5).radius, 5);
}

// The nine-slice drawing of a large shadow matches the shadow blurred at
// its full size.
TEST(ShadowPainter, SlicedShadowMatchesTheWholeMask) {
  for (const qreal ratio : {1.0, 2.0}) {
    SCOPED_TRACE(ratio);
    const BoxShadow s{QColor(40, 20, 10, 200), QPointF(0, 12), 26, -4};
    const QRectF box(60, 60, 240, 150);
    QImage sliced(QSize(360, 300) * ratio, QImage::Format_ARGB32_Premultiplied);
    sliced.setDevicePixelRatio(ratio);
    sliced.fill(Qt::transparent);
    {
      QPainter p(&sliced);
      paintBoxShadows(p, box, 6, {s});
    }
    const QRectF shape = box.translated(s.offset).adjusted(4, 4, -4, -4);
    const QImage whole = shadowMask(shape.size(), 2, s.blur, s.colour, ratio);
    const QMarginsF e = shadowExtent({BoxShadow{s.colour, {}, s.blur, 0}});
    QImage expected(sliced.size(), sliced.format());
    expected.setDevicePixelRatio(ratio);
    expected.fill(Qt::transparent);
    {
      QPainter p(&expected);
      p.drawImage(shape.topLeft() - QPointF(e.left(), e.top()), whole);
    }
    int worst = 0;
    for (int y = 0; y < sliced.height(); ++y) {
      for (int x = 0; x < sliced.width(); ++x) {
        worst = qMax(worst, qAbs(qAlpha(sliced.pixel(x, y)) - qAlpha(expected.pixel(x, y))));
      }
    }
    EXPECT_LE(worst, 4);
  }
}

// A repaint of part of a window draws the shadows there as a whole repaint
// does, with a painter moved to the widget and at any pixel ratio: parts
// of a shadow outside the repainted region are left out, never parts in it.
TEST(ShadowPainter, APartlyRepaintedShadowMatchesTheWholeOneThere) {
  const QList<BoxShadow> shadows{BoxShadow{QColor(40, 20, 10, 200), QPointF(0, 12), 26, -4},
                                 BoxShadow{QColor(0, 0, 0, 60), QPointF(0, 1), 0, 1}};
  const QRectF box(60, 60, 240, 150);
  const QPoint moved(7, 5);
  // Device pixels: inside the box, across its edge, across a corner, and
  // two apart.
  const QList<QRegion> parts{QRegion(150, 120, 40, 20), QRegion(40, 100, 60, 30),
                             QRegion(280, 200, 50, 50),
                             QRegion(10, 10, 30, 30) + QRegion(200, 230, 80, 40)};
  for (const qreal ratio : {1.0, 2.0, 1.5}) {
    for (const QRegion& logical : parts) {
      SCOPED_TRACE(::testing::Message() << ratio << " " << logical.boundingRect().x());
      const auto paint = [&](const QRegion* only) {
        QImage image(QSize(360, 320) * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::white);
        if (only != nullptr) {
          image.paintEngine()->setSystemClip(QTransform::fromScale(ratio, ratio).map(*only));
        }
        QPainter p(&image);
        p.translate(moved);
        paintBoxShadows(p, box, 6, shadows);
        return image;
      };
      const QImage whole = paint(nullptr);
      const QImage part = paint(&logical);
      const QRegion device = QTransform::fromScale(ratio, ratio).map(logical);
      int differ = 0;
      for (const QRect& r : device) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
          for (int x = r.left(); x <= r.right(); ++x) differ += whole.pixel(x, y) != part.pixel(x, y);
        }
      }
      EXPECT_EQ(differ, 0);
    }
  }
}

// A glass panel's box hides what of its shadow lies under it, so a repaint
// within the box paints no shadow; one across its edge paints it. Either
// way the window shows what it showed before, to the pixel.
TEST(ShadowPainter, ARepaintWithinOrAcrossAPanelLeavesItAsItWas) {
  // The see-through glass and an opaque fill: a repaint within the flat
  // middle fills only there, whatever the fill.
  for (const std::function<QColor()>& fill :
       {std::function<QColor()>(), std::function<QColor()>([] { return QColor(250, 244, 230); })}) {
    SCOPED_TRACE(static_cast<bool>(fill));
    QWidget window;
    window.resize(300, 200);
    window.setAutoFillBackground(true);
    auto* panel = new GlassPanel(new QLabel(QStringLiteral("inside")),
                                 GlassStyle{QMargins(12, 12, 12, 12), 6, fill, {}, {}}, &window);
    panel->setGeometry(40, 30, 200, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    const QImage before = window.screen()->grabWindow(window.winId()).toImage();
    // Within the box, across its top edge, across a corner, within the box
    // but in its rounded corner, across the bottom edge where the drop
    // shadow is deepest, and within the box just clear of its corners and
    // of its border.
    for (const QRect& part : {QRect(80, 60, 60, 30), QRect(90, 20, 40, 20), QRect(30, 20, 20, 20),
                              QRect(40, 30, 4, 4), QRect(100, 140, 60, 30), QRect(42, 38, 196, 104),
                              QRect(48, 32, 184, 116)}) {
      SCOPED_TRACE(part.y());
      window.update(part);
      QApplication::processEvents();
      EXPECT_EQ(window.screen()->grabWindow(window.winId()).toImage(), before);
    }
  }
}

TEST(ShadowPainter, OneMaskServesEverySizeOfLargeBox) {
  clearShadowCache();
  QImage image(600, 600, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  for (int w = 300; w < 500; w += 40) paintBoxShadows(p, QRectF(50, 50, w, w / 2), 6, kGlassShadow());
  // One blurred mask; the hairline has no blur and needs none.
  EXPECT_EQ(shadowCacheSize(), 1);
}

// The window's own repaint draws glass panels and the header's rule straight
// onto the window; an image of the window is made from pictures of them.
// Both show the same things in the same places (glyph edges may be smoothed
// a little differently), also after a change inside a panel repaints only
// that part.
TEST(ShadowPainter, TheWindowShowsWhatAnImageOfItShows) {
  QWidget window;
  window.resize(360, 220);
  window.setAutoFillBackground(true);
  auto* label = new QLabel(QStringLiteral("inside"));
  auto* panel = new GlassPanel(label, GlassStyle{QMargins(12, 12, 12, 12), 6, {}, {}, {}}, &window);
  panel->setGeometry(40, 30, 200, 80);
  // A panel inside a panel, and a header holding a pill: effects within
  // effects.
  auto* inner = new GlassPanel(new QLabel(QStringLiteral("deeper")),
                               GlassStyle{QMargins(6, 6, 6, 6), 6, {}, {}, {}});
  auto* outer = new GlassPanel(inner, GlassStyle{QMargins(10, 10, 10, 10), 6, {}, {}, {}}, &window);
  outer->setGeometry(250, 20, 100, 90);
  auto* header = new PageHeader(QStringLiteral("Title"), QStringLiteral("Sub"), nullptr,
                                new HeaderPill(QStringLiteral("OK"), true), &window);
  header->setGeometry(20, 130, 300, 50);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Pixels whose channels differ by more than smoothing does.
  const auto farApart = [&] {
    QApplication::processEvents();
    const QImage shown = window.screen()->grabWindow(window.winId()).toImage();
    const QImage image = window.grab().toImage();
    EXPECT_EQ(shown.size(), image.size());
    int count = 0;
    for (int y = 0; y < qMin(shown.height(), image.height()); ++y) {
      for (int x = 0; x < qMin(shown.width(), image.width()); ++x) {
        const QRgb a = shown.pixel(x, y);
        const QRgb b = image.pixel(x, y);
        const int most = qMax(qMax(qAbs(qRed(a) - qRed(b)), qAbs(qGreen(a) - qGreen(b))),
                              qAbs(qBlue(a) - qBlue(b)));
        if (most > 64) ++count;
      }
    }
    return count;
  };
  EXPECT_EQ(farApart(), 0);
  label->setText(QStringLiteral("changed"));
  EXPECT_EQ(farApart(), 0);
  // A repaint after an image was made (nothing inside changed) still
  // draws every panel.
  window.update();
  EXPECT_EQ(farApart(), 0);
}

}  // namespace
}  // namespace tarnwick::app
