/*
 * Holds the three colour palettes and answers every colour question from the one that is active.
 * The active palette lives in paletteNotifier(), which starts with kraft; kPalette() reads it, and
 * the colour, gradient and shadow functions go through kPalette() on each call. Results are plain
 * values, so a colour stored by a caller keeps the old palette after a switch and has to be asked
 * for again.
 */
#include "app/ui/tokens.h"

namespace tarnwick::app {

// Colours are written 0xAARRGGBB: the scrim's 0x4D is 77/255, about 30 % opaque. Designated
// initialisers must keep the order in which AppPalette declares its members, so a new colour goes
// in at the same position here and in the other two palettes.
const AppPalette& kraftPalette() {
  static const AppPalette p{
      .id = QStringLiteral("kraft"),
      .dark = false,
      .bgDeep = 0xFFE3D2A6,
      .bgSoft = 0xFFF6EBCB,
      .auroraCoral = 0xFFA8321F,
      .auroraCoralLight = 0xFFBF5640,
      .auroraBlush = 0xFFF0DCBD,
      .auroraRust = 0xFF7E2416,
      .accentSoft = 0xFFF0DCBD,
      .glassFill = 0xFFF6EBCB,
      .glassFillStrong = 0xFFEFE0BA,
      .glassStroke = 0xFFD6C399,
      .glassStrokeSoft = 0xFFE2D1A6,
      .dialogFill = 0xFFF6EBCB,
      .scrim = 0x4D2A241C,
      .ink = 0xFF2A241C,
      .inkSoft = 0xFF574A38,
      .inkFaint = 0xFF75664D,
      .accent = 0xFFA8321F,
      .good = 0xFF3D5A45,
      .warn = 0xFF8F5B14,
      .danger = 0xFF9E2B1E,
      .amber = 0xFF8F5B14,
      .accentFill = 0xFF2A241C,
      .gradientStart = 0xFF2A241C,
      .gradientEnd = 0xFF2A241C,
      .tintFill = 0xFFEFE0BA,
      .tintFillDeep = 0xFFE9D8AE,
      .shadow = 0x2446320F,
      .shadowSoft = 0x2946320F,
      .shadowDeep = 0x4D46320F,
      .rule = 0xFFC2AD7E,
      .dangerFill = 0xFF8E2A1A,
      .goodFill = 0xFF3D5A45,
      .inkFill = 0xFF2A241C,
      .systemBar = 0xFFF6EBCB,
      .paperShade = 0xFFE6D7AE,
  };
  return p;
}

// Shares ink, accent, status and fill colours with kraft; the papers are lighter and the shadows
// weaker, for example 0x1F (12 %) against 0x24 (14 %) for `shadow`.
const AppPalette& creamPalette() {
  static const AppPalette p{
      .id = QStringLiteral("cream"),
      .dark = false,
      .bgDeep = 0xFFEADFC3,
      .bgSoft = 0xFFFAF4E4,
      .auroraCoral = 0xFFA8321F,
      .auroraCoralLight = 0xFFBF5640,
      .auroraBlush = 0xFFF3E2D0,
      .auroraRust = 0xFF7E2416,
      .accentSoft = 0xFFF3E2D0,
      .glassFill = 0xFFFAF4E4,
      .glassFillStrong = 0xFFF5ECD6,
      .glassStroke = 0xFFDDCDA6,
      .glassStrokeSoft = 0xFFE8DCBC,
      .dialogFill = 0xFFFAF4E4,
      .scrim = 0x4D2A241C,
      .ink = 0xFF2A241C,
      .inkSoft = 0xFF574A38,
      .inkFaint = 0xFF75664D,
      .accent = 0xFFA8321F,
      .good = 0xFF3D5A45,
      .warn = 0xFF8F5B14,
      .danger = 0xFF9E2B1E,
      .amber = 0xFF8F5B14,
      .accentFill = 0xFF2A241C,
      .gradientStart = 0xFF2A241C,
      .gradientEnd = 0xFF2A241C,
      .tintFill = 0xFFF5ECD6,
      .tintFillDeep = 0xFFEFE3C6,
      .shadow = 0x1F46320F,
      .shadowSoft = 0x2446320F,
      .shadowDeep = 0x4046320F,
      .rule = 0xFFCDBB92,
      .dangerFill = 0xFF8E2A1A,
      .goodFill = 0xFF3D5A45,
      .inkFill = 0xFF2A241C,
      .systemBar = 0xFFFAF4E4,
      .paperShade = 0xFFE8DCBC,
  };
  return p;
}

// Here accent and accentFill part in a different way: accent is a light red that reads on dark
// paper, while accentFill is the deep red that serves the light palettes as accent. The scrim is
// 0x99, 60 % black, twice as strong as on the light palettes.
const AppPalette& nightPalette() {
  static const AppPalette p{
      .id = QStringLiteral("night"),
      .dark = true,
      .bgDeep = 0xFF1B1813,
      .bgSoft = 0xFF26221B,
      .auroraCoral = 0xFFE07A62,
      .auroraCoralLight = 0xFFEBA08B,
      .auroraBlush = 0xFF3A251C,
      .auroraRust = 0xFFF0A48F,
      .accentSoft = 0xFF3A251C,
      .glassFill = 0xFF26221B,
      .glassFillStrong = 0xFF201C16,
      .glassStroke = 0xFF3B3428,
      .glassStrokeSoft = 0xFF302A21,
      .dialogFill = 0xFF26221B,
      .scrim = 0x99000000,
      .ink = 0xFFEFE3C4,
      .inkSoft = 0xFFBFB091,
      .inkFaint = 0xFF948670,
      .accent = 0xFFE07A62,
      .good = 0xFF86B891,
      .warn = 0xFFD9A653,
      .danger = 0xFFF08A78,
      .amber = 0xFFD9A653,
      .accentFill = 0xFFA8321F,
      .gradientStart = 0xFFA8321F,
      .gradientEnd = 0xFFA8321F,
      .tintFill = 0xFF3A251C,
      .tintFillDeep = 0xFF33211A,
      .shadow = 0x33000000,
      .shadowSoft = 0x33000000,
      .shadowDeep = 0x66000000,
      .rule = 0xFF4A4237,
      .dangerFill = 0xFFA8321F,
      .goodFill = 0xFF3D6B4A,
      .inkFill = 0xFF5A4A36,
      .systemBar = 0xFF26221B,
      .paperShade = 0xFF3A3226,
  };
  return p;
}

// The order matters: paletteById() falls back to the first entry. The list holds copies, so
// compare palettes by id and not by address.
const QList<AppPalette>& paletteList() {
  static const QList<AppPalette> list = {kraftPalette(), creamPalette(), nightPalette()};
  return list;
}

const AppPalette& paletteById(const QString& id) {
  for (const AppPalette& p : paletteList()) {
    if (p.id == id) return p;
  }
  // An id that matches no palette gives kraft, so callers get a usable palette in every case. The
  // reference points into the static list and stays valid.
  return paletteList().front();
}

// A function-local static is built at first use, so code that runs during static initialisation
// can already call this.
Observable<AppPalette>& paletteNotifier() {
  static Observable<AppPalette> notifier(kraftPalette());
  return notifier;
}

const AppPalette& kPalette() { return paletteNotifier().value(); }

QColor kBgDeep() { return QColor::fromRgba(kPalette().bgDeep); }
QColor kBgSoft() { return QColor::fromRgba(kPalette().bgSoft); }
QColor kAuroraCoral() { return QColor::fromRgba(kPalette().auroraCoral); }
QColor kAuroraRust() { return QColor::fromRgba(kPalette().auroraRust); }
QColor kAccentSoft() { return QColor::fromRgba(kPalette().accentSoft); }
QColor kGlassFill() { return QColor::fromRgba(kPalette().glassFill); }
QColor kGlassFillStrong() { return QColor::fromRgba(kPalette().glassFillStrong); }
QColor kGlassStroke() { return QColor::fromRgba(kPalette().glassStroke); }
QColor kGlassStrokeSoft() { return QColor::fromRgba(kPalette().glassStrokeSoft); }
QColor kDialogFill() { return QColor::fromRgba(kPalette().dialogFill); }
// fromRgba() keeps the alpha byte, which building a QColor straight from a QRgb drops; the scrim
// would then cover the page completely.
QColor kScrim() { return QColor::fromRgba(kPalette().scrim); }
QColor kInk() { return QColor::fromRgba(kPalette().ink); }
QColor kInkSoft() { return QColor::fromRgba(kPalette().inkSoft); }
QColor kInkFaint() { return QColor::fromRgba(kPalette().inkFaint); }
QColor kAccent() { return QColor::fromRgba(kPalette().accent); }
QColor kGood() { return QColor::fromRgba(kPalette().good); }
QColor kWarn() { return QColor::fromRgba(kPalette().warn); }
QColor kDanger() { return QColor::fromRgba(kPalette().danger); }
QColor kAccentFill() { return QColor::fromRgba(kPalette().accentFill); }

// Sets the alpha and does not multiply it, so any transparency `colour` already had is lost.
// `alpha` runs from 0 to 1.
QColor withAlpha(const QColor& colour, qreal alpha) {
  QColor c = colour;
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

namespace {

// Runs from the top left to the bottom right corner of `rect`, so it has to be made again when the
// rectangle changes. Start and end are equal in all three palettes, which makes the result one
// flat colour for now.
QLinearGradient gradient(const QRectF& rect, qreal alpha) {
  QLinearGradient g(rect.topLeft(), rect.bottomRight());
  const AppPalette& p = kPalette();
  g.setColorAt(0, withAlpha(QColor::fromRgba(p.gradientStart), alpha));
  g.setColorAt(1, withAlpha(QColor::fromRgba(p.gradientEnd), alpha));
  return g;
}

}  // namespace

QLinearGradient kGradient(const QRectF& rect) { return gradient(rect, 1.0); }

QLinearGradient kGradientGlass(const QRectF& rect) { return gradient(rect, 0.8); }

QList<BoxShadow> kGlassShadow() {
  const AppPalette& p = kPalette();
  // On dark palettes the line is black at 0x40, about 25 %; on light ones it is an opaque tan and
  // does not come from the palette.
  const QColor hairline = QColor::fromRgba(p.dark ? 0x40000000 : 0xFFC9B282);
  return {
      BoxShadow{hairline, QPointF(0, 1), 0, 0},
      BoxShadow{QColor::fromRgba(p.shadow), QPointF(0, 12), 26, -16},
  };
}

// The factor weakens the glow a little more on dark palettes: an opacity of 0.5 becomes 0.25 there
// and 0.3 on light ones.
BoxShadow kGlow(const QColor& colour, qreal opacity) {
  const qreal factor = kPalette().dark ? 0.5 : 0.6;
  return BoxShadow{withAlpha(colour, opacity * factor), QPointF(0, 2), 6, -2};
}

}  // namespace tarnwick::app
