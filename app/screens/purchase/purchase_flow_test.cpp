/*
 * Drives the purchase flows through their real sheets and dialogs against a scripted panel. A test
 * sets the payment methods and orders at the panel, starts a flow as a task, waits for a sheet by
 * object name, clicks in it, and then waits for the task to finish. Outcomes are read from the
 * fixture's recorded toasts ("kind:text"), the links handed to the opener, the panel's order
 * status and the diagnostic log. Pauses and limits run on the fixture's clock, which moves only
 * when a test advances it, while panel answers take real time and are awaited with until(). The
 * last trade number belongs to the process rather than to a page, so it carries over from one
 * purchase to the next within a test.
 */
#include "app/screens/purchase/purchase_flow.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "app/screens/purchase/purchase_sheets.h"
#include "app/screens/purchase/purchase_widgets.h"
#include "app/testing/purchase_fixture.h"
#include "app/ui/text_field.h"
#include "app/ui/text_label.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using Pay = peers::PortalPanel::PayReply;
using tarnwick::testing::startTask;

// Adds shortcuts that start a flow and hand back its task, so a test can act on the flow while it
// is suspended and check `finished` later.
class PurchaseFlowTest : public PurchaseFixture {
 protected:
  // Buys plan 1 monthly, through the confirm sheet's "go pay".
  auto buyMonthly() {
    // The flow runs up to the confirm sheet and suspends there, so the click has to wait until
    // that sheet is on top.
    auto done = startTask(PurchaseFlow::buy(page_, QStringLiteral("month_price"), plan(1), toast()));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns the task.
    EXPECT_TRUE(waitTop(QStringLiteral("confirmOrderSheet")));
    EXPECT_TRUE(click(QStringLiteral("confirmOrderGoPay")));
    return done;
  }
  auto pay(const QString& tradeNo) {
    return startTask(PurchaseFlow::payOrder(page_, toast(), tradeNo));
  }
  QString pendingTradeNo() const {
    for (const auto& o : panel_->orders) {
      if (o.value("status", -1) == 0) return QString::fromStdString(o.value("trade_no", std::string()));
    }
    return {};
  }
};

