#pragma once

// Renewing the plan the account holds now (the subscription page's renew
// button): the plan from the shop's list, the period (asked with the one
// bought last time first, unless the plan has only one), a confirmation,
// then the purchase flow with its confirm-order sheet.
//
//   co_await runRenew(this, openPlansTab, currentPlanId, toast);
//
// An account without a plan (id 0 or below) is sent to the plans tab; a
// plan the shop no longer sells says so and opens the plans tab 900 ms
// later.

#include <QCoro/QCoroTask>
#include <QWidget>
#include <chrono>
#include <functional>

#include "app/panel/airport_api.h"
#include "app/screens/purchase/purchase_flow.h"

namespace tarnwick::app {

class GlassDialog;
class OverlayRoute;

QCoro::Task<> runRenew(QWidget* position, std::function<void()> openPlans, qint64 planId,
                       FlowToast toast);

// "Renew <plan>": plan, period and price; true only when confirmed.
QCoro::Task<bool> confirmRenew(QWidget* position, Plan plan, QString period);
GlassDialog* buildRenewConfirmDialog(OverlayRoute* route, const Plan& plan, const QString& period);

inline constexpr std::chrono::milliseconds kOffShelfPause{900};

}  // namespace tarnwick::app
