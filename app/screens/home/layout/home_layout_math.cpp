/*
 * Turns the page's height into one compact factor and derives the other measures from it. compactK
 * is worked out first; its k then goes into gap, squeezeCapFor, sealSizeFor and the bottom insets,
 * so they shrink together. Nothing here keeps layout state, so equal inputs give equal results.
 */
#include "app/screens/home/layout/home_layout_math.h"

#include <QRegularExpression>
#include <cmath>

namespace tarnwick::app {

qreal compactK(bool hasNotices, qreal height) {
  if (!std::isfinite(height) || height <= 0) return 1;
  const qreal base = 477 + (hasNotices ? 44 : 0);
  if (height >= base + 354) return 1;
  // With no notices, 800 px gives (800 - 477) / 354 = 0.912; below about 672 px the floor of 0.55
  // holds.
  return qBound<qreal>(0.55, (height - base) / 354, 1);
}

qreal gap(qreal h, qreal k) {
  if (k >= 0.999) return h;
  return qMax(h * k, h * 0.5);
}

qreal squeezeCapFor(qreal k) { return qBound<qreal>(0, (1 - k) / 0.1, 1); }

qreal sealSizeFor(qreal k) { return 118 - (1 - k) * 32; }

qreal connectFillHeight(qreal height) { return qBound<qreal>(0, height - 156, 900); }

qreal footerReserve(qreal k) { return 24 - (1 - k) * 32; }

qreal pageBottomInset(qreal k, bool bottomTabBar, qreal bottomSystemInset) {
  qreal inset = footerReserve(k);
  if (bottomTabBar) inset += 64 + (bottomSystemInset > 0 ? bottomSystemInset - 8 : 0);
  return inset;
}

QString homeFooterOneLine(const QString& text) {
  if (!text.contains(u'\n')) return text;
  // \s also matches \r, so a Windows line end leaves no stray character behind.
  static const QRegularExpression breaks(QStringLiteral("\\s*\\n+\\s*"));
  return QString(text).replace(breaks, QStringLiteral(" "));
}

PlanPill subscriptionPillFor(bool hasRecord, bool planHasNone, std::optional<qint64> expiredAtSec,
                             qint64 nowMs) {
  if (!hasRecord) return PlanPill::none;
  if (planHasNone) return PlanPill::noPlan;
  // Seconds from the panel: beyond what milliseconds can hold it is no date.
  constexpr qint64 kLatestSec = std::numeric_limits<qint64>::max() / 1000;
  if (expiredAtSec && *expiredAtSec > 0 && *expiredAtSec <= kLatestSec) {
    const qint64 leftMs = *expiredAtSec * 1000 - nowMs;
    if (leftMs < 0) return PlanPill::expired;
    // Whole days, rounded down: 7 days and 23 hours still counts as 7, and 8 full days is valid.
    if (leftMs / (24LL * 3600 * 1000) <= 7) return PlanPill::expiring;
  }
  return PlanPill::valid;
}

}  // namespace tarnwick::app
