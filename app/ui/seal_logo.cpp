/*
 * Paints the seal with QPainter and hosts it in two widgets. Painting runs in a fixed 1000-unit
 * square: paintSeal maps that square into the target box, then draws the paper, the border and the
 * glyphs. Glyph paths come from a static outline table through a process-wide cache, and since
 * their keys hold seal units, logos of different pixel sizes share entries. BrandMark adds a timer
 * that starts on a left press and is cancelled by movement, release or hiding.
 */
#include "app/ui/seal_logo.h"

#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <cmath>

#include "app/async/current_scheduler.h"
#include "app/async/spawn.h"
#include "app/ui/diagnostics_dialog.h"

namespace tarnwick::app {

namespace {

const std::vector<GlyphOutline>& outlineTable() {
  static const std::vector<GlyphOutline> table = {
#include "app/ui/gen/seal_glyph_table.inc"
  };
  return table;
}

struct GlyphCache {
  QHash<QString, QPainterPath> paths;
  // Counts cache misses for the life of the process; clearing the paths leaves it alone, so
  // compare differences.
  int builds = 0;
};

GlyphCache& glyphCache() {
  static GlyphCache cache;
  return cache;
}

QString number(qreal v) { return QString::number(v, 'g', 12); }

}  // namespace

qreal sealMoodAlpha(SealMood mood) {
  switch (mood) {
    case SealMood::idle: return 0.42;
    case SealMood::waiting: return 0.7;
    case SealMood::logo:
    case SealMood::stamped: return 1.0;
  }
  // Reached only by a value outside the enum.
  return 1.0;
}

// The pointer leads into the static table, so it stays valid between calls and must not be
// deleted.
const GlyphOutline* glyphOutline(QChar glyph) {
  for (const GlyphOutline& g : outlineTable()) {
    if (g.glyph == glyph.unicode()) return &g;
  }
  return nullptr;
}

QPainterPath buildGlyph(QChar glyph, qreal size, qreal cy) {
  QPainterPath path;
  const GlyphOutline* outline = glyphOutline(glyph);
  if (!outline) return path;
  const qreal m = size / 1000.0;
  const qreal bx = (outline->box.xMin + outline->box.xMax) / 2.0;
  const qreal by = (outline->box.yMin + outline->box.yMax) / 2.0;
  const std::vector<double>& c = outline->commands;
  const size_t n = c.size();
  // Centres the glyph's bounding box and flips y. With size 400, cy 295 and a box from y -100 to
  // 800, m is 0.4 and by is 350, so the top point 800 lands at 295 - 180 = 115.
  auto at = [&](size_t i) { return QPointF(500 + (c[i] - bx) * m, cy - (c[i + 1] - by) * m); };
  size_t i = 0;
  while (i < n) {
    const int op = static_cast<int>(c[i++]);
    // Opcodes 0 and 1 take one point, 2 takes two and 3 takes three; any other value takes none
    // and closes the contour.
    const size_t args = op == 0 || op == 1 ? 2 : op == 2 ? 4 : op == 3 ? 6 : 0;
    // A truncated command ends the outline rather than reading past it.
    if (i + args > n) break;
    switch (op) {
      case 0: path.moveTo(at(i)); break;
      case 1: path.lineTo(at(i)); break;
      case 2: path.quadTo(at(i), at(i + 2)); break;
      case 3: path.cubicTo(at(i), at(i + 2), at(i + 4)); break;
      default: path.closeSubpath(); break;
    }
    i += args;
  }
  return path;
}

// Takes cy before size, while buildGlyph takes size before cy; both are qreal, so a swap compiles
// silently. A glyph missing from the table is cached too, as an empty path.
QPainterPath sealGlyphPath(QChar glyph, qreal cy, qreal size) {
  GlyphCache& cache = glyphCache();
  const QString key = QString(glyph) + u'|' + number(size) + u'|' + number(500) + u'|' + number(cy);
  const auto found = cache.paths.constFind(key);
  if (found != cache.paths.constEnd()) return *found;
  ++cache.builds;
  QPainterPath path = buildGlyph(glyph, size, cy);
  cache.paths.insert(key, path);
  return path;
}

int sealGlyphCacheSize() { return static_cast<int>(glyphCache().paths.size()); }

int sealGlyphBuildCount() { return glyphCache().builds; }

void clearSealGlyphCache() { glyphCache().paths.clear(); }

void paintSeal(QPainter& painter, const QRectF& box, const QColor& ink, SealMood mood,
               bool singleGlyph) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal scale = 0.9 * std::min(box.width(), box.height()) / 1000.0;
  painter.translate(box.center());
  painter.rotate(-5.0);
  painter.scale(scale, scale);
  // Runs last but applies to points first: seal centre to origin, then scale, tilt and move to the
  // box centre.
  painter.translate(-500, -500);

