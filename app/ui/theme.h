#pragma once

// The theme of Qt's stock controls (buttons, text fields, progress bars,
// dividers, menus, tool tips, the scroll bars of every scroll area), made once per palette from the active palette
// and the brand colour: one QPalette and one application style sheet, so no
// page styles a stock widget itself. The kit's own widgets read the same
// colours from AppTheme or the palette directly.

#include <QColor>
#include <QPalette>
#include <QString>

#include "app/ui/fonts.h"
#include "app/ui/tokens.h"
#include "app/ui/tonal.h"

namespace tarnwick::app {

struct AppTheme {
  bool dark = false;
  QPalette palette;
  QString styleSheet;

  QColor pageBackground;  // standard pages
  QColor primary, onPrimary;
  QColor dialogFill, barrier;
  QColor divider;          // 1 px
  QColor cursor;
  QColor splash, highlight, focus;
  QColor switchThumb, switchTrackOn, switchTrackOff;
  QColor buttonFill, buttonText;
  QColor fieldUnderline, fieldUnderlineFocused, hint;
  QColor progress, progressTrack, icon;
  // The scroll bars' thumb at rest, under the pointer and held.
  QColor scrollThumb, scrollThumbHover, scrollThumbPressed;
  // What the palette does not replace: snack bars.
  TonalRoles tonal;
  TextStyle title{22, 800};
};

// The breadth of every scroll bar (no arrows; the thumb inside is thinner).
inline constexpr int kScrollBarWidth = 10;

// The theme of the active palette with `brandColour` as the seed of the
// roles the palette leaves open.
AppTheme appTheme(QRgb brandColour);

// The theme last applied by installTheme (the active palette's).
const AppTheme& currentTheme();

// Applies the theme to the application now and again on every palette
// change; a later call changes the brand colour. Needs the application.
void installTheme(QRgb brandColour);

// The system overlay style of a palette: status and navigation bar colours
// and icon brightness. A desktop window has neither bar, so nothing applies
// it here; it is kept for the views that ask.
struct OverlayStyle {
  QColor statusBarColour;
  bool statusBarDark;  // status bar brightness
  bool lightIcons;     // status and navigation bar icons
  QColor navigationBarColour;
  friend bool operator==(const OverlayStyle&, const OverlayStyle&) = default;
};
OverlayStyle overlayStyleFor(const AppPalette& palette);

// A colour as a style sheet writes it: "rgba(r,g,b,alpha)".
QString cssColour(const QColor& colour);

}  // namespace tarnwick::app
