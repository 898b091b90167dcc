#pragma once

// The home page's measures, as pure functions of the room it is given: how
// much it squeezes on a short window (the compact factor k), the gaps, the
// connect card's squeeze cap, seal size and fill height, the room kept for
// the footer line and the tab bar, and the plan pill's choice.

#include <QString>
#include <optional>

namespace tarnwick::app {

// 1 with room to spare; down to 0.55 on a short window. `height` is the
// page's height below the top inset (not finite or not above 0: 1).
qreal compactK(bool hasNotices, qreal height);
// A vertical gap of nominal height `h`, squeezed with k down to half.
qreal gap(qreal h, qreal k);
// How far the connect card's gaps may shrink: 0 at k = 1, all from 0.9.
qreal squeezeCapFor(qreal k);
// The connection seal's size on the connect card.
qreal sealSizeFor(qreal k);
// The connect card's height in the wide layout.
qreal connectFillHeight(qreal height);
// The room below the content that the footer line may hang into.
qreal footerReserve(qreal k);
// The page's bottom inset: the footer reserve and, above a bottom tab bar,
// the bar and the system inset under it.
qreal pageBottomInset(qreal k, bool bottomTabBar, qreal bottomSystemInset);

// The message line on one line: each run of line breaks, with the blanks
// around it, becomes one space.
QString homeFooterOneLine(const QString& text);

inline constexpr int kHomeWideWidth = 640;
inline constexpr int kHomeTightHeight = 700;
inline bool homeIsWide(qreal width) { return width >= kHomeWideWidth; }
inline bool homeIsTight(qreal height) { return height < kHomeTightHeight; }

// The plan pill of the wide header.
enum class PlanPill { none, noPlan, expired, expiring, valid };
// `expiredAtSec` in seconds since the epoch, `nowMs` in milliseconds.
PlanPill subscriptionPillFor(bool hasRecord, bool planHasNone, std::optional<qint64> expiredAtSec,
                             qint64 nowMs);

}  // namespace tarnwick::app