  QPainterPath square;
  square.addRoundedRect(QRectF(25, 25, 950, 950), 95, 95);
  painter.fillPath(square, QColor::fromRgba(kSealPaper));

  QColor inkColour = ink;
  inkColour.setAlphaF(ink.alphaF() * sealMoodAlpha(mood));
  // The 50-unit pen straddles the edge at 25, so the border spans 0 to 50 and the seal fills all
  // 1000 units.
  painter.setPen(QPen(inkColour, 50));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(square);

  painter.setPen(Qt::NoPen);
  painter.setBrush(inkColour);
  if (singleGlyph) {
    painter.drawPath(sealGlyphPath(QChar(kBrandGlyph), 500, 640));
  } else {
    // Two 400-unit glyphs centred 205 above and below 500 span about 95 to 495 and 505 to 905,
    // inside the border.
    painter.drawPath(sealGlyphPath(QChar(kBrandGlyph), 295, 400));
    painter.drawPath(sealGlyphPath(QChar(kSecondGlyph), 705, 400));
  }
  painter.restore();
}

SealLogo::SealLogo(int size, SealMood mood, bool singleGlyph, QColor colour, QWidget* parent)
    : QWidget(parent), colour_(colour), mood_(mood), singleGlyph_(singleGlyph) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TranslucentBackground);
}

void SealLogo::setMood(SealMood mood) {
  if (mood == mood_) return;
  mood_ = mood;
  update();
}

void SealLogo::setSingleGlyph(bool single) {
  if (single == singleGlyph_) return;
  singleGlyph_ = single;
  update();
}

void SealLogo::setClipRadius(qreal radius) {
  clipRadius_ = radius;
  update();
}

void SealLogo::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (clipRadius_ > 0) {
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), clipRadius_, clipRadius_);
    // Set before paintSeal transforms the painter, so the clip stays upright while the seal tilts.
    painter.setClipPath(clip);
  }
  paintSeal(painter, QRectF(rect()), colour_, mood_, singleGlyph_);
}

BrandMark::BrandMark(int size, QWidget* parent)
    : SealLogo(size, SealMood::logo, false, QColor::fromRgba(kSealRed), parent) {
  onLongPress_ = [mark = QPointer<BrandMark>(this)] {
    if (mark) spawn(DiagnosticsDialog::show(mark), QStringLiteral("diagnostics"));
  };
}

void BrandMark::setOnLongPress(std::function<void()> action) { onLongPress_ = std::move(action); }

void BrandMark::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressedAt_ = event->position();
  hold_ = scheduler().singleShot(kLongPress, [this] {
    // Read when the timer fires, so an action replaced during the hold takes effect, and an empty
    // one does nothing.
    if (onLongPress_) onLongPress_();
  });
}

void BrandMark::mouseMoveEvent(QMouseEvent* event) {
  const QPointF moved = event->position() - pressedAt_;
  // Measures straight distance from the press point: 12 across and 14 down is about 18.4 and
  // cancels. Moving back does not restart the hold.
  if (std::hypot(moved.x(), moved.y()) > kSlop) hold_.cancel();
}

void BrandMark::mouseReleaseEvent(QMouseEvent*) { hold_.cancel(); }

void BrandMark::hideEvent(QHideEvent* event) {
  hold_.cancel();
  SealLogo::hideEvent(event);
}

}  // namespace tarnwick::app