// One purchase per kind of checkout reply. The toast lists are compared whole and in order, so an
// extra toast fails a case just as a missing one does.
TEST_F(PurchaseFlowTest, EveryCheckoutKindOfAPanelWithOneMethod) {
  struct Case {
    const char* name;
    Pay reply;
    bool payApps;      // the brand allows "alipays"
    bool openerTakes;  // the system takes the link
    QStringList toasts;
    const char* opened;  // start of the link handed over, "" for none
    bool orderPaid;
  };
  const QString placing = QStringLiteral("info:shopPlacingOrder");
  const QString creating = QStringLiteral("info:shopCreatingPayment");
  // "app not allowed" and "app not installed" show the same toasts and differ in `opened`: the
  // first stops before the opener, the second hands the link over and is refused. "order gone"
  // ends without the closing "all payments failed" toast that the failed methods get.
  const Case cases[] = {
      {"paid", Pay::paid, false, true,
       {placing, creating, QStringLiteral("success:shopPaySuccessToast")}, "", true},
      {"page", Pay::url, false, true,
       {placing, creating, QStringLiteral("info:shopBrowserOpened"), QStringLiteral("info:shopPaidHint")},
       "https://pay.tarnwick.test/checkout?trade_no=", false},
      {"app", Pay::scheme, true, true, {placing, creating, QStringLiteral("info:shopPayAppOpened")},
       "alipays://platformapi/startapp", false},
      {"app not allowed", Pay::scheme, false, true,
       {placing, creating, QStringLiteral("error:shopPayAppOpenFailed"),
        QStringLiteral("error:shopAllPaymentsFailed")},
       "", false},
      {"app not installed", Pay::scheme, true, false,
       {placing, creating, QStringLiteral("error:shopPayAppOpenFailed"),
        QStringLiteral("error:shopAllPaymentsFailed")},
       "alipays://platformapi/startapp", false},
      {"qr", Pay::qr, false, true,
       {placing, creating, QStringLiteral("error:shopQrNotSupported"),
        QStringLiteral("error:shopAllPaymentsFailed")},
       "", false},
      {"failed", Pay::failed, false, true,
       {placing, creating, QStringLiteral("error:支付渠道维护中,请换一个"),
        QStringLiteral("error:shopAllPaymentsFailed")},
       "", false},
      {"order gone", Pay::gone, false, true, {placing, creating, QStringLiteral("error:shopOrderGone")},
       "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Most cases leave their order unpaid. If it stayed at the panel, the next purchase would be
    // refused and stop at the pending order dialog.
    panel_->orders.clear();
    toasts_.clear();
    opened_.clear();
    openerTakes_ = c.openerTakes;
    // An empty list allows no payment app at all, so a scheme link is turned down before it
    // reaches the system.
    setPaymentAppSchemes(c.payApps ? QStringList{QStringLiteral("alipays")} : QStringList{});
    methods({{7, c.reply}});

    auto done = buyMonthly();
    ASSERT_TRUE(until([&] { return done->finished; })) << top().toStdString();
    // One method: chosen without the sheet.
    EXPECT_EQ(top(), "");
    EXPECT_EQ(toasts_, c.toasts);
    // `opened` also counts a link the system refused, so "app not installed" expects 1 here and
    // "app not allowed" expects 0.
    ASSERT_EQ(opened_.size(), QString::fromLatin1(c.opened).isEmpty() ? 0 : 1);
    if (!opened_.isEmpty()) {
      EXPECT_TRUE(opened_.first().toString().startsWith(c.opened));
    }
    // The list was emptied at the start of the case, so its first entry is the order just placed.
    const QString tradeNo = QString::fromStdString(panel_->orders.first().value("trade_no", std::string()));
    EXPECT_EQ(statusAtPanel(tradeNo), c.orderPaid ? 3 : 0);
    // A paid order clears the remembered number. An unpaid one keeps it, which later lets the flow
    // cancel that order by name.
    EXPECT_EQ(PurchaseFlow::lastTradeNo(), c.orderPaid ? QString() : tradeNo);
    if (c.orderPaid) {
      // The refresh after a payment is detached from the flow, so `finished` does not cover it. It
      // is brought to its end here, before the next case resets the panel.
      ASSERT_TRUE(settleRefreshAfterPaid());
    }
  }
  // The log runs on over the whole table. The success comes from "app", the two failures from "app
  // not allowed" and "app not installed", and the browser line below from "page".
  EXPECT_EQ(logLines(QStringLiteral("支付页: 唤起支付App 成功")).size(), 1);
  EXPECT_EQ(logLines(QStringLiteral("支付页: 唤起支付App 失败")).size(), 2);
  EXPECT_EQ(logLines(QStringLiteral("支付页: 交给系统浏览器 已打开")).size(), 1);
}

// Without a browser the message shows the payment link itself with an
// action that copies it, so the user can pay by hand.
TEST_F(PurchaseFlowTest, ABrowserThatDoesNotOpenLeavesTheLinkToCopy) {
  // The opener refuses the link, as on a system without a browser.
  openerTakes_ = false;
  methods({{7, Pay::url}});
  auto done = buyMonthly();
  // The flow ends while the dialog is still up: it shows the link and does not wait for the user
  // to close it.
  ASSERT_TRUE(until([&] { return done->finished; }));
  ASSERT_TRUE(waitTop(QStringLiteral("payLinkDialog")));
  ASSERT_EQ(opened_.size(), 1);
  const QString link = opened_.first().toString();
  EXPECT_TRUE(link.startsWith(QStringLiteral("https://pay.tarnwick.test/checkout?trade_no=")));
  EXPECT_EQ(inTop<TextLabel>(QStringLiteral("payLink"))->text(), link);
  // Neither a "browser opened" toast nor a "payments failed" one follows, as the dialog takes
  // their place.
  EXPECT_EQ(toasts_, QStringList({QStringLiteral("info:shopPlacingOrder"),
                                  QStringLiteral("info:shopCreatingPayment")}));
  EXPECT_EQ(logLines(QStringLiteral("支付页: 交给系统浏览器 打不开")).size(), 1);

  // Copying puts the link on the clipboard and keeps the dialog.
  QGuiApplication::clipboard()->clear();
  // The clipboard was emptied just before, so finding the link there proves that this click wrote
  // it.
  ASSERT_TRUE(click(QStringLiteral("payLinkCopy")));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
  EXPECT_EQ(top(), QStringLiteral("payLinkDialog"));
  ASSERT_TRUE(click(QStringLiteral("payLinkClose")));
  EXPECT_TRUE(until([&] { return top().isEmpty(); }));
}

// The coupon check only informs the user. It neither blocks the order nor changes the code that is
// sent with it.
TEST_F(PurchaseFlowTest, TheCouponIsCheckedOnRequestAndAnyCodeGoesWithTheOrder) {
  methods({{7, Pay::url}});
  auto done = startTask(PurchaseFlow::buy(page_, QStringLiteral("month_price"), plan(1), toast()));
  ASSERT_TRUE(waitTop(QStringLiteral("confirmOrderSheet")));
  auto* sheet = qobject_cast<ConfirmOrderSheet*>(stack_->top()->content());
  ASSERT_TRUE(sheet);
  EXPECT_EQ(inTop<TextLabel>(QStringLiteral("planPeriodPrice"))->text(), "¥9.90");

  struct Case {
    const char* code;
    bool valid;
    const char* message;
  };
  // The first code is typed with blanks around it, and the request body checked below shows that
  // they are cut off. The third code is refused because of the chosen period, not because it is
  // unknown.
  const Case cases[] = {
      {" TAKE5 ", true, "立减五元:立减 ¥5"},
      {"NOPE", false, "优惠券无效"},
      {"YEARLY", false, "这个优惠码只能用于年付,当前选的是月付"},
  };
  for (const Case& c : cases) {
    sheet->couponField()->setText(QString::fromUtf8(c.code));
    sheet->verifyButton()->click();
    // While the panel answers the button says so and waits.
    EXPECT_TRUE(sheet->verifying());
    EXPECT_EQ(sheet->verifyButton()->text(), "shopVerifying");
    EXPECT_FALSE(sheet->verifyButton()->isEnabled());
    // The next case must not click earlier: verify() returns at once while a check is running, so
    // that code would never be asked about.
    ASSERT_TRUE(until([&] { return !sheet->verifying(); }));
    EXPECT_EQ(sheet->couponValid(), c.valid) << c.code;
    EXPECT_EQ(sheet->couponMessage()->text(), QString::fromUtf8(c.message));
    EXPECT_TRUE(sheet->verifyButton()->isEnabled());
  }
  const auto checks = server_.requests(at("coupons/check"));
  // One request per code: the clicks above sent nothing twice.
  ASSERT_EQ(checks.size(), 3);
  // The body names the code and the plan but not the period, although the message for YEARLY
  // depends on the period.
  EXPECT_EQ(checks.first().body, "code=TAKE5&plan_id=1");
  // An empty field asks nothing.
  sheet->couponField()->setText(QStringLiteral("   "));
  // Three blanks trim to an empty code, so verify() returns before it sets the verifying flag and
  // the request count stays at 3.
  sheet->verifyButton()->click();
  EXPECT_FALSE(sheet->verifying());
  EXPECT_EQ(server_.requests(at("coupons/check")).size(), 3);

  // A rejected code is sent all the same, trimmed.
  sheet->couponField()->setText(QStringLiteral(" NOPE "));
  // "Go pay" closes the sheet with the trimmed field text and does not look at the verdict of the
  // last check.
  ASSERT_TRUE(click(QStringLiteral("confirmOrderGoPay")));
  ASSERT_TRUE(until([&] { return done->finished; }));
  EXPECT_EQ(orderBodies(), QStringList{"plan_id=1&period=month_price&coupon_code=NOPE"});

  // An empty field orders without a coupon.
  panel_->orders.clear();
  // The first order is still unpaid, because Pay::url only opens a page. It was removed above so
  // that this purchase does not end up in the pending order dialog.
  auto second = buyMonthly();
  ASSERT_TRUE(until([&] { return second->finished; }));
  // Without a code the coupon_code key is left out altogether, not sent with an empty value.
  EXPECT_EQ(orderBodies().last(), "plan_id=1&period=month_price");
}

// Two ways to lose the sheet's caller or its answer. Both have to end silently, with no toast and
// no order request.
TEST_F(PurchaseFlowTest, CancellingTheSheetOrLosingThePageEndsWithoutAnOrder) {
  // Cancel, with a coupon check still on its way: its answer is dropped.
  auto cancelled = startTask(PurchaseFlow::buy(page_, QStringLiteral("month_price"), plan(1), toast()));
  ASSERT_TRUE(waitTop(QStringLiteral("confirmOrderSheet")));
  inTop<TextField>(QStringLiteral("couponField"))->setText(QStringLiteral("TAKE5"));
  ASSERT_TRUE(click(QStringLiteral("couponVerify")));
  // The sheet closes while check() is still suspended. When the answer arrives, check() finds the
  // sheet gone or its route inactive and returns without touching the widgets.
  ASSERT_TRUE(click(QStringLiteral("confirmOrderCancel")));
  ASSERT_TRUE(until([&] { return cancelled->finished; }));
  // The request has to have reached the panel before settling, otherwise the late answer would not
  // be exercised at all.
  ASSERT_TRUE(until([&] { return server_.requests(at("coupons/check")).size() == 1; }));
  clock_.settle();

  // The page goes while the sheet is up.
  auto gone = startTask(PurchaseFlow::buy(page_, QStringLiteral("month_price"), plan(1), toast()));
  ASSERT_TRUE(waitTop(QStringLiteral("confirmOrderSheet")));
  // The sheet sits on the root stack and not in the page, so it outlives the page and can still be
  // confirmed. The flow notices the loss only after that wait.
  delete page_.data();
  ASSERT_TRUE(click(QStringLiteral("confirmOrderGoPay")));
  ASSERT_TRUE(until([&] { return gone->finished; }));

  EXPECT_TRUE(toasts_.isEmpty());
  EXPECT_TRUE(orderBodies().isEmpty());
}

// Walks through the answers to the pending order dialog (dismiss, pay the old order, cancel it and
// order again) and then through refusals that leave nothing to pay.
TEST_F(PurchaseFlowTest, APendingOrderIsPaidOrCancelledAndOrderedAgainOrKept) {
  methods({{7, Pay::paid}});
  // A conflict is recognised by the wording of the panel's message. Three phrasings count,
  // including an order still being activated, while a refusal about the period does not.
  EXPECT_TRUE(PurchaseFlow::isPendingConflict(QStringLiteral("您有未付款的订单")));
  EXPECT_TRUE(PurchaseFlow::isPendingConflict(QStringLiteral("存在未支付订单")));
  EXPECT_TRUE(PurchaseFlow::isPendingConflict(QStringLiteral("有开通中的订单")));
  EXPECT_FALSE(PurchaseFlow::isPendingConflict(QStringLiteral("该订阅周期无法进行购买")));

  // Dismissed: the old order stays.
  panelOrder("TW_OLD", 0);
  auto kept = buyMonthly();
  ASSERT_TRUE(waitTop(QStringLiteral("pendingOrderDialog")));
  EXPECT_EQ(OverlayInspector(stack_.get()).top().actions,
            (QStringList{"shopGoPayThatOne", "shopCancelOldAndReorder"}));
  // A pop without a value is a dismissal, distinct from the false and true that the two buttons
  // return.
  stack_->top()->pop();
  ASSERT_TRUE(until([&] { return kept->finished; }));
  EXPECT_EQ(toasts_.last(), "info:shopKeptOldOrder");
  EXPECT_EQ(statusAtPanel("TW_OLD"), 0);
  // Cancelling may go through either of two paths, so both have to be free of requests.
  EXPECT_TRUE(server_.requests(at("order/cancel")).isEmpty());
  EXPECT_TRUE(server_.requests(at("orders/cancel")).isEmpty());

  // Pay that one: found among the pending orders, newest first.
  panelOrder("TW_NEWER", 0, 1'800'000'000);
  // TW_OLD is still unpaid from the step above, so two orders are pending and the flow has to pick
  // the newer one.
  auto payOld = buyMonthly();
  ASSERT_TRUE(waitTop(QStringLiteral("pendingOrderDialog")));
  ASSERT_TRUE(click(QStringLiteral("pendingPayOld")));
  ASSERT_TRUE(until([&] { return payOld->finished; }));
  EXPECT_EQ(statusAtPanel("TW_NEWER"), 3);
  EXPECT_EQ(statusAtPanel("TW_OLD"), 0);
  EXPECT_EQ(logLines(QStringLiteral("未付订单: 用户选择去付 TW_NEWER")).size(), 1);
  EXPECT_EQ(toasts_.last(), "success:shopPaySuccessToast");
  ASSERT_TRUE(settleRefreshAfterPaid());

  // Cancel and order again: the order this process set out to pay is named
  // directly; a wrong name falls back to cancelling every pending order.
  struct Case {
    const char* lastTradeNo;
    const char* logged;
  };
  // The three ways to cancel: a remembered number that exists is cancelled directly, one that does
  // not falls back to the order history, and with none remembered there is no log line to check.
  const Case cases[] = {{"TW_OLD", "取消订单: 直接点名 TW_OLD(跳过拉全部订单)"},
                        {"TW_NOT_THERE", "取消订单: 点名没成功,改为翻全部订单历史(会慢)"},
                        {"", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastTradeNo);
    panel_->orders.clear();
    panelOrder("TW_OLD", 0);
    // Without this reset, lines logged by an earlier case would count towards the single one
    // expected below.
    DiagLog::resetForTest();
    PurchaseFlow::setLastTradeNo(QString::fromLatin1(c.lastTradeNo));
    auto again = buyMonthly();
    ASSERT_TRUE(waitTop(QStringLiteral("pendingOrderDialog")));
    ASSERT_TRUE(click(QStringLiteral("pendingReorder")));
    ASSERT_TRUE(until([&] { return again->finished; }));
    // Status 2 is a cancelled order; the new one checked below reaches 3, paid.
    EXPECT_EQ(statusAtPanel("TW_OLD"), 2);
    // The new order comes first in the panel's list. The comparison with TW_OLD guards that
    // assumption.
    const QString fresh = QString::fromStdString(panel_->orders.first().value("trade_no", std::string()));
    EXPECT_NE(fresh, "TW_OLD");
    EXPECT_EQ(statusAtPanel(fresh), 3);
    if (c.logged) {
      EXPECT_EQ(logLines(QString::fromUtf8(c.logged)).size(), 1);
    }
    EXPECT_TRUE(PurchaseFlow::lastTradeNo().isEmpty());
    ASSERT_TRUE(settleRefreshAfterPaid());
  }

  // Pay that one, with nothing pending to be found.
  panel_->orders.clear();
  // A fixed reply stands in for the panel's own answer, so the order is refused as a conflict
  // although the list is empty. The last case cleared the remembered number too, which leaves no
  // order to find.
  server_.reply("POST", at("orders"), peers::PanelResponse::json(R"({"message":"您有未支付的订单"})", 400));
  toasts_.clear();
  auto notFound = buyMonthly();
  ASSERT_TRUE(waitTop(QStringLiteral("pendingOrderDialog")));
  ASSERT_TRUE(click(QStringLiteral("pendingPayOld")));
  ASSERT_TRUE(until([&] { return notFound->finished; }));
  EXPECT_EQ(logLines(QStringLiteral("未付订单: 用户选了去付,但没找到单号")).size(), 1);
  EXPECT_EQ(toasts_.last(), "error:shopPendingOrderNotFound");

  // A refusal for another reason is the panel's message.
  server_.reply("POST", at("orders"), peers::PanelResponse::json(R"({"message":"该订阅已售罄"})", 400));
  // This message matches none of the conflict phrasings, so the flow ends by itself without a
  // dialog.
  auto refused = buyMonthly();
  ASSERT_TRUE(until([&] { return refused->finished; }));
  EXPECT_EQ(toasts_.last(), "error:该订阅已售罄");
  server_.reply("POST", at("orders"), peers::PanelResponse::json(R"({"data":null})", 500));
  auto silent = buyMonthly();
  ASSERT_TRUE(until([&] { return silent->finished; }));
  // The reply carries no message to show, so the flow falls back to its own text.
  EXPECT_EQ(toasts_.last(), "error:shopCreateOrderFailed");
}

// Four methods against a limit of three attempts: the limit ends the flow while a method is still
// untried, so no "all payments failed" toast appears.
TEST_F(PurchaseFlowTest, ThreeFailedAttemptsWithFourMethodsEndAfterThePause) {
  methods({{1, Pay::failed}, {2, Pay::qr}, {3, Pay::failed}, {4, Pay::failed}});
  panelOrder("TW_A", 0);
  auto done = pay(QStringLiteral("TW_A"));
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(waitTop(QStringLiteral("paymentMethodSheet")));
    const RouteSnapshot sheet = OverlayInspector(stack_.get()).top();
    // From the second attempt on, the title asks for another method.
    EXPECT_TRUE(sheet.body.startsWith(attempt == 1 ? "shopPickPaymentTitle" : "shopPickAnotherPayment"));
    // The methods tried already are disabled and say why.
    for (int id = 1; id <= 4; ++id) {
      auto* row = inTop<ChoiceRow>(QStringLiteral("paymentMethod:%1").arg(id));
      ASSERT_TRUE(row);
      // Attempt n uses method n, so the ids below n have failed already. At attempt 3, rows 1 and
      // 2 are disabled while 3 and 4 stay open.
      EXPECT_EQ(row->isEnabled(), id >= attempt) << id;
      EXPECT_EQ(row->look().subtitle, id < attempt ? "shopMethodFailedJustNow" : "") << id;
    }
    ASSERT_TRUE(click(QStringLiteral("paymentMethod:%1").arg(attempt)));
    // An attempt adds two toasts, "creating payment" and its failure, so attempt 2 ends at four.
    // The pause begins only after the failure, and moving the clock earlier would not count
    // towards it.
    ASSERT_TRUE(until([&] { return top().isEmpty() && toasts_.size() == attempt * 2; }));
    // One millisecond short of kRetryPause (1200 ms) the next sheet must not be up yet; the last
    // millisecond lets it come.
    clock_.advance(1199ms);
    EXPECT_EQ(top(), "");
    clock_.advance(1ms);
  }
  ASSERT_TRUE(until([&] { return done->finished; }));
  EXPECT_EQ(toasts_, (QStringList{"info:shopCreatingPayment", "error:支付渠道维护中,请换一个",
                                  "info:shopCreatingPayment", "error:shopQrNotSupported",
                                  "info:shopCreatingPayment", "error:支付渠道维护中,请换一个"}));
  EXPECT_EQ(statusAtPanel("TW_A"), 0);
  // The order stays unpaid and remembered, so it can still be paid or cancelled by name.
  EXPECT_EQ(PurchaseFlow::lastTradeNo(), "TW_A");
}

// With two methods the flow runs out of them before it reaches the limit of three attempts.
TEST_F(PurchaseFlowTest, TwoOfTwoFailingEndsAtOnceAndADismissedSheetKeepsTheOrder) {
  methods({{1, Pay::failed}, {2, Pay::broken}});
  panelOrder("TW_A", 0);
  auto done = pay(QStringLiteral("TW_A"));
  ASSERT_TRUE(waitTop(QStringLiteral("paymentMethodSheet")));
  ASSERT_TRUE(click(QStringLiteral("paymentMethod:1")));
  ASSERT_TRUE(until([&] { return toasts_.size() == 2; }));
  clock_.advance(1200ms);
  // Only one method left, and still the sheet, with the failed one disabled.
  ASSERT_TRUE(waitTop(QStringLiteral("paymentMethodSheet")));
  EXPECT_FALSE(inTop<ChoiceRow>(QStringLiteral("paymentMethod:1"))->isEnabled());
  ASSERT_TRUE(click(QStringLiteral("paymentMethod:2")));
  // The clock was not moved after the second failure, so finishing here shows that there is no
  // pause when nothing is left to try.
  ASSERT_TRUE(until([&] { return done->finished; }));
  // Skips the two toasts of the first attempt. The panel's 502 is shown as a hint to try another
  // method, followed by the closing toast.
  EXPECT_EQ(toasts_.mid(2), (QStringList{"info:shopCreatingPayment",
                                         "error:这个支付方式暂时用不了(服务器故障 502),请换一个试试",
                                         "error:shopAllPaymentsFailed"}));

  // Dismissing the sheet: "cancelled" at first, "kept in your orders" later.
  struct Case {
    int failFirst;
    const char* toast;
  };
  // The same order serves both rounds, because a failed or dismissed payment leaves it unpaid.
  // Only the number of failures before the dismissal changes the toast.
  for (const Case c : {Case{0, "info:shopCanceled"}, Case{1, "info:shopOrderKeptInOrders"}}) {
    toasts_.clear();
    auto dismissed = pay(QStringLiteral("TW_A"));
    if (c.failFirst) {
      ASSERT_TRUE(waitTop(QStringLiteral("paymentMethodSheet")));
      ASSERT_TRUE(click(QStringLiteral("paymentMethod:1")));
      ASSERT_TRUE(until([&] { return toasts_.size() == 2; }));
      clock_.advance(1200ms);
    }
    ASSERT_TRUE(waitTop(QStringLiteral("paymentMethodSheet")));
    stack_->top()->pop();
    ASSERT_TRUE(until([&] { return dismissed->finished; }));
    EXPECT_EQ(toasts_.last(), c.toast);
    EXPECT_EQ(statusAtPanel("TW_A"), 0);
  }
}

// The order's status decides whether a payment is attempted at all: 3 shows the paid dialog, 1 and
// 2 end with a toast, and 0 goes on to the methods.
TEST_F(PurchaseFlowTest, TheOrdersStatusComesFirst) {
  methods({{7, Pay::paid}});
  // Completed: the paid dialog, no payment.
  panelOrder("TW_DONE", 3);
  // Set beforehand so that the check below can tell that the flow cleared it.
  PurchaseFlow::setLastTradeNo(QStringLiteral("TW_DONE"));
  auto paid = pay(QStringLiteral("TW_DONE"));
  ASSERT_TRUE(waitTop(QStringLiteral("paidDialog")));
  EXPECT_EQ(OverlayInspector(stack_.get()).top().title, "shopPaidDialogTitle");
  // Unlike the payment link dialog, this one is awaited: the flow finishes only once it is closed.
  EXPECT_FALSE(paid->finished);
  ASSERT_TRUE(click(QStringLiteral("paidOk")));
  ASSERT_TRUE(until([&] { return paid->finished; }));
  EXPECT_TRUE(PurchaseFlow::lastTradeNo().isEmpty());

  struct Case {
    int status;
    const char* toast;
  };
  for (const Case c : {Case{1, "success:shopOrderActivating"}, Case{2, "error:shopOrderCanceledReorder"}}) {
    panel_->orders.clear();
    panelOrder("TW_X", c.status);
    toasts_.clear();
    auto done = pay(QStringLiteral("TW_X"));
    ASSERT_TRUE(until([&] { return done->finished; }));
    // Exactly one toast, so no "creating payment" was announced for these orders.
    EXPECT_EQ(toasts_, QStringList{QString::fromLatin1(c.toast)});
  }
  EXPECT_TRUE(server_.requests(at("orders/pay")).isEmpty());

  // A status that does not come within 3 s counts as unpaid (it would have
  // said completed).
  panel_->orders.clear();
  panelOrder("TW_SLOW", 0);
  methods({{7, Pay::url}});
  // The delay is real time while the 3 s limit runs on the fixture's clock, so the test can let
  // the limit pass before the answer arrives. If the late 3 were used, the paid dialog would
  // appear instead of a payment.
  server_.reply("GET", at("orders/status"),
                peers::PanelResponse::json(R"({"data":3})").withDelay(1500ms));
  toasts_.clear();
  auto slow = pay(QStringLiteral("TW_SLOW"));
  // The methods are requested while the status is still outstanding, so the two requests overlap.
  ASSERT_TRUE(until([&] { return !server_.requests(at("orders/methods")).isEmpty(); }));
  clock_.settle();
  // Nothing is announced before the status is known or its limit has passed.
  EXPECT_TRUE(toasts_.isEmpty());
  clock_.advance(PurchaseFlow::kStatusLimit);
  ASSERT_TRUE(until([&] { return slow->finished; }));
  EXPECT_EQ(toasts_, (QStringList{"info:shopCreatingPayment", "info:shopBrowserOpened",
                                  "info:shopPaidHint"}));
  // The late answer lands while the panel is still there.
  QTest::qWait(1600);

  // No methods at all.
  panel_->orders.clear();
  panelOrder("TW_NONE", 0);
  // Replaces the delayed "completed" reply from above, which would otherwise end this flow before
  // it looks at the methods.
  server_.reply("GET", at("orders/status"), peers::PanelResponse::json(R"({"data":0})"));
  panel_->methods = nlohmann::ordered_json::array();
  toasts_.clear();
  auto none = pay(QStringLiteral("TW_NONE"));
  ASSERT_TRUE(until([&] { return none->finished; }));
  EXPECT_EQ(toasts_, QStringList{"error:shopNoPaymentMethods"});
  // The order is remembered even though no payment could be started.
  EXPECT_EQ(PurchaseFlow::lastTradeNo(), "TW_NONE");
}

TEST_F(PurchaseFlowTest, ThePlanIsRefreshedTwoSixAndFourteenSecondsAfterPayment) {
  int refreshes = 0;
  // The listener counts refreshes that have come back, not requests sent.
  const int listener = SubscriptionRefresh::addListener([&](const AirportSession&) { ++refreshes; });
  // The record still shows the traffic used up: three refreshes, then the
  // connect-time recheck takes over.
  panel_->subscription["u"] = 107374182400LL;
  // The clock stands still, so the first wait begins here and nothing is refreshed until the loop
  // moves it.
  auto stale = startTask(PurchaseFlow::refreshAfterPaid());
  // Each wait starts when the refresh before it has come back.
  for (const auto& [wait, count] : {std::pair{2000ms, 1}, std::pair{4000ms, 2}, std::pair{8000ms, 3}}) {
    // The waits of 2, 4 and 8 s add up to the refreshes at 2, 6 and 14 s. One millisecond before a
    // refresh is due, the count is still the old one.
    clock_.advance(wait - 1ms);
    EXPECT_EQ(refreshes, count - 1);
    clock_.advance(1ms);
    const int expected = count;  // clang 14 cannot capture a structured binding
    // The refresh has to come back before the clock moves again, since the next wait starts only
    // then.
    ASSERT_TRUE(until([&] { return refreshes == expected; })) << count;
  }
  ASSERT_TRUE(until([&] { return stale->finished; }));
  EXPECT_EQ(logLines(QStringLiteral("支付: 刷了几次套餐仍是旧状态,交给连接前复核兜底")).size(), 1);

  // A record in force ends it at the first refresh.
  panel_->subscription["u"] = 0;
  auto fresh = startTask(PurchaseFlow::refreshAfterPaid());
  clock_.advance(2000ms);
  ASSERT_TRUE(until([&] { return fresh->finished; }));
  // Three refreshes from the stale run plus one from this run, which stops as soon as the record
  // is in force.
  EXPECT_EQ(refreshes, 4);
  // The listener refers to the local counter, so it must not outlive this function.
  SubscriptionRefresh::removeListener(listener);
  EXPECT_EQ(logLines(QStringLiteral("支付: 套餐已刷新到位")).size(), 1);
}

}  // namespace
}  // namespace tarnwick::app
