/*
 * Runs the renewal flow against the fixture's panel, overlay stack and clock, and checks the
 * period picker's labels and ordering separately. renew() starts the coroutine; a test then waits
 * for a named sheet to reach the top, clicks in it and waits for the task to finish. Results are
 * read from the recorded toasts, the count of plans-tab openings and the order bodies sent. Texts
 * are compared as message keys, so the expectations do not depend on translations.
 */
#include "app/screens/purchase/renew_flow.h"

#include <gtest/gtest.h>

#include "app/screens/purchase/plan_period_picker.h"
#include "app/screens/purchase/purchase_widgets.h"
#include "app/testing/purchase_fixture.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using tarnwick::testing::startTask;

// Keeps the prices in the order given, so a test can hand them over unsorted.
Plan pricedPlan(QList<std::pair<QString, qint64>> prices) {
  Plan plan;
  plan.id = 9;
  plan.name = QStringLiteral("P");
  plan.prices = std::move(prices);
  return plan;
}

TEST(PlanPeriodsTest, LabelsAndTheOrderOfThePicker) {
  KeyEchoCatalogue echo(KeyEchoCatalogue::en);
  // The last pair covers a period without a label of its own: its key comes back unchanged.
  const std::pair<const char*, const char*> labels[] = {
      {"month_price", "planPeriodMonth"},        {"quarter_price", "planPeriodQuarter"},
      {"half_year_price", "planPeriodHalfYear"}, {"year_price", "planPeriodYear"},
      {"two_year_price", "planPeriodTwoYear"},   {"three_year_price", "planPeriodThreeYear"},
      {"onetime_price", "planPeriodOnetime"},    {"weekly_price", "weekly_price"},
  };
  for (const auto& [key, label] : labels) EXPECT_EQ(periodLabel(key), label) << key;

  // Period order whatever order the prices came in, the last period first
  // when the plan still prices it.
  const Plan plan = pricedPlan({{"year_price", 9900}, {"month_price", 990}, {"quarter_price", 2700}});
  struct Case {
    const char* last;
    QStringList periods;
  };
  // The prices arrive as year, month, quarter. With no last period they sort to month, quarter,
  // year; a last period of year moves to the front while the others keep their order. The plan has
  // no onetime price, so that case must match the empty one.
  const Case cases[] = {
      {"", {"month_price", "quarter_price", "year_price"}},
      {"year_price", {"year_price", "month_price", "quarter_price"}},
      {"quarter_price", {"quarter_price", "month_price", "year_price"}},
      {"onetime_price", {"month_price", "quarter_price", "year_price"}},
  };
  for (const Case& c : cases) EXPECT_EQ(pickerPeriods(plan, c.last), c.periods) << c.last;
}

class RenewFlowTest : public PurchaseFixture {
 protected:
  auto renew(qint64 planId) {
    // The callback only counts, so a test can tell one opening of the plans tab from none or two.
    return startTask(runRenew(page_, [this] { ++plansOpened_; }, planId, toast()));
  }
  int plansOpened_ = 0;
};

TEST_F(RenewFlowTest, NoPlanOpensThePlansTabWithoutAsking) {
  auto done = renew(0);
  // Checked without waiting: for id 0 the coroutine ends before its first suspension.
  EXPECT_TRUE(done->finished);
  EXPECT_EQ(plansOpened_, 1);
  EXPECT_TRUE(server_.requests().isEmpty());
}

TEST_F(RenewFlowTest, TheLastPeriodComesFirstThenConfirmationThenTheOrderSheet) {
  // Plan 2 sells month, half year and year; it was last bought yearly.
  auto done = renew(2);
  // An ASSERT, because the lines below reach into the top route and need the picker to be there.
  ASSERT_TRUE(waitTop(QStringLiteral("planPeriodPicker")));
  const RouteSnapshot picker = OverlayInspector(stack_.get()).top();
  EXPECT_TRUE(picker.body.startsWith("meRenewPlanTitle(标准版)\nmeRenewPickPeriod"));
  QStringList rows;
  for (auto* row : stack_->top()->findChildren<ChoiceRow*>()) rows.append(row->objectName());
  // Year leads as the last period bought; month and half year follow in period order.
  EXPECT_EQ(rows, (QStringList{"planPeriodChoice:2:year_price", "planPeriodChoice:2:month_price",
                               "planPeriodChoice:2:half_year_price"}));
  auto* year = inTop<ChoiceRow>(QStringLiteral("planPeriodChoice:2:year_price"));
  // Only the row of the last period carries the replay icon and the subtitle; the month row below
  // shows the plain look.
  EXPECT_EQ(year->look().icon, Icon::replay);
  EXPECT_EQ(year->look().subtitle, "meRenewSameAsLast");
  EXPECT_EQ(year->look().trailing, "¥199");
  auto* month = inTop<ChoiceRow>(QStringLiteral("planPeriodChoice:2:month_price"));
  EXPECT_EQ(month->look().icon, Icon::clock);
  EXPECT_EQ(month->look().subtitle, "");

  ASSERT_TRUE(click(QStringLiteral("planPeriodChoice:2:half_year_price")));
  ASSERT_TRUE(waitTop(QStringLiteral("renewConfirmDialog")));
  const RouteSnapshot confirm = OverlayInspector(stack_.get()).top();
  EXPECT_EQ(confirm.title, "meRenewPlanTitle(标准版)");
  EXPECT_EQ(confirm.body, "标准版  ·  planPeriodHalfYear\n¥108");
  EXPECT_EQ(confirm.actions, (QStringList{"cancel", "shopConfirmOrderTitle"}));
  ASSERT_TRUE(click(QStringLiteral("renewConfirm")));
  ASSERT_TRUE(waitTop(QStringLiteral("confirmOrderSheet")));
  // Backing out at the very last sheet must still end the flow without an order.
  ASSERT_TRUE(click(QStringLiteral("confirmOrderCancel")));
  ASSERT_TRUE(until([&] { return done->finished; }));
  EXPECT_TRUE(orderBodies().isEmpty());
}

