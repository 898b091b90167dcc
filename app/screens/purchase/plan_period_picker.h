#pragma once

// Billing periods: their catalogue labels and the sheet in which the user
// picks one of a plan's periods (the plans page before a purchase, the
// renew flow with the period bought last time first).
//
//   const auto period = co_await showPlanPeriodPicker(this, plan);
//   const auto renewal = co_await showPlanPeriodPicker(this, plan,
//       {.title = L().meRenewPlanTitle(...), .subtitle = L().meRenewPickPeriod(),
//        .lastPeriod = last});

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QWidget>
#include <optional>

#include "app/panel/airport_api.h"

namespace tarnwick::app {

class OverlayRoute;

// The catalogue's label of a period key ("month_price" ... "onetime_price");
// any other key stands for itself.
QString periodLabel(const QString& key);

struct PeriodPickerOptions {
  QString title;       // empty: the plan's name
  QString subtitle;    // empty: the "pick a period" text
  QString lastPeriod;  // the period bought last time; moved to the front
};

// The plan's priced periods in period order, the last period first when
// the plan prices it.
QStringList pickerPeriods(const Plan& plan, const QString& lastPeriod);

// The chosen period key, or none when the user cancelled or dismissed.
QCoro::Task<std::optional<QString>> showPlanPeriodPicker(QWidget* position, Plan plan,
                                                         PeriodPickerOptions options = {});

// The sheet itself: title, subtitle, one row per period ("planPeriodChoice:"
// + plan id + ":" + key) and cancel.
class PlanPeriodPicker : public QWidget {
  Q_OBJECT

 public:
  PlanPeriodPicker(OverlayRoute* route, const Plan& plan, const PeriodPickerOptions& options,
                   QWidget* parent = nullptr);
};

}  // namespace tarnwick::app
