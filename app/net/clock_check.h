#pragma once

// How far the local clock is off, process-wide, and the measurement against
// public time sources that makes it trustworthy.
//
// Two readers: the plan status trusts an expiry date only when the source is
// "ntp" and the record is not stale; the proxy core gets clockCorrectionMs().
// Every reply of net_client.h notes its Date header here ("http"), until a
// ClockCheck measurement ("ntp") takes over for good.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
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

class ClockCheck {
 public:
  using Log = std::function<void(const QString& line)>;

  // Asks every time source at once and returns the median skew in seconds
  // when at least two answers agree within 5 s of it; nothing otherwise. The
  // outcome is logged to `log` (default: the diagnostic log). Does not store
  // the result (callers do, through recordClockSkewFromCheck).
  static QCoro::Task<std::optional<int>> measure(
      std::chrono::milliseconds timeout = std::chrono::seconds(8), Log log = {});

  // One source: HEAD on a client of its own; the skew in whole seconds from
  // the middle of the exchange to the Date header, or nothing.
  static QCoro::Task<std::optional<int>> one(const QString& url, std::chrono::milliseconds timeout);

  // The conclusion over the answers (any order), with its log line.
  static std::optional<int> conclude(QList<int> answers, const Log& log);

  // The public HTTPS time sources: large sites that answer HEAD with a Date
  // header, one of them a content network's 204 test endpoint.
  static QStringList sources();
  // Replaces the sources (empty list: the built-in ones again); for tests.
  static void setSourcesForTesting(const QStringList& urls);
};

}  // namespace tarnwick::app
