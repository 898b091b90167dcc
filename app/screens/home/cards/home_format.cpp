/*
 * Turns raw numbers into the short texts the cards show, and measures one-line texts for their
 * layouts. The formatters accept negative input without failing. Both measuring functions go
 * through one small per-thread cache, so asking for the width and then the height of a text
 * measures it once.
 */
#include "app/screens/home/cards/home_format.h"

#include <QFontMetricsF>

#include "app/l10n/app_loc.h"

namespace tarnwick::app {

QString formatSpeed(qint64 bytesPerSecond) {
  const qint64 rate = qMax<qint64>(0, bytesPerSecond);
  if (rate < 1024) return QString::number(rate) + QStringLiteral(" B/s");
  // 1048575 still goes to the KB branch and rounds to "1024.0 KB/s"; 1048576 gives "1.00 MB/s".
  if (rate > 1048575) {
    return QString::number(static_cast<double>(rate) / (1024.0 * 1024.0), 'f', 2) +
           QStringLiteral(" MB/s");
  }
  return QString::number(static_cast<double>(rate) / 1024.0, 'f', 1) + QStringLiteral(" KB/s");
}

QString formatDuration(std::optional<qint64> startMs, qint64 nowMs) {
  if (!startMs) return {};
  // Whole seconds, rounded down: 3723999 ms gives 3723, shown as 01:02:03.
  const qint64 seconds = nowMs > *startMs ? (nowMs - *startMs) / 1000 : 0;
  const auto field = [](qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
  return field(seconds / 3600) + u':' + field(seconds / 60 % 60) + u':' + field(seconds % 60);
}

QString delayWord(std::optional<int> delayMs, bool pending) {
  if (pending) return L().homeTesting();
  if (!delayMs || *delayMs < 0) return L().homeDelayNone();
  if (*delayMs < 200) return L().homeDelayLow();
  if (*delayMs >= 500) return L().homeDelayHigh();
  return L().homeDelayMid();
}

namespace {

// The scaled font is measured and the result divided back by its scale. A set line height replaces
// the font's own, so 20 px at 1.2 gives 24 whatever the scale.
QRectF measureOneLine(const QString& text, const TextStyle& style, const ScaledFont& scaled) {
  const QFontMetricsF metrics(scaled.font);
  const qreal width = metrics.horizontalAdvance(text);
  const qreal height = style.lineHeight > 0 ? style.px * style.lineHeight * scaled.scale : metrics.height();
  return QRectF(0, 0, width / scaled.scale, height / scaled.scale);
}

// The cards measure the same few titles at every notification: the last
// measures are kept by text and style (new faces, a language's own cuts,
// measure afresh).
QRectF oneLineBounds(const QString& text, const TextStyle& style) {
  struct Measure {
    QString text;
    TextStyle style;
    int fonts;
    QRectF bounds;
  };
  constexpr qsizetype kKept = 16;
  thread_local QList<Measure> kept;
  const int fonts = fontGeneration();
  for (const Measure& m : std::as_const(kept)) {
    if (m.style == style && m.text == text && m.fonts == fonts) return m.bounds;
  }
  const QRectF bounds = measureOneLine(text, style, scaledAppFont(style));
  // The oldest entry goes first; a hit does not move an entry back, and entries of outdated font
  // generations leave this way too.
  if (kept.size() >= kKept) kept.removeFirst();
  kept.append({text, style, fonts, bounds});
  return bounds;
}

}  // namespace

qreal measureTextWidth(const QString& text, const TextStyle& style) {
  return oneLineBounds(text, style).width();
}

qreal measureTextHeight(const QString& text, const TextStyle& style) {
  return oneLineBounds(text, style).height();
}

}  // namespace tarnwick::app
