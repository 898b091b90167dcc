// The scenes of the kit itself: the palette's tokens, text, icons and the
// themed stock controls.

#include <QFrame>
#include <QGridLayout>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/icons.h"
#include "app/ui/text_label.h"
#include "app/ui/theme.h"
#include "testing/ui_gallery/gallery.h"

namespace tarnwick::gallery {
namespace {

using app::TextLabel;
using app::TextStyle;

// A colour chip with its name and value below.
class Swatch : public QWidget {
 public:
  // Keeps a pointer to the palette's member and not the colour itself, so that each paint reads
  // the palette in force at that time.
  Swatch(QString name, QRgb app::AppPalette::*field) : name_(std::move(name)), field_(field) {
    setFixedHeight(46);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = QColor::fromRgba(app::kPalette().*field_);
    // The half pixel puts the middle of the one-pixel outline on the centre of a pixel row, so at
    // a ratio of 1 it fills one row sharply and does not smear over two.
    const QRectF chip(0.5, 0.5, 34, 34);
    p.setPen(QPen(app::kGlassStroke(), 1));
    p.setBrush(c);
    p.drawRoundedRect(chip, 4, 4);
    p.setPen(app::kInk());
    p.setFont(app::appFont(TextStyle{12, 700}));
    p.drawText(QRectF(42, 0, width() - 42, 18), Qt::AlignLeft | Qt::AlignVCenter,
               name_);
    p.setPen(QColor::fromRgba(app::kPalette().inkSoft));
    p.setFont(app::appFont(TextStyle{11}));
    // Written as eight hex digits with alpha first: opaque 255, 128, 0 reads FFFF8000. The zero
    // fill keeps the leading digits of a colour whose alpha is below 16.
    p.drawText(QRectF(42, 17, width() - 42, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("%1").arg(c.rgba(), 8, 16, QLatin1Char('0')).toUpper());
  }

 private:
  QString name_;
  QRgb app::AppPalette::*field_;
};

// The computed tokens: the gradient, a glass card with its shadow, a glow.
class ComputedTokens : public QWidget {
 public:
  // The boxes stand from 16 to 76, which leaves 16 pixels above and 20 below for the shadow and
  // the glow.
  ComputedTokens() { setFixedHeight(96); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Room on the right for the glow.
    const qreal w = (width() - 52) / 3.0;
    // The 52 pixels taken off are two gaps of 20 and 12 at the right edge. At a width of 652 each
    // box is 200 wide, and they start at 0, 220 and 440.
    QRectF a(0, 16, w, 60);
    p.setPen(Qt::NoPen);
    p.setBrush(app::kGradient(a));
    p.drawRoundedRect(a, 4, 4);
    // Glass card: the hairline and the soft shadow, then the fill.
    QRectF b(w + 20, 16, w, 60);
    const auto shadows = app::kGlassShadow();
    for (const auto& s : shadows) {
      // A positive spread widens the box on all four sides, a negative one shrinks it.
      const QRectF box = b.translated(s.offset).adjusted(-s.spread, -s.spread, s.spread, s.spread);
      // Imitates a blur with stacked boxes, each a pixel larger on every side and fainter than the
      // one before: full alpha, then a half, a third and so on. A blur of 12 gives seven boxes, i
      // from 0 to 6. The radius grows with i, so the corners stay concentric.
      for (int i = 0; i <= qRound(s.blur / 2); ++i) {
        QColor c = s.colour;
        c.setAlphaF(c.alphaF() / (1 + i));
        p.setBrush(c);
        p.drawRoundedRect(box.adjusted(-i, -i, i, i), 4 + i, 4 + i);
      }
    }
    // Painted after the shadow, which therefore shows through wherever the fill is translucent.
    p.setBrush(app::kGlassFill());
    p.setPen(QPen(app::kGlassStroke(), 1));
    p.drawRoundedRect(b, 4, 4);
    QRectF c(2 * w + 40, 16, w, 60);
    const auto glow = app::kGlow(app::kAccent());
    // Takes the card's hairline off again; with it every ring of the glow would get an outline.
    p.setPen(Qt::NoPen);
    // Goes from the outermost ring inwards while the alpha rises to full at i = 0. With a blur of
    // 20 the outer ring has 1 - 20/21, about 5 percent. The + 1 keeps that ring from vanishing and
    // the divisor above zero when the blur is 0.
    for (int i = qRound(glow.blur); i >= 0; --i) {
      QColor g = glow.colour;
      g.setAlphaF(g.alphaF() * (1 - i / (glow.blur + 1)));
      p.setBrush(g);
      const QRectF box = c.translated(glow.offset).adjusted(-i, -i, i, i);
      p.drawRoundedRect(box, 4 + i, 4 + i);
    }
    // Covers the middle, where the rings lie on top of each other and are strongest, so only the
    // part outside the box is seen as glow.
    p.setBrush(app::kGradient(c));
    p.drawRoundedRect(c, 4, 4);
    p.setPen(Qt::white);
    p.setFont(app::appFont(TextStyle{15, 700, 0.3}));
    p.drawText(c, Qt::AlignCenter, QStringLiteral("连接 Connect"));
  }
};

QWidget* paletteScene(QSize size) {
  auto* page = new Page;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(28, 24, 28, 24);
  column->setSpacing(14);
  // Reads the palette's id while the page is built, so the palette has to be set before the scene
  // is called.
  auto* title = new TextLabel(QStringLiteral("调色 Palette · ") + app::kPalette().id,
                              TextStyle{22, 800});
  column->addWidget(title);
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(6);
  // 56 is the two side margins, 190 the room for a swatch. A width of 1000 gives 944 / 190, so 4
  // columns and 7 rows for the 26 colours; a width of 400 would give 1 and is raised to 2.
  const int columns = qMax(2, (size.width() - 56) / 190);
  const std::pair<const char*, QRgb app::AppPalette::*> colours[] = {
      {"bgDeep", &app::AppPalette::bgDeep},
      {"bgSoft", &app::AppPalette::bgSoft},
      {"auroraCoral", &app::AppPalette::auroraCoral},
      {"auroraRust", &app::AppPalette::auroraRust},
      {"accentSoft", &app::AppPalette::accentSoft},
      {"glassFill", &app::AppPalette::glassFill},
      {"glassFillStrong", &app::AppPalette::glassFillStrong},
      {"glassStroke", &app::AppPalette::glassStroke},
      {"glassStrokeSoft", &app::AppPalette::glassStrokeSoft},
      {"dialogFill", &app::AppPalette::dialogFill},
      {"scrim", &app::AppPalette::scrim},
      {"ink", &app::AppPalette::ink},
      {"inkSoft", &app::AppPalette::inkSoft},
      {"inkFaint", &app::AppPalette::inkFaint},
      {"accent", &app::AppPalette::accent},
      {"good", &app::AppPalette::good},
      {"warn", &app::AppPalette::warn},
      {"danger", &app::AppPalette::danger},
      {"accentFill", &app::AppPalette::accentFill},
      {"shadow", &app::AppPalette::shadow},
      {"shadowDeep", &app::AppPalette::shadowDeep},
      {"rule", &app::AppPalette::rule},
      {"dangerFill", &app::AppPalette::dangerFill},
      {"goodFill", &app::AppPalette::goodFill},
      {"inkFill", &app::AppPalette::inkFill},
      {"systemBar", &app::AppPalette::systemBar},
  };
  int i = 0;
  for (const auto& [name, field] : colours) {
    // Fills row by row: with 4 columns the sixth colour, i = 5, goes to row 1, column 1.
    grid->addWidget(new Swatch(QString::fromLatin1(name), field), i / columns, i % columns);
    ++i;
  }
  column->addLayout(grid);
  column->addWidget(new ComputedTokens);
  // Takes up the height left over, so the rows above keep their spacing in a tall window.
  column->addStretch();
  return page;
}

QWidget* controlsScene(QSize size) {
  auto* page = new Page;
  auto* column = new QVBoxLayout(page);
  // Windows narrower than 760 get small side margins: 20 at a width of 600, 48 at 1200.
  const int side = size.width() < 760 ? 20 : 48;
  column->setContentsMargins(side, 28, side, 28);
  column->setSpacing(12);

  column->addWidget(new TextLabel(QStringLiteral("设置 Settings"), TextStyle{22, 800}));
  // The tags and the ampersand are there to be seen: a label that took its text for markup would
  // show bold words here.
  auto* sub = new TextLabel(
      QStringLiteral("Text from outside stays plain: <b>not bold</b> & one line, cut with an "
                     "ellipsis when the window is too narrow for the whole of it"),
      TextStyle{13, 400, 0, 1.4});
  sub->setColour([] { return QColor::fromRgba(app::kPalette().inkSoft); });
  column->addWidget(sub);
  auto* wrapped = new TextLabel(
      QStringLiteral("香港 01 · 日本 東京 · 한국 서울 · Москва · Deutschland — 两行以内，多出的部分"
                     "用省略号收尾，行高 1.45 倍，字号 13 像素。Two lines at most, then an "
                     "ellipsis on the last one."),
      TextStyle{13, 400, 0, 1.45});
  // The text has to stay longer than two lines at the widths in use, or the ellipsis it is meant
  // to show does not appear.
  wrapped->setMaxLines(2);
  column->addWidget(wrapped);
  auto* faint = new TextLabel(QStringLiteral("壹 贰 叁 · folio · 11.5 px inkFaint"),
                              TextStyle{11.5, 400, 0.5});
  faint->setColour([] { return app::kInkFaint(); });
  column->addWidget(faint);

  auto* rule = new QFrame;
  rule->setFrameShape(QFrame::HLine);
  column->addWidget(rule);

  auto* icons = new QHBoxLayout;
  icons->setSpacing(14);
  // The position decides the look in the loop below, so moving an icon changes its size and colour
  // as well.
  const app::Icon all[] = {app::Icon::house,   app::Icon::globe,        app::Icon::document,
                           app::Icon::membershipCard, app::Icon::receipt, app::Icon::gear,
                           app::Icon::help,    app::Icon::chevronRight, app::Icon::info,
                           app::Icon::checkCircle, app::Icon::error};
  int n = 0;
  for (const app::Icon icon : all) {
    // Declared as std::function since each lambda has a type of its own and could not be assigned
    // to another. The first icon gets the accent, the last three (n = 8 to 10) the soft ink and
    // the others the ink; every third one, from n = 0, is 23 in size and not 20.
    std::function<QColor()> colour = [] { return app::kInk(); };
    if (n == 0) colour = [] { return app::kAccent(); };
    if (n >= 8) colour = [] { return QColor::fromRgba(app::kPalette().inkSoft); };
    icons->addWidget(new app::IconView(icon, n % 3 == 0 ? 23 : 20, colour));
    ++n;
  }
  icons->addStretch();
  column->addLayout(icons);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  buttons->addWidget(new QPushButton(QStringLiteral("连接 Connect")));
  auto* disabled = new QPushButton(QStringLiteral("Disabled"));
  disabled->setEnabled(false);
  buttons->addWidget(disabled);
  buttons->addStretch();
  column->addLayout(buttons);

  auto* email = new QLineEdit;
  email->setPlaceholderText(QStringLiteral("邮箱 Email"));
  column->addWidget(email);
  auto* filled = new QLineEdit(QStringLiteral("reader@example.org"));
  column->addWidget(filled);

  auto* progress = new QProgressBar;
  progress->setTextVisible(false);
  // The bar's range is 0 to 100 by default, so this fills two fifths of it.
  progress->setValue(40);
  column->addWidget(progress);

  // The tonal roles left to the brand colour: a snack bar's colours.
  auto* snack = new QWidget;
  // A plain QWidget does not fill its own background without this, and the Window colour set below
  // would not be seen.
  snack->setAutoFillBackground(true);
  // Edits a copy, which takes effect only through setPalette(). The background is thereby fixed
  // when the page is built, while the text's colour is given as a function.
  QPalette pal = snack->palette();
  const app::AppTheme& theme = app::currentTheme();
  pal.setColor(QPalette::Window, theme.tonal.inverseSurface);
  snack->setPalette(pal);
  auto* snackRow = new QHBoxLayout(snack);
  snackRow->setContentsMargins(16, 12, 16, 12);
  auto* snackText = new TextLabel(QStringLiteral("Snack bar · 已复制"), TextStyle{14});
  snackText->setColour([] { return app::currentTheme().tonal.onInverseSurface; });
  snackRow->addWidget(snackText);
  column->addWidget(snack);
  column->addStretch();
  return page;
}

}  // namespace

// The reference test finds these scenes by name and uses the name in the stored picture's file
// name, so renaming one means changing the test and storing its pictures anew.
void registerKitScenes() {
  addScene(Scene{QStringLiteral("kit_palette"), paletteScene});
  addScene(Scene{QStringLiteral("kit_controls"), controlsScene});
}

}  // namespace tarnwick::gallery
