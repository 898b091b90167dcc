#pragma once

// The plan's two dialogs. The reminder (traffic low or used up, plan
// expiring or expired) is shown at most once a day per alert; it can only
// be dismissed when the plan does not block connecting. The blocked dialog
// explains a connect the plan gate refused. Each flow is single-flight: a
// second call while its dialog is up returns at once.
//
//   if (co_await PlanAlertDialog::maybeShow(this, openPlans, status)) ...
//   co_await PlanAlertDialog::showBlocked(this, openPlans, blocked.status);
//
// The once-a-day key ("plan_alert_shown") is the alert and the device's
// local date; only the last one shown is remembered.

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>

#include "app/panel/plan_status.h"

namespace tarnwick::app {

class GlassDialog;
class OverlayRoute;

class PlanAlertDialog {
 public:
  using Renew = std::function<void()>;

  // True when the reminder was shown and closed.
  static QCoro::Task<bool> maybeShow(QWidget* context, Renew onRenew, PlanStatus status);
  static QCoro::Task<> showBlocked(QWidget* context, Renew onRenew, PlanStatus status);

  static QCoro::Task<bool> alreadyShownToday(const PlanStatus& status);
  static QCoro::Task<> markShownToday(const PlanStatus& status);

  // The dialogs' frames on `route` (for the flows and the gallery).
  static GlassDialog* buildReminder(OverlayRoute* route, const PlanStatus& status, Renew onRenew);
  static GlassDialog* buildBlocked(OverlayRoute* route, const PlanStatus& status, Renew onRenew);
  static QString reminderTitle(const PlanStatus& status);
  static QString reminderBody(const PlanStatus& status);

  // Whether a flow is running now.
  static bool reminderInProgress();
  static bool blockedInProgress();

  // Object names of the actions.
  static constexpr const char* kRenewName = "planAlertRenew";
  static constexpr const char* kCloseName = "planAlertClose";
};

}  // namespace tarnwick::app
