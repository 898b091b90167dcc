/*
 * Reads a date in three steps: the trimmed text is tried against three anchored patterns in turn,
 * the captured digits and month name go to toMs, and toMs checks them against clock and calendar.
 * The first pattern that matches decides, so a date that toMs refuses gives nothing without trying
 * the others. The weekday must be a known name but is not compared with the date.
 */
#include "app/net/http_date.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

namespace tarnwick::app {

namespace {

// Matches letter case exactly. An unknown name gives 0, a month that QDate refuses, so toMs then
// gives nothing.
int monthNumber(QStringView name) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i) {
    if (name == QLatin1String(kMonths[i])) return i + 1;
  }
  return 0;
}

std::optional<qint64> toMs(int year, int month, int day, int hour, int minute, int second) {
  // The patterns capture digits only, so no part can be negative and upper bounds suffice. A
  // second of 60 gives nothing.
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const QDate date(year, month, day);  // invalid for 31 Feb and the like
  if (!date.isValid()) return std::nullopt;
  return QDateTime(date, QTime(hour, minute, second), Qt::UTC).toMSecsSinceEpoch();
}

}  // namespace

std::optional<qint64> parseHttpDate(const QString& text) {
  static const QString kWeekday = QStringLiteral("(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun)");
  static const QString kLongWeekday =
      QStringLiteral("(?:Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday)");
  static const QString kMonth = QStringLiteral("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)");
  // Adds three capture groups, so a group after it is numbered three higher: in asctime the year
  // is group 6.
  static const QString kTime = QStringLiteral("([0-9]{2}):([0-9]{2}):([0-9]{2})");
  static const QRegularExpression rfc1123(
      QStringLiteral("^") + kWeekday + QStringLiteral(", ([0-9]{2}) ") + kMonth +
      QStringLiteral(" ([0-9]{4}) ") + kTime + QStringLiteral(" GMT\\z"));
  static const QRegularExpression rfc850(
      QStringLiteral("^") + kLongWeekday + QStringLiteral(", ([0-9]{2})-") + kMonth +
      QStringLiteral("-([0-9]{2}) ") + kTime + QStringLiteral(" GMT\\z"));
  static const QRegularExpression asctime(QStringLiteral("^") + kWeekday + QStringLiteral(" ") +
                                          kMonth + QStringLiteral(" ([ 0-9][0-9]) ") + kTime +
                                          QStringLiteral(" ([0-9]{4})\\z"));

  const QString t = text.trimmed();
  if (auto m = rfc1123.match(t); m.hasMatch()) {
    return toMs(m.captured(3).toInt(), monthNumber(m.capturedView(2)), m.captured(1).toInt(),
                m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
  }
  if (auto m = rfc850.match(t); m.hasMatch()) {
    // Two-digit years pivot at 70, as for Unix times: 94 is 1994, 25 is 2025.
    const int yy = m.captured(3).toInt();
    // 69 is read as 2069 and 70 as 1970.
    const int year = yy >= 70 ? 1900 + yy : 2000 + yy;
    return toMs(year, monthNumber(m.capturedView(2)), m.captured(1).toInt(), m.captured(4).toInt(),
                m.captured(5).toInt(), m.captured(6).toInt());
  }
  if (auto m = asctime.match(t); m.hasMatch()) {
    return toMs(m.captured(6).toInt(), monthNumber(m.capturedView(1)),
                m.captured(2).trimmed().toInt(), m.captured(3).toInt(), m.captured(4).toInt(),
                m.captured(5).toInt());
  }
  return std::nullopt;
}

}  // namespace tarnwick::app
