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
  return QString();
}

PlanStatus PlanStatus::of(std::optional<qint64> skewSeconds, bool clockTrusted,
                          std::optional<qint64> expiredAt, qint64 total, qint64 used,
                          qint64 nowMs) {
  const qint64 correctionMs = clockTrusted && skewSeconds ? *skewSeconds * 1000 : 0;
  const qint64 now = nowMs - correctionMs;
  used = std::max<qint64>(used, 0);
  total = std::max<qint64>(total, 0);

  std::optional<qint64> days;
  bool expired = false;
  if (expiredAt && *expiredAt > 0) {
    const qint64 expiryMs = *expiredAt * 1000;
    days = (expiryMs - now) / kDayMs;  // truncates toward zero
    expired = expiryMs < now;
  }
  const bool exhausted = total > 0 && used >= total;
  const bool low = total > 0 && used < total &&
                   static_cast<double>(total - used) <= static_cast<double>(total) * 0.1;
  const bool soon = days && *days >= 0 && *days <= kSoonDays;

  PlanAlert alert = PlanAlert::none;
  if (expired) {
    if (clockTrusted) {
      alert = PlanAlert::expired;
    } else {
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
