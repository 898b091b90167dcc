#pragma once

// The small plan texts the home, nodes and subscription pages share: data
// amounts in GB, the expiry date and line, whether an account certainly
// has no plan, and a local date-time stamp.

#include <QDateTime>
#include <QString>
#include <optional>

#include "app/panel/airport_api.h"

namespace tarnwick::app {

// Bytes / 2^30 with one decimal: "0.0 GB", "1.5 GB".
QString formatPlanGb(qint64 bytes);

// The local date of a Unix second, "2025-03-07"; the never-expires text for
// none or 0. A value beyond the calendar's range reads as never expiring.
QString formatPlanDate(std::optional<qint64> unixSeconds);

// "Expires on 2025-03-07", or the no-expiry text for none or 0.
QString homePlanExpireLine(std::optional<qint64> expiredAt);

// Whether the account has a plan, from the panel's record.
enum class PlanOwnership { has, none, unknown };
PlanOwnership planOwnership(const AirportSession& session);
// The account certainly has no plan.
inline bool planHasNone(const AirportSession& session) {
  return planOwnership(session) == PlanOwnership::none;
}

// The date-time's own fields, "2025-03-07 09:05" (pass a local time); ""
// for an invalid one.
QString formatStamp(const QDateTime& time);

// The local stamp of a Unix second; "" for none, 0 or a value beyond the
// calendar's range.
QString formatStampOf(std::optional<qint64> unixSeconds);

}  // namespace tarnwick::app
