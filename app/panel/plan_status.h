#pragma once

// The verdict on the signed-in account's plan: traffic used up or nearly
// used up, plan expired or about to expire, and whether the device clock
// was confirmed for the expiry test. A plain value with no side effects,
// so the connection controller's plan gate and the plan screens share it.
//
// An expiry seen only by an unconfirmed device clock never blocks: with a
// confirmed clock an expiry within 3 days outranks low traffic; without
// one, low traffic outranks it.

#include <QDate>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace tarnwick::app {

enum class PlanAlert { none, trafficExhausted, expired, trafficLow, expiringSoon };

// The member's identifier ("trafficLow"), as the once-a-day key and the log
// lines write it.
QString planAlertName(PlanAlert alert);

struct PlanStatus {
  PlanAlert alert = PlanAlert::none;
  qint64 used = 0;                  // bytes, never negative
  qint64 total = 0;                 // bytes, never negative; 0: no allowance known
  std::optional<qint64> expiredAt;  // unix seconds as the panel sent them
  std::optional<qint64> daysLeft;   // only with a confirmed clock and an expiry
  bool clockTrusted = false;

  bool operator==(const PlanStatus&) const = default;

  // `skewSeconds` is how far the device clock runs ahead (positive) and is
  // applied only when `clockTrusted`; `nowMs` is the device's wall clock.
  static PlanStatus of(std::optional<qint64> skewSeconds, bool clockTrusted,
                       std::optional<qint64> expiredAt, qint64 total, qint64 used, qint64 nowMs);

  // total - used within 0..total; nothing when no allowance is known.
  std::optional<qint64> remaining() const;
  // Connecting is refused: traffic used up, or expired by a confirmed clock.
  bool blocked() const;
  // "trafficLow@2025-3-7": the alert and the date without leading zeros.
  QString dayKey(const QDate& date) const;
};

}  // namespace tarnwick::app
