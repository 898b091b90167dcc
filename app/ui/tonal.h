#pragma once

// The few colours of a tonal scheme made from the brand colour that the
// palette does not replace: the snack bar (inverse surface and its text).
//
// Tones are perceptual lightness (CIE L*, 0 black .. 100 white); hue and
// chroma are taken in CIE LCh(ab), a close stand-in for the usual
// appearance model at the low chroma these roles use. A colour outside
// sRGB keeps its tone and hue and loses chroma until it fits.

#include <QColor>

namespace tarnwick::app {

// The colour of hue `seed` with `chroma` at `tone`.
QColor tonalColour(QColor seed, qreal chroma, qreal tone);

struct TonalRoles {
  QColor inverseSurface;
  QColor onInverseSurface;
};

TonalRoles tonalRoles(QColor seed, bool dark);

}  // namespace tarnwick::app
