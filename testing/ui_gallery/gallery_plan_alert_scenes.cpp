// The plan's dialogs over a page: the reminder of low traffic (with renew)
// and the blocked dialog of an expired plan.

#include "app/screens/plan_alerts/plan_alert_dialog.h"
#include "app/ui/glass.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "testing/ui_gallery/gallery.h"

namespace tarnwick::gallery {
namespace {

// Builds the one account state both dialogs are drawn from; the alert is the only value that
// differs between them. The rest is fixed, and daysLeft is set by hand, not worked out from
// expiredAt or the clock, so the pictures stay the same from day to day.
app::PlanStatus sampleStatus(app::PlanAlert alert) {
  app::PlanStatus status;
  status.alert = alert;
  // 322122547 is three tenths of 1073741824, so 9.3 of 10 GiB are used and 0.7 are left. LL keeps
  // the product in 64 bits; 9 * 1073741824 does not fit an int.
  status.used = 9LL * 1073741824 + 322122547;
  status.total = 10LL * 1073741824;
  status.expiredAt = 1'803'000'000;
  status.daysLeft = 2;
  status.clockTrusted = true;
  return status;
}

QWidget* over(QSize size, bool blocked) {
  auto* stack = new app::RootPageStack;
  stack->resize(size);
  stack->setPage(new app::AuroraBackground(new QWidget));
  const app::PlanStatus status = sampleStatus(blocked ? app::PlanAlert::expired : app::PlanAlert::trafficLow);
  // Status and flag are captured by value, so the builder needs nothing from this function's frame
  // whenever the stack runs it.
  stack->push([status, blocked](app::OverlayRoute* route) -> QWidget* {
    if (blocked) return app::PlanAlertDialog::buildBlocked(route, status, [] {});
    return app::PlanAlertDialog::buildReminder(route, status, [] {});
  });
  return stack;
}

}  // namespace

void registerPlanAlertScenes() {
  addScene(Scene{QStringLiteral("plan_alert_reminder"), [](QSize size) { return over(size, false); }});
  addScene(Scene{QStringLiteral("plan_alert_blocked"), [](QSize size) { return over(size, true); }});
}

}  // namespace tarnwick::gallery
