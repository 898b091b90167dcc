/*
 * Takes a renewal through plan lookup, period choice, confirmation and purchase in one coroutine,
 * runRenew(), which ends early when a step yields nothing. Two helpers turn exceptions from the
 * panel calls into empty values, so the flow handles failures with plain tests. The page can be
 * destroyed while the coroutine is suspended, so its pointer is tested again before it is used.
 */
#include "app/screens/purchase/renew_flow.h"

#include <QPointer>

#include "app/async/current_scheduler.h"
#include "app/l10n/app_loc.h"
#include "app/panel/v2board.h"
#include "app/screens/purchase/plan_period_picker.h"
#include "app/screens/purchase/purchase_sheets.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"

namespace tarnwick::app {
namespace {

// The plan list, or none when it did not load (a failure counts as none).
QCoro::Task<std::optional<QList<Plan>>> plansOrNull() {
  QCoro::Task<std::optional<QList<Plan>>> fetch = V2Board::fetchPlansOrNull();
  try {
    co_return co_await fetch;
  } catch (...) {
    co_return std::nullopt;
  }
}

// A failed lookup must not stop the renewal: the empty string merely leaves the picker in its
// ordinary period order.
QCoro::Task<QString> lastPeriodOrEmpty(qint64 planId) {
  QCoro::Task<QString> fetch = V2Board::lastPeriodOfPlan(planId);
  try {
    co_return co_await fetch;
  } catch (...) {
    co_return QString();
  }
}

}  // namespace

GlassDialog* buildRenewConfirmDialog(OverlayRoute* route, const Plan& plan, const QString& period) {
  auto* cancel = new GlassDialogAction(L().cancel(), [route] { route->pop(std::any(false)); });
  cancel->setObjectName(QStringLiteral("renewCancel"));
  auto* confirm = new GlassDialogAction(L().shopConfirmOrderTitle(),
                                        [route] { route->pop(std::any(true)); }, true);
  confirm->setObjectName(QStringLiteral("renewConfirm"));
  auto* dialog = new GlassDialog(L().meRenewPlanTitle(arg::PlanName{plan.name}),
                                 planPriceRow(plan, period, 14, 20), {cancel, confirm});
  dialog->setObjectName(QStringLiteral("renewConfirmDialog"));
  return dialog;
}

QCoro::Task<bool> confirmRenew(QWidget* position, Plan plan, QString period) {
  // Builder and task by name: GCC 12 destroys temporaries inside a
  // co_await expression twice.
  const RouteBuilder builder = [plan, period](OverlayRoute* route) {
    return buildRenewConfirmDialog(route, plan, period);
  };
  QCoro::Task<std::optional<bool>> shown = showGlassDialog<bool>(position, builder);
  const std::optional<bool> answer = co_await shown;
  // A dismissed dialog gives no value and counts as a refusal.
  co_return answer.value_or(false);
}

QCoro::Task<> runRenew(QWidget* position, std::function<void()> openPlans, qint64 planId,
                       FlowToast toast) {
  const QPointer<QWidget> page(position);
  // Capturing by reference holds across the waits because toast is a parameter kept in the
  // coroutine's frame.
  auto say = [&toast](const QString& text, ToastKind kind) {
    if (toast) toast(text, kind);
  };
  if (planId <= 0) {
    if (openPlans) openPlans();
    co_return;
  }
  QCoro::Task<std::optional<QList<Plan>>> loading = plansOrNull();
  const std::optional<QList<Plan>> plans = co_await loading;
  if (!page) co_return;
  if (!plans) {
    say(L().mePlanFetchFailed(), ToastKind::error);
    co_return;
  }
  std::optional<Plan> plan;
  for (const Plan& p : *plans) {
    // Keeps a copy of the match; should an id occur twice, the later entry wins.
    if (p.id == planId) plan = p;
  }
  QString last;
  // The last period is asked for only when the plan is still listed, which spares a request for a
  // plan that cannot be renewed.
  if (plan) {
    QCoro::Task<QString> asking = lastPeriodOrEmpty(planId);
    last = co_await asking;
    if (!page) co_return;
  }

  // A plan missing from the list and a listed plan without prices both fall through to the
  // off-shelf message.
  if (plan && !plan->prices.isEmpty()) {
    QString period;
    if (plan->prices.size() == 1) {
      // With one price there is nothing to pick, but the confirmation still follows.
      period = plan->prices.first().first;
    } else {
      PeriodPickerOptions options;
      options.title = L().meRenewPlanTitle(arg::PlanName{plan->name});
      options.subtitle = L().meRenewPickPeriod();
      options.lastPeriod = last;
      QCoro::Task<std::optional<QString>> picking = showPlanPeriodPicker(page, *plan, options);
      const std::optional<QString> picked = co_await picking;
      if (!picked || !page) co_return;
      period = *picked;
    }
    QCoro::Task<bool> confirming = confirmRenew(page, *plan, period);
    const bool confirmed = co_await confirming;
    if (confirmed && page) {
      QCoro::Task<> buying = PurchaseFlow::buy(page, period, *plan, toast);
      co_await buying;
    }
    // Keeps a declined or completed purchase from running on into the off-shelf message.
    co_return;
  }

  say(L().mePlanOffShelf(), ToastKind::error);
  QCoro::Task<> pause = scheduler().sleep(kOffShelfPause);
  co_await pause;
  // The page may have gone during the pause, and then no tab is opened.
  if (page && openPlans) openPlans();
}

}  // namespace tarnwick::app
