#pragma once

// The three built-in palettes, the active one, and the tokens every view
// reads its colours from. Colours are read when a view paints or syncs, so
// a palette change only has to repaint (see appearance.h).

#include <QColor>
#include <QLinearGradient>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include "app/ui/observable.h"

namespace tarnwick::app {

struct AppPalette {
  QString id;  // "kraft", "cream" or "night"
  bool dark = false;

  QRgb bgDeep, bgSoft, auroraCoral, auroraCoralLight, auroraBlush, auroraRust, accentSoft,
      glassFill, glassFillStrong, glassStroke, glassStrokeSoft, dialogFill, scrim, ink, inkSoft,
      inkFaint, accent, good, warn, danger, amber, accentFill, gradientStart, gradientEnd,
      tintFill, tintFillDeep, shadow, shadowSoft, shadowDeep, rule, dangerFill, goodFill, inkFill,
      systemBar, paperShade;

  // Palettes are constants: the id names one.
  friend bool operator==(const AppPalette& a, const AppPalette& b) { return a.id == b.id; }
};

const AppPalette& kraftPalette();
const AppPalette& creamPalette();
const AppPalette& nightPalette();

// [kraft, cream, night].
const QList<AppPalette>& paletteList();

// The first palette whose id equals `id` exactly; kraft when none does.
const AppPalette& paletteById(const QString& id);

// The active palette; kraft at start. Change it only through appearance.h.
Observable<AppPalette>& paletteNotifier();

// Colours of the active palette.
const AppPalette& kPalette();
QColor kBgDeep();
QColor kBgSoft();
QColor kAuroraCoral();
QColor kAuroraRust();
QColor kAccentSoft();
QColor kGlassFill();
QColor kGlassFillStrong();
QColor kGlassStroke();
QColor kGlassStrokeSoft();
QColor kDialogFill();
QColor kScrim();
QColor kInk();
QColor kInkSoft();
QColor kInkFaint();
QColor kAccent();
QColor kGood();
QColor kWarn();
QColor kDanger();
QColor kAccentFill();

// One box shadow as painted by the kit: colour, offset, blur radius and
// spread (negative spread shrinks the shadow's box).
struct BoxShadow {
  QColor colour;
  QPointF offset;
  qreal blur = 0;
  qreal spread = 0;
  friend bool operator==(const BoxShadow&, const BoxShadow&) = default;
};

// The brand gradient across `rect`, top-left to bottom-right.
QLinearGradient kGradient(const QRectF& rect);
// The same with both colours at 80 % opacity.
QLinearGradient kGradientGlass(const QRectF& rect);
// A hairline under the surface, then the soft drop shadow.
QList<BoxShadow> kGlassShadow();
// A small glow of `colour`, weaker on the dark palette.
BoxShadow kGlow(const QColor& colour, qreal opacity = 0.22);

// `colour` with its alpha replaced by `alpha` (0..1).
QColor withAlpha(const QColor& colour, qreal alpha);

}  // namespace tarnwick::app
