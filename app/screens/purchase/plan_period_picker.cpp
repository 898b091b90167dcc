/*
 * Turns a plan's prices into a bottom sheet of selectable periods and hands back the chosen key.
 * showPlanPeriodPicker opens the sheet and waits; the PlanPeriodPicker it builds asks
 * pickerPeriods which keys to offer and in what order, and periodLabel how to name them. The rows
 * and the cancel button act on the OverlayRoute, so the sheet keeps no result of its own. Title,
 * subtitle and last period come from the options, with fallbacks for empty ones.
 */
#include "app/screens/purchase/plan_period_picker.h"

#include <QPointer>
#include <QVBoxLayout>

#include "app/l10n/app_loc.h"
#include "app/screens/purchase/purchase_widgets.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {

QString periodLabel(const QString& key) {
  if (key == u"month_price") return L().planPeriodMonth();
  if (key == u"quarter_price") return L().planPeriodQuarter();
  if (key == u"half_year_price") return L().planPeriodHalfYear();
  if (key == u"year_price") return L().planPeriodYear();
  if (key == u"two_year_price") return L().planPeriodTwoYear();
  if (key == u"three_year_price") return L().planPeriodThreeYear();
  if (key == u"onetime_price") return L().planPeriodOnetime();
  return key;
}

// A period is offered when the plan has a price for it at all, so a price of 0 still counts.
QStringList pickerPeriods(const Plan& plan, const QString& lastPeriod) {
  QStringList periods;
  for (const PricePeriod& period : pricePeriods()) {
    const QString key = QString::fromLatin1(period.key);
    if (plan.price(key)) periods.append(key);
  }
  // removeOne reports whether the key was there, so a last period the plan no longer prices is not
  // brought back. With month, quarter and year priced and year bought last, the result is year,
  // month, quarter.
  if (!lastPeriod.isEmpty() && periods.removeOne(lastPeriod)) periods.prepend(lastPeriod);
  return periods;
}

QCoro::Task<std::optional<QString>> showPlanPeriodPicker(QWidget* position, Plan plan,
                                                         PeriodPickerOptions options) {
  // Builder and task by name: GCC 12 destroys temporaries inside a
  // co_await expression twice.
  const RouteBuilder builder = [plan, options](OverlayRoute* route) {
    // The builder holds copies of plan and options, so it does not depend on the caller's objects
    // when the route calls it.
    return new PlanPeriodPicker(route, plan, options);
  };
  QCoro::Task<std::optional<QString>> shown = showBottomSheet<QString>(position, builder);
  co_return co_await shown;
}

PlanPeriodPicker::PlanPeriodPicker(OverlayRoute* route, const Plan& plan,
                                   const PeriodPickerOptions& options, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("planPeriodPicker"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 16, 12, 4);
  column->setSpacing(0);

  auto* title = new TextLabel(options.title.isEmpty() ? plan.name : options.title,
                              TextStyle{16, 800});
  title->setColour(kInk);
  title->setMaxLines(2);
  title->setContentsMargins(8, 0, 8, 0);
  column->addWidget(title);
  column->addSpacing(4);
  auto* subtitle = new TextLabel(
      options.subtitle.isEmpty() ? L().shopPickPeriod() : options.subtitle, TextStyle{12});
  subtitle->setColour(inkSoftColour);
  subtitle->setMaxLines(2);
  subtitle->setContentsMargins(8, 0, 8, 0);
  column->addWidget(subtitle);
  column->addSpacing(10);

  QList<std::pair<ChoiceRow*, QString>> rows;
  for (const QString& key : pickerPeriods(plan, options.lastPeriod)) {
    // Compared by key rather than by position, because the first row is the last period only if
    // the plan still prices it.
    const bool last = !options.lastPeriod.isEmpty() && key == options.lastPeriod;
    ChoiceRow::Look look;
    look.icon = last ? Icon::replay : Icon::clock;
    // The explicit std::function gives both branches of the conditional a common type.
    look.iconColour = last ? std::function<QColor()>(kAccent) : inkSoftColour;
    if (last) {
      look.subtitle = L().meRenewSameAsLast();
      look.subtitleColour = kAccent;
      look.subtitlePx = 11;
    }
    // The fallback of 0 should not show: the keys come from pickerPeriods, which lists priced
    // periods only.
    look.trailing = yuanText(plan.price(key).value_or(0));
    auto* row = new ChoiceRow(periodLabel(key), look);
    row->setObjectName(QStringLiteral("planPeriodChoice:%1:%2").arg(plan.id).arg(key));
    rows.append({row, key});
  }
  column->addWidget(choiceList(route, rows));

  auto* cancel = new SheetTextButton(L().cancel());
  cancel->setObjectName(QStringLiteral("planPeriodCancel"));
  // The route can be gone by the time of the click, so it is held weakly. Popping without a value
  // makes the picker return none.
  const QPointer<OverlayRoute> guard(route);
  connect(cancel, &QAbstractButton::clicked, cancel, [guard] {
    if (guard) guard->pop();
  });
  column->addSpacing(4);
  column->addWidget(cancel, 0, Qt::AlignHCenter);
  column->addSpacing(4);
}

}  // namespace tarnwick::app
