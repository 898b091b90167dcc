#pragma once

// The measurement against public time sources that makes the clock-skew
// record (clock_skew.h) trustworthy.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

namespace tarnwick::app {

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
