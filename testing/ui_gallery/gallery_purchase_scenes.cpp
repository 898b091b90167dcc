// The purchase and renew flows over a page: the confirm-order sheet without
// and with a coupon answer, the payment-method sheet at the first and a
// later attempt, the pending-order question, the busy dialog while the old
// order is cancelled, the paid dialog, the period picker with the period
// bought last time, and the renew confirmation. Then what a payment attempt
// leaves on the orders page it started from: the toast of each outcome
// (paid at once, payment page or app opened, the failures).

#include <QDateTime>

#include "app/async/spawn.h"
#include "app/l10n/app_loc.h"
#include "app/screens/orders/orders_page.h"
#include "app/screens/purchase/plan_period_picker.h"
#include "app/screens/purchase/purchase_sheets.h"
#include "app/screens/purchase/renew_flow.h"
#include "app/ui/glass.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/text_field.h"
#include "app/ui/toasts.h"
#include "testing/ui_gallery/gallery.h"

namespace tarnwick::gallery {
namespace {

using app::OverlayRoute;

// The scenes below pick periods by these keys: year_price for the confirm sheet and the picker's
// last period, half_year_price for the renew confirmation. A key removed here has to be replaced
// there too.
app::Plan samplePlan() {
  app::Plan plan;
  plan.id = 2;
  plan.name = QStringLiteral("标准版 Standard");
  plan.prices = {{QStringLiteral("month_price"), 1990},
                 {QStringLiteral("quarter_price"), 5400},
                 {QStringLiteral("half_year_price"), 10800},
                 {QStringLiteral("year_price"), 19900}};
  return plan;
}

// Parses each method from JSON text, the form in which the sheet takes them. The fourth has an id
// and no name, so the sheet is also drawn with a nameless entry. The retry scene refers to ids 1
// and 2, there written as strings.
QList<app::PanelJson> sampleMethods() {
  QList<app::PanelJson> methods;
  for (const char* text : {R"({"id":1,"name":"余额支付"})", R"({"id":2,"name":"支付宝 Alipay"})",
                           R"({"id":3,"name":"微信支付 WeChat Pay"})", R"({"id":4})"}) {
    methods.append(app::PanelJson::parse(text));
  }
  return methods;
}

// A root page stack over the aurora page with one route built by `build`.
QWidget* over(QSize size, app::RouteKind kind, app::RouteBuilder build) {
  auto* stack = new app::RootPageStack;
  stack->resize(size);
  stack->setPage(new app::AuroraBackground(new QWidget));
  app::RouteOptions options;
  options.kind = kind;
  // Only sheets get a width limit; a dialog keeps the width that RouteOptions gives by default.
  if (kind == app::RouteKind::bottomSheet) options.maxWidth = 560;
  stack->push(std::move(build), options);
  return stack;
}

// Leaves valid empty when no coupon was checked; message is then unused. Code and message come in
// as references, often to temporaries, and the capture copies them, so the builder can run after
// the caller's strings are gone.
QWidget* confirmSheet(QSize size, const QString& code, std::optional<bool> valid,
                      const QString& message) {
  return over(size, app::RouteKind::bottomSheet, [code, valid, message](OverlayRoute* route) {
    auto* sheet = new app::ConfirmOrderSheet(route, samplePlan(), QStringLiteral("year_price"));
    sheet->couponField()->setText(code);
    // Tests whether there is an answer, not whether it is good: a refused coupon is an optional
    // holding false, which passes this test and reaches showCheck as false.
    if (valid) sheet->showCheck(*valid, message);
    return sheet;
  });
}

// The orders page with one unpaid order, after a payment of it that ended
// with the toast `text` of the kind `flags` says; the order reloaded after
// the payment has the status `after`.
QWidget* paymentOutcome(const QString& text, app::ToastFlags flags, qint64 after = 0) {
  app::Order order;
  order.tradeNo = QStringLiteral("TW000000107");
  order.planName = QStringLiteral("标准版 Standard");
  order.totalAmount = 19900;
  order.status = 0;
  // The time is local, so the order reads 09:05 on 7 March 2025 in the zone of the machine,
  // whatever that zone is; the number of seconds differs from zone to zone.
  order.createdAt = QDateTime(QDate(2025, 3, 7), QTime(9, 5)).toSecsSinceEpoch();
  app::OrdersPageDeps deps;
  // Shared by the two functions below: payOrder sets it and fetchOrders reads it. A plain bool
  // captured by value would give each its own copy, and the reload would never see the payment.
  auto paid = std::make_shared<bool>(false);
  deps.fetchOrders = [order, paid, after]() -> QCoro::Task<std::optional<QList<app::Order>>> {
    app::Order shown = order;
    // Until the payment the order shows status 0, afterwards the status in after. With after = 3 a
    // reload turns the unpaid order into a paid one; with the default 0 it comes back unpaid, as
    // for a failed attempt.
    if (*paid) shown.status = after;
    co_return QList<app::Order>{shown};
  };
  deps.payOrder = [text, flags, paid](QWidget*, app::ShopToast toast, QString) -> QCoro::Task<> {
    *paid = true;
    // The flag is already set when the toast is called, so a reload from here on gets the new
    // status.
    toast(text, flags);
    co_return;
  };
  auto* page = new app::OrdersPage(deps);
  // Loading is started ahead of paying. The other way round, the first fetch could already find
  // the flag set and the page would never have held the unpaid order.
  app::spawn(page->load(), QStringLiteral("galleryPaymentOrders"));
  app::spawn(page->pay(order), QStringLiteral("galleryPayment"));
  return new app::AuroraBackground(page);
}

}  // namespace

// Registers builders, not widgets. The texts from app::L() are looked up inside the lambdas, so
// they follow the catalogue set when a shot is built and not the one set at registration.
void registerPurchaseScenes() {
  addScene(Scene{QStringLiteral("purchase_confirm"), [](QSize size) {
                   // An empty code and no answer: the sheet as it first opens.
                   return confirmSheet(size, {}, std::nullopt, {});
                 }});
  addScene(Scene{QStringLiteral("purchase_confirm_coupon"), [](QSize size) {
                   return confirmSheet(size, QStringLiteral("YEARLY"), true,
                                       QStringLiteral("年付专享:8.0 折"));
                 }});
  addScene(Scene{QStringLiteral("purchase_confirm_coupon_refused"), [](QSize size) {
                   return confirmSheet(size, QStringLiteral("NOPE"), false,
                                       QStringLiteral("优惠券无效"));
                 }});
  addScene(Scene{QStringLiteral("purchase_methods"), [](QSize size) {
                   return over(size, app::RouteKind::bottomSheet, [](OverlayRoute* route) {
                     return new app::PaymentMethodSheet(route, sampleMethods(), {},
                                                        app::L().shopPickPaymentTitle());
                   });
                 }});
  addScene(Scene{QStringLiteral("purchase_methods_retry"), [](QSize size) {
                   return over(size, app::RouteKind::bottomSheet, [](OverlayRoute* route) {
                     // The third argument holds the ids 1 and 2 from sampleMethods() and is empty
                     // in the scene of the first attempt; the title changes with it.
                     return new app::PaymentMethodSheet(
                         route, sampleMethods(), {QStringLiteral("1"), QStringLiteral("2")},
                         app::L().shopPickAnotherPayment());
                   });
                 }});
  // The note said as the order is placed stands above the payment-method
  // sheet that opens while it shows.
  addScene(Scene{QStringLiteral("purchase_placing_order_over_methods"), [](QSize size) {
                   // Put together by hand and not with over(), because the toast overlay needs the
                   // page widget that over() keeps to itself.
                   auto* stack = new app::RootPageStack;
                   stack->resize(size);
                   auto* page = new QWidget;
                   stack->setPage(new app::AuroraBackground(page));
                   auto* toast = new app::ToastOverlay(page);
                   toast->sync(app::ToastMsg{app::L().shopPlacingOrder(), app::ToastKind::info});
                   app::RouteOptions options;
                   options.kind = app::RouteKind::bottomSheet;
                   // The same limit over() sets for a sheet, repeated here so that this sheet is
                   // as wide as in the other scenes.
                   options.maxWidth = 560;
                   stack->push(
                       [](OverlayRoute* route) {
                         return new app::PaymentMethodSheet(route, sampleMethods(), {},
                                                            app::L().shopPickPaymentTitle());
                       },
                       options);
                   return stack;
                 }});
  addScene(Scene{QStringLiteral("purchase_pending_order"), [](QSize size) {
                   // The builder has the signature of a route builder, so it is handed over as it
                   // is and no lambda is needed.
                   return over(size, app::RouteKind::dialog, app::buildPendingOrderDialog);
                 }});
  addScene(Scene{QStringLiteral("purchase_reordering"), [](QSize size) {
                   // pushBusyRoute puts its own route on the stack, so only the stack and its page
                   // are made here; over() would push a second one.
                   auto* stack = new app::RootPageStack;
                   stack->resize(size);
                   stack->setPage(new app::AuroraBackground(new QWidget));
                   app::pushBusyRoute(stack, app::L().shopReordering(), app::L().shopReorderingSub());
                   return stack;
                 }});
  addScene(Scene{QStringLiteral("purchase_paid"), [](QSize size) {
                   return over(size, app::RouteKind::dialog, app::buildPaidDialog);
                 }});
  addScene(Scene{QStringLiteral("renew_period_picker"), [](QSize size) {
                   return over(size, app::RouteKind::bottomSheet, [](OverlayRoute* route) {
                     app::PeriodPickerOptions options;
                     options.title = app::L().meRenewPlanTitle(app::arg::PlanName{samplePlan().name});
                     options.subtitle = app::L().meRenewPickPeriod();
                     // Has to be a key of samplePlan().prices for the picker to have a period to
                     // match it with.
                     options.lastPeriod = QStringLiteral("year_price");
                     return new app::PlanPeriodPicker(route, samplePlan(), options);
                   });
                 }});
  // No browser opened: the link to pay with by hand and its copy action.
  addScene(Scene{QStringLiteral("purchase_browser_open_failed"), [](QSize size) {
                   return over(size, app::RouteKind::dialog, [](OverlayRoute* route) {
                     return app::buildPayLinkDialog(
                         route, QStringLiteral("https://pay.tarnwick.test/checkout?trade_no="
                                               "2026121613051234567&method=7"));
                   });
                 }});
  addScene(Scene{QStringLiteral("renew_confirm"), [](QSize size) {
                   return over(size, app::RouteKind::dialog, [](OverlayRoute* route) {
                     return app::buildRenewConfirmDialog(route, samplePlan(),
                                                         QStringLiteral("half_year_price"));
                   });
                 }});

  // One row of the table below: the scene's name, the toast and the order's status after the
  // payment. The fields are filled by position, so a new one belongs at the end, with a default.
  struct Outcome {
    const char* name;
    // A function and not a string, so the text is looked up when the shot is built and follows the
    // language set at that time.
    std::function<QString()> text;
    app::ToastFlags flags;
    // Rows that leave this out get 0, the status of the order still waiting for payment.
    qint64 after = 0;
  };
  // Filled by position: the first value marks an error, the second a success, and info has
  // neither. Swapping the two would colour failures as successes without an error from the
  // compiler.
  const app::ToastFlags info{}, error{true, false}, success{false, true};
  // Only the first three rows change the order: to 3 when it is paid, 1 while it is being
  // activated and 2 when it was cancelled. The failed checkout takes its text from CheckoutResult
  // for a reply with status 500 and no body, so the picture follows the message the program itself
  // makes.
  const Outcome outcomes[] = {
      {"purchase_paid_at_once", [] { return app::L().shopPaySuccessToast(); }, success, 3},
      {"purchase_status_activating", [] { return app::L().shopOrderActivating(); }, success, 1},
      {"purchase_status_cancelled", [] { return app::L().shopOrderCanceledReorder(); }, error, 2},
      {"purchase_creating_payment", [] { return app::L().shopCreatingPayment(); }, info},
      // The browser opened: the hint replaces the first note at once.
      {"purchase_page_opened", [] { return app::L().shopPaidHint(); }, info},
      {"purchase_app_opened", [] { return app::L().shopPayAppOpened(); }, info},
      {"purchase_app_open_failed", [] { return app::L().shopPayAppOpenFailed(); }, error},
      {"purchase_app_link_failed", [] { return app::L().shopPayAppOpenFailedInstall(); }, error},
      {"purchase_qr_not_supported", [] { return app::L().shopQrNotSupported(); }, error},
      {"purchase_checkout_failed",
       [] { return app::CheckoutResult::fromJson(500, std::nullopt).message; }, error},
      {"purchase_order_gone", [] { return app::L().shopOrderGone(); }, error},
      {"purchase_all_methods_failed", [] { return app::L().shopAllPaymentsFailed(); }, error},
      {"purchase_no_methods", [] { return app::L().shopNoPaymentMethods(); }, error},
      {"purchase_method_dismissed", [] { return app::L().shopCanceled(); }, info},
      {"purchase_order_kept", [] { return app::L().shopOrderKeptInOrders(); }, info},
  };
  for (const Outcome& outcome : outcomes) {
    // Captures a copy of the row, since the array goes when this function returns. The copied name
    // still points to a string literal, which lives as long as the program.
    addScene(Scene{QString::fromLatin1(outcome.name), [outcome](QSize) {
                     return paymentOutcome(outcome.text(), outcome.flags, outcome.after);
                   }});
  }
}

}  // namespace tarnwick::gallery
