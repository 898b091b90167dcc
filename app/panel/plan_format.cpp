#include "app/panel/plan_format.h"

#include "app/l10n/app_loc.h"

namespace tarnwick::app {

QString formatPlanGb(qint64 bytes) {
  return QString::number(static_cast<double>(bytes) / 1073741824.0, 'f', 1) + QStringLiteral(" GB");
}

namespace {

// Unix seconds the calendar can show: years 1 to 9999.
constexpr qint64 kLatestDateSec = 253402300799;
constexpr qint64 kEarliestDateSec = -62135596800;

}  // namespace

QString formatPlanDate(std::optional<qint64> unixSeconds) {
  if (!unixSeconds || *unixSeconds == 0 || *unixSeconds > kLatestDateSec ||
      *unixSeconds < kEarliestDateSec) {
    return L().meNeverExpire();
  }
  // The home page asks at every notification for the same expiry; reading
  // the local date costs a look at the system's time zone, so one reading
  // serves for a minute in the same TZ setting (a system zone changed
  // meanwhile shows within the minute).
  struct Reading {
    qint64 seconds = 0;
    QByteArray zone;
    qint64 readAtMs = 0;
    QString text;
  };
  thread_local Reading last;
  const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
  const QByteArray zone = qgetenv("TZ");
  if (!last.text.isEmpty() && last.seconds == *unixSeconds && last.zone == zone &&
      nowMs >= last.readAtMs && nowMs - last.readAtMs < 60'000) {
    return last.text;
  }
  const QDate date = QDateTime::fromSecsSinceEpoch(*unixSeconds).toLocalTime().date();
  last = {*unixSeconds, zone, nowMs,
          QStringLiteral("%1-%2-%3")
              .arg(date.year())
              .arg(date.month(), 2, 10, QLatin1Char('0'))
              .arg(date.day(), 2, 10, QLatin1Char('0'))};
  return last.text;
}

QString homePlanExpireLine(std::optional<qint64> expiredAt) {
  if (!expiredAt || *expiredAt == 0) return L().homePlanNoExpiry();
  return L().homePlanExpireOn(arg::ExpiryDate{formatPlanDate(expiredAt)});
}

PlanOwnership planOwnership(const AirportSession& session) {
  if (session.planId && *session.planId >= 1) return PlanOwnership::has;
  if (!session.planIdKnown) return PlanOwnership::unknown;
  const bool noExpiry = !session.expiredAt || *session.expiredAt < 1;
  return noExpiry && session.total < 1 ? PlanOwnership::none : PlanOwnership::unknown;
}

QString formatStamp(const QDateTime& time) {
  if (!time.isValid()) return {};
  const QDate d = time.date();
  const QTime t = time.time();
  return QStringLiteral("%1-%2-%3 %4:%5")
      .arg(d.year())
      .arg(d.month(), 2, 10, QLatin1Char('0'))
      .arg(d.day(), 2, 10, QLatin1Char('0'))
      .arg(t.hour(), 2, 10, QLatin1Char('0'))
      .arg(t.minute(), 2, 10, QLatin1Char('0'));
}

}  // namespace tarnwick::app

namespace tarnwick::app {

QString formatStampOf(std::optional<qint64> unixSeconds) {
  if (!unixSeconds || *unixSeconds == 0 || *unixSeconds > kLatestDateSec ||
      *unixSeconds < kEarliestDateSec) {
    return {};
  }
  return formatStamp(QDateTime::fromSecsSinceEpoch(*unixSeconds).toLocalTime());
}

}  // namespace tarnwick::app
