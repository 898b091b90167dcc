/*
 * Turns a plan's raw numbers into one alert and answers the questions asked of it. PlanStatus::of
 * first brings clock skew, expiry and byte counts into countable ranges, then works out expired,
 * exhausted, low and soon separately, and last picks one alert by rank. The other methods read
 * only the stored result, so they depend on the ranges set there: used and total at least 0, and
 * daysLeft empty without a confirmed clock.
 */
#include "app/panel/plan_status.h"

#include <algorithm>

namespace tarnwick::app {

namespace {
constexpr qint64 kDayMs = 86'400'000;
constexpr qint64 kSoonDays = 3;
}  // namespace

QString planAlertName(PlanAlert alert) {
  switch (alert) {
    case PlanAlert::none:
      return QStringLiteral("none");
    case PlanAlert::trafficExhausted:
      return QStringLiteral("trafficExhausted");
    case PlanAlert::expired:
      return QStringLiteral("expired");
    case PlanAlert::trafficLow:
      return QStringLiteral("trafficLow");
    case PlanAlert::expiringSoon:
      return QStringLiteral("expiringSoon");
  }
  // Reached only by a value outside the enum. With no default case, compilers can warn when a new
  // member is not handled.
  return QString();
}

PlanStatus PlanStatus::of(std::optional<qint64> skewSeconds, bool clockTrusted,
                          std::optional<qint64> expiredAt, qint64 total, qint64 used,
                          qint64 nowMs) {
  // The skew is measured here and the expiry comes from the panel: either
  // one too large to count in milliseconds is taken as not given.
  qint64 correctionMs = 0;
  if (clockTrusted && skewSeconds && __builtin_mul_overflow(*skewSeconds, 1000, &correctionMs)) {
    correctionMs = 0;
  }
  qint64 now = nowMs;
  if (__builtin_sub_overflow(nowMs, correctionMs, &now)) now = nowMs;
  qint64 expiryMs = 0;
  qint64 untilMs = 0;
  // The order matters: the multiplication fills expiryMs before the subtraction reads it. An
  // expiry of 0 or less skips both, is stored as given and counts as no expiry below.
  if (expiredAt && *expiredAt > 0 &&
      (__builtin_mul_overflow(*expiredAt, 1000, &expiryMs) ||
       __builtin_sub_overflow(expiryMs, now, &untilMs))) {
    expiredAt.reset();
  }
  used = std::max<qint64>(used, 0);
  total = std::max<qint64>(total, 0);

  std::optional<qint64> days;
  bool expired = false;
  if (expiredAt && *expiredAt > 0) {
    days = untilMs / kDayMs;  // truncates toward zero
    // An expiry one hour past gives 0 days, so soon is true as well; the chain below must test
    // expired first.
    expired = expiryMs < now;
  }
  const bool exhausted = total > 0 && used >= total;
  // At most a tenth left, in integers: a double rounds allowances above 2^53.
  const bool low = total > 0 && used < total && total - used <= total / 10;
  const bool soon = days && *days >= 0 && *days <= kSoonDays;

  PlanAlert alert = PlanAlert::none;
  if (expired) {
    if (clockTrusted) {
      alert = PlanAlert::expired;
    } else {
      // An unconfirmed expiry yields to what the traffic count proves, so a used-up plan still
      // blocks here even though the expiry alone would not.
      alert = exhausted ? PlanAlert::trafficExhausted
              : low     ? PlanAlert::trafficLow
                        : PlanAlert::expired;
    }
  } else if (exhausted) {
    alert = PlanAlert::trafficExhausted;
  } else if (clockTrusted && soon) {
    alert = PlanAlert::expiringSoon;
  } else if (low) {
    alert = PlanAlert::trafficLow;
  } else if (!clockTrusted && soon) {
    alert = PlanAlert::expiringSoon;
  }

  PlanStatus status;
  status.alert = alert;
  status.used = used;
  status.total = total;
  status.expiredAt = expiredAt;
  status.daysLeft = clockTrusted ? days : std::nullopt;
  status.clockTrusted = clockTrusted;
  return status;
}

std::optional<qint64> PlanStatus::remaining() const {
  if (total == 0) return std::nullopt;
  // Use may exceed the allowance: total 10 and used 11 give 0, not -1.
  return std::clamp<qint64>(total - used, 0, total);
}

bool PlanStatus::blocked() const {
  return alert == PlanAlert::trafficExhausted || (alert == PlanAlert::expired && clockTrusted);
}

QString PlanStatus::dayKey(const QDate& date) const {
  return planAlertName(alert) + QLatin1Char('@') + QString::number(date.year()) + QLatin1Char('-') +
         QString::number(date.month()) + QLatin1Char('-') + QString::number(date.day());
}

}  // namespace tarnwick::app
