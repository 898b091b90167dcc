#pragma once

// The application's one font family, "TarnSerif", and text styles built on
// it. "TarnSerif" is the serif CJK face cut at build time down to the
// alphabets, punctuation, symbols and every character of the interface's own
// words (font files beside the module); any other character comes from the
// fallbacks below, in order: first the full face, which the application
// loads itself where the platform provides its file, so text looks the same
// everywhere, and which only text that needs it opens.

#include <QFont>
#include <QStringList>

namespace tarnwick::app {

inline constexpr const char* kFontFamily = "TarnSerif";

// "Songti SC", "STSong", "Noto Serif CJK SC", "serif", "SimSun".
const QStringList& fontFallbacks();

// Loads the bundled faces and maps "TarnSerif" to its fallbacks; once per
// process, before the first text is laid out. Needs the application object.
void installFonts();

// Counts the changes to the faces text is set in (their loading, a
// language's own cuts): a measure kept from an earlier count is stale.
int fontGeneration();

// A text style: size in pixels (fractions kept: 12.5 px is 12.5 px), weight
// (400 regular, 500 medium, 600 semibold, 700 bold, 800 extra bold, 900
// black), letter spacing in pixels and line height as a multiple of the size
// (0: the font's own).
struct TextStyle {
  qreal px = 14;
  int weight = 400;
  qreal letterSpacing = 0;
  qreal lineHeight = 0;
  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// The weight a style is drawn in: the serif face has regular, medium,
// semibold, bold and black cuts but no extra bold, so a wish between two
// cuts takes the nearer one and, half-way, the heavier (800 draws black).
int drawnWeight(int weight);

// The style's font at a whole pixel size (Qt sets type at whole pixel sizes
// only): a fractional size is rounded. For painting a style exactly, use
// scaledAppFont (TextLabel does).
QFont appFont(const TextStyle& style);

// A style's font that keeps a fractional size: `font` is set at `scale`
// times the style's size, a whole number of pixels (scale 1 for whole
// sizes, else 2, 4 or 8), and is drawn with the painter scaled by
// 1 / `scale`; its metrics divided by `scale` are the style's own.
struct ScaledFont {
  QFont font;
  qreal scale = 1;
};
ScaledFont scaledAppFont(const TextStyle& style);

}  // namespace tarnwick::app
