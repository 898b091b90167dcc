#pragma once

// Small texts and measures the home page's cards share: traffic rates,
// connection durations, the latency word, and the one-line size of a text
// in a kit style (the layouts decide what fits by measuring, not guessing).

#include <QString>
#include <optional>

#include "app/ui/fonts.h"

namespace tarnwick::app {

// "0 B/s", "1.5 KB/s", "1.00 MB/s": bytes below 1024 as they are, up to
// 1048575 in KB with one decimal, above in MB with two. A negative rate
// reads as 0.
QString formatSpeed(qint64 bytesPerSecond);

// The time from `startMs` to `nowMs` (both milliseconds since the epoch)
// as hours:minutes:seconds, each at least two digits ("01:02:03",
// "100:00:00"); empty without a start. A start after `nowMs` (the wall
// clock moved back) reads as "00:00:00".
QString formatDuration(std::optional<qint64> startMs, qint64 nowMs);

// The latency word under the server card: testing while `pending`, none
// for no or a failed (negative) delay, then low below 200 ms, high from
// 500 ms, average between.
QString delayWord(std::optional<int> delayMs, bool pending);

// The size of `text` laid out on one line in `style` (logical pixels).
qreal measureTextWidth(const QString& text, const TextStyle& style);
qreal measureTextHeight(const QString& text, const TextStyle& style);

}  // namespace tarnwick::app