TEST_F(RenewFlowTest, OnePricedPeriodSkipsThePickerButNotTheConfirmation) {
  // Plan 3 sells only once; dismissing the confirmation orders nothing.
  auto dismissed = renew(3);
  ASSERT_TRUE(waitTop(QStringLiteral("renewConfirmDialog")));
  // Popping without a value stands for a dismissal, which confirmRenew() turns into false.
  stack_->top()->pop();
  // Waiting for the end first matters, since an order sent late would otherwise slip past the next
  // check.
  ASSERT_TRUE(until([&] { return dismissed->finished; }));
  EXPECT_TRUE(orderBodies().isEmpty());

  // A plan with only a monthly price is renewed monthly, and the order goes.
  panel_->plans = nlohmann::ordered_json::parse(R"([{"id":5,"name":"M","month_price":500}])");
  panel_->subscription["plan_id"] = 5;
  methods({{7, peers::PortalPanel::PayReply::paid}});
  auto monthly = renew(5);
  ASSERT_TRUE(waitTop(QStringLiteral("renewConfirmDialog")));
  ASSERT_TRUE(click(QStringLiteral("renewConfirm")));
  ASSERT_TRUE(waitTop(QStringLiteral("confirmOrderSheet")));
  ASSERT_TRUE(click(QStringLiteral("confirmOrderGoPay")));
  ASSERT_TRUE(until([&] { return monthly->finished; }));
  // Comparing the whole list also catches a second order, not just a wrong one.
  EXPECT_EQ(orderBodies(), QStringList{"plan_id=5&period=month_price"});
  EXPECT_EQ(toasts_.last(), "success:shopPaySuccessToast");
  ASSERT_TRUE(settleRefreshAfterPaid());
}

TEST_F(RenewFlowTest, APlanOffTheShelfOrNoPlanListSaysSo) {
  // Not in the list: the plans tab opens 900 ms after the message.
  auto offShelf = renew(42);
  ASSERT_TRUE(until([&] { return !toasts_.isEmpty(); }));
  EXPECT_EQ(toasts_, QStringList{"error:mePlanOffShelf"});
  // 899 ms must not be enough and one more must be, which pins the pause at exactly 900 ms.
  clock_.advance(899ms);
  EXPECT_EQ(plansOpened_, 0);
  clock_.advance(1ms);
  EXPECT_TRUE(offShelf->finished);
  EXPECT_EQ(plansOpened_, 1);
  // runRenew() skips the last-period lookup for an unlisted plan, so nothing reaches this
  // endpoint.
  EXPECT_TRUE(server_.requests(at("orders")).isEmpty());

  // In the list without a price.
  panel_->plans = nlohmann::ordered_json::parse(R"([{"id":6,"name":"Free","month_price":0}])");
  toasts_.clear();
  auto unpriced = renew(6);
  ASSERT_TRUE(until([&] { return !toasts_.isEmpty(); }));
  EXPECT_EQ(toasts_, QStringList{"error:mePlanOffShelf"});
  clock_.advance(900ms);
  EXPECT_TRUE(unpriced->finished);

  // No list at all.
  server_.reply("GET", at("plans"), peers::PanelResponse::json(R"({"message":"boom"})", 500));
  toasts_.clear();
  auto failed = renew(2);
  ASSERT_TRUE(until([&] { return failed->finished; }));
  EXPECT_EQ(toasts_, QStringList{"error:mePlanFetchFailed"});
  // The two openings come from the two off-shelf renewals; a failed list shows its message and
  // opens no tab.
  EXPECT_EQ(plansOpened_, 2);
}

}  // namespace
}  // namespace tarnwick::app
