#pragma once
// The application's logo: a square seal stamp in seal red on cream paper,
// tilted 5 degrees, carrying the brand glyph alone or the two glyphs of the
// name one above the other. The glyphs are drawn from stored outlines
// (generated from the bundled serif font at build time), so the seal looks
// the same on every machine and at every size.
//
//   auto* seal = new SealLogo(46, SealMood::logo);              // two glyphs
//   auto* small = new SealLogo(18, SealMood::logo, true);      // brand glyph
//   auto* mark = new BrandMark();                               // home top bar
#include <QChar>
#include <QColor>
#include <QPainterPath>
#include <QWidget>
#include <chrono>
#include <functional>
#include <vector>

#include "app/async/scheduler.h"

namespace tarnwick::app {

// The strength of the ink.
enum class SealMood { idle, waiting, logo, stamped };

// 0.42, 0.7, 1.0, 1.0.
qreal sealMoodAlpha(SealMood mood);

inline constexpr QRgb kSealRed = 0xFFA8321F;
inline constexpr QRgb kSealPaper = 0xFFF6EBCB;
inline constexpr char16_t kBrandGlyph = u'\u67AD';   // 枭
inline constexpr char16_t kSecondGlyph = u'\u821F';  // 舟

// One glyph of the outline table, in font units of a 1000-unit em, y up.
struct GlyphOutline {
  char16_t glyph;
  struct Box {
    double xMin, yMin, xMax, yMax;
  } box;
  std::vector<double> commands;
};

// The stored outline of `glyph`; nullptr for a glyph the table lacks.
const GlyphOutline* glyphOutline(QChar glyph);

// The outline in seal units: centred at x 500 and y `cy`, 1000 font units
// becoming `size`, upright for the seal's downward y. Built on each call.
QPainterPath buildGlyph(QChar glyph, qreal size, qreal cy);

// The same through the process-wide cache: each (glyph, size, centre) is
// built once.
QPainterPath sealGlyphPath(QChar glyph, qreal cy, qreal size);

// How many outlines the cache holds and how many builds it made, and
// emptying it; for tests.
int sealGlyphCacheSize();
int sealGlyphBuildCount();
void clearSealGlyphCache();

// Paints the seal into `box`: 90 % of its shorter side, centred, tilted.
void paintSeal(QPainter& painter, const QRectF& box, const QColor& ink, SealMood mood,
               bool singleGlyph);

class SealLogo : public QWidget {
  Q_OBJECT

 public:
  // A square of `size` logical pixels; the seal is always inked in `colour`.
  explicit SealLogo(int size, SealMood mood, bool singleGlyph = false,
                    QColor colour = QColor::fromRgba(kSealRed), QWidget* parent = nullptr);

  SealMood mood() const { return mood_; }
  bool singleGlyph() const { return singleGlyph_; }
  // Repaints only when the value differs.
  void setMood(SealMood mood);
  void setSingleGlyph(bool single);
  // Clips the painting to a rounded square of `radius` (0: no clip).
  void setClipRadius(qreal radius);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor colour_;
  SealMood mood_;
  bool singleGlyph_;
  qreal clipRadius_ = 0;
};

// The fixed logo of the home page's top bar: two glyphs, mood logo. A long
// press anywhere on it (held 500 ms without moving further than 18 px)
// opens the diagnostics report at the mark; it reacts to nothing else.
class BrandMark : public SealLogo {
  Q_OBJECT

 public:
  explicit BrandMark(int size = 30, QWidget* parent = nullptr);

  // Replaces what a long press does.
  void setOnLongPress(std::function<void()> action);

  static constexpr std::chrono::milliseconds kLongPress{500};
  static constexpr int kSlop = 18;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  std::function<void()> onLongPress_;
  TimerHandle hold_;
  QPointF pressedAt_;
};

}  // namespace tarnwick::app
