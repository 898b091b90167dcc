#pragma once

// The application's one font family, "TarnSerif", and text styles built on
// it. "TarnSerif" is a name of our own that resolves, in order, to the
// fallbacks below; the serif CJK face is loaded by the application itself
// where the platform provides its file, so text looks the same everywhere.

#include <QFont>
#include <QStringList>

namespace tarnwick::app {

inline constexpr const char* kFontFamily = "TarnSerif";

// "Songti SC", "STSong", "Noto Serif CJK SC", "serif", "SimSun".
const QStringList& fontFallbacks();

// Loads the bundled faces and maps "TarnSerif" to its fallbacks; once per
// process, before the first text is laid out. Needs the application object.
void installFonts();

// A text style: size in pixels (whole pixels; halves round up), weight (400 regular, 700 bold, 800 extra
// bold), letter spacing in pixels and line height as a multiple of the size
// (0: the font's own).
struct TextStyle {
  qreal px = 14;
  int weight = 400;
  qreal letterSpacing = 0;
  qreal lineHeight = 0;
  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

QFont appFont(const TextStyle& style);

}  // namespace tarnwick::app
