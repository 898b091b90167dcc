#pragma once

// How far the local clock is off, process-wide.
//
// Two readers: the plan status trusts an expiry date only when the source is
// "ntp" and the record is not stale; the proxy core gets clockCorrectionMs().
// Every reply of net_client.h notes its Date header here ("http"), until a
// ClockCheck measurement ("ntp") takes over for good.

#include <QString>
#include <QtGlobal>
#include <optional>

namespace tarnwick::app {

// Whole seconds the local clock is ahead of the reference (negative: behind).
std::optional<int> clockSkewSeconds();
// "http" (from a Date header) or "ntp" (measured by ClockCheck).
std::optional<QString> clockSkewSource();
// Wall-clock ms of the last "ntp" measurement.
std::optional<qint64> clockSkewMeasuredAt();

// Notes the skew from a reply's Date header. Ignored when the header is
// missing, empty or not a date, and always once the source is "ntp".
void recordClockSkewFromDate(const std::optional<QString>& date);
// Stores a measured skew ("ntp") and starts its stopwatch.
void recordClockSkewFromCheck(int seconds);
// True unless a measurement is at hand that is under 600 s old and the wall
// clock has not moved more than 5 s against the steady clock since.
bool clockSkewIsStale();
// The correction the proxy core takes: -1000 x the skew, 0 when none.
qint64 clockCorrectionMs();

// Forgets the record; for tests.
void resetClockSkewForTesting();

}  // namespace tarnwick::app
