/*
 * Checks the shop's helper functions on plain values, then the whole page against the fixture's
 * panel with a fake connection. The page starts loading in its constructor, so a test sets up
 * plans, replies and the session before it calls make(), which returns once plans and balance are
 * in. Purchases stop at a Completion that the test finishes itself, so the state in between can be
 * checked. Scrolling runs on the fixture's clock and moves only when the test advances it.
 */
#include "app/screens/plans/plans_page.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "app/async/completion.h"
#include "app/async/spawn.h"
#include "app/l10n/app_loc.h"
#include "app/screens/plans/plan_card.h"
#include "app/screens/sign_in/auth_controls.h"
#include "app/testing/fake_vpn_controller.h"
#include "app/testing/portal_test_fixture.h"
#include "app/ui/controls.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/system_look.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// The limits fit columns of at least 316 px with 16 px gaps: 2 * 316 + 16 = 648 and 3 * 316 + 2 *
// 16 = 980. One pixel less drops a column.
TEST(PlansPageParts, ColumnsForContentWidths) {
  const struct {
    qreal width;
    int columns;
  } cases[] = {{300, 1}, {647, 1}, {648, 2}, {979, 2}, {980, 3}, {2000, 3}};
  for (const auto& c : cases) EXPECT_EQ(columnsFor(c.width), c.columns) << c.width;
}

// A missing reset method counts as monthly, like 0 and 1, while numbers outside 0 to 4 are
// unknown. The -99 only labels the missing value in a failure message.
TEST(PlansPageParts, ResetPeriodsAndMonthlyEquivalent) {
  const struct {
    std::optional<qint64> method;
    PlanReset reset;
  } resets[] = {{std::nullopt, PlanReset::monthly}, {0, PlanReset::monthly}, {1, PlanReset::monthly},
                {2, PlanReset::never},              {3, PlanReset::yearly},  {4, PlanReset::yearly},
                {5, PlanReset::unknown},            {-1, PlanReset::unknown}};
  for (const auto& c : resets) EXPECT_EQ(planResetOf(c.method), c.reset) << c.method.value_or(-99);
  EXPECT_EQ(trafficText(300, PlanReset::monthly), L().shopTrafficPerMonth(arg::DataGb{"300"}));
  EXPECT_EQ(trafficText(300, PlanReset::never), L().shopTrafficTotal(arg::DataGb{"300"}));
  // With an unknown reset the text gives the amount alone and claims no period.
  EXPECT_EQ(trafficText(300, PlanReset::unknown), QStringLiteral("300GB"));

  // A quarter is three months: 3000 / 3 = 1000 cents, shown without decimals, and 1000 / 3 is cut
  // to 333 cents.
  EXPECT_EQ(yuanText(perMonthCents(3000, monthsOf(QStringLiteral("quarter_price")))), QStringLiteral("¥10"));
  EXPECT_EQ(yuanText(perMonthCents(1000, monthsOf(QStringLiteral("quarter_price")))), QStringLiteral("¥3.33"));
  // A one-time price covers no number of months, so there is no monthly equivalent to work out.
  EXPECT_EQ(monthsOf(QStringLiteral("onetime_price")), 0);

  Plan plan;
  plan.prices = {{QStringLiteral("half_year_price"), 100}, {QStringLiteral("year_price"), 200}};
  EXPECT_EQ(firstPeriodOf(plan), QStringLiteral("half_year_price"));
  EXPECT_EQ(firstPeriodOf(Plan{}), QString());
}

// Prices and extras both become top-level keys of the plan; extras are written last and replace an
// equal key.
Json plan(qint64 id, const char* name, Json prices, Json extra = Json::object()) {
  Json p = Json::object();
  p["id"] = id;
  p["name"] = name;
  for (auto& [k, v] : prices.items()) p[k] = v;
  for (auto& [k, v] : extra.items()) p[k] = v;
  return p;
}

// The page against the stand-in panel, in a root page stack, with the
// account's plan taken from a scripted connection.
class PlansPageTest : public PortalFixture {
 protected:
  void SetUp() override {
    PortalFixture::SetUp();
    // The look source is shared by the whole process, so TearDown() sets another one and later
    // tests do not inherit this one.
    SystemLook::setSource(std::make_unique<FixedLookSource>(SystemLookState{false, true}));
  }
  void TearDown() override {
    // The widgets go before the fixture is taken down. If a test ended before make(), the pointer
    // is null and the delete does nothing.
    delete stack;
    SystemLook::setSource(std::make_unique<FixedLookSource>(SystemLookState{false, false}));
    PortalFixture::TearDown();
  }

  // Builds and shows the page with a scripted picker and purchase, which record their calls in
  // picked and bought.
  PlansPage* make(QSize size = {1100, 800}) {
    PlansPageDeps deps = PlansPageDeps::panel();
    deps.pickPeriod = [this](QWidget*, Plan p) -> QCoro::Task<std::optional<QString>> {
      picked.append(p.id);
      // Read at the time of the call, so a test can change the answer between two purchases.
      co_return pickAnswer;
    };
    deps.buy = [this](QWidget*, QString period, Plan p, ShopToast toast) -> QCoro::Task<> {
      bought.append(QString::number(p.id) + QLatin1Char(' ') + period);
      // The copy shares its state with the member, so purchase.complete() ends this wait, and a
      // test can put a new Completion in the member for the next purchase.
      Completion<void> wait = purchase;
      co_await wait;
      toast(QStringLiteral("paid"), ToastFlags{false, true});
    };
    stack = new RootPageStack;
    page = new PlansPage(deps, fake);
    stack->setPage(page);
    stack->resize(size);
    stack->show();
    // The balance is requested only after the plans, so both conditions are needed. A failed plan
    // load also ends loading, but the account details must arrive.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page->loading() && page->userInfo(); }, 20'000));
    return page;
  }

  // Collected anew on each call, because a load replaces the cards.
  QList<AccentButton*> buyButtons() const {
    QList<AccentButton*> out;
    for (PlanCard* card : page->grid()->cards()) out.append(card->buyButton());
    return out;
  }

  std::shared_ptr<FakeVpnController> fake = std::make_shared<FakeVpnController>();
  RootPageStack* stack = nullptr;
  PlansPage* page = nullptr;
  QList<qint64> picked;
  std::optional<QString> pickAnswer = QStringLiteral("month_price");
  QStringList bought;
  Completion<void> purchase;
};

TEST_F(PlansPageTest, ShowsThePanelsPlansBalanceAndTheAccountsPlan) {
  fake->state.session = AirportSession{};
  fake->state.session->planId = 2;
  panel_->plans.push_back(plan(4, "None", {{"month_price", ""}}));
  make();
  EXPECT_FALSE(page->failed());
  // The fixture's own three plans and the one added above.
  ASSERT_EQ(page->grid()->cards().size(), 4);
  // 1100 px less two sides of 28 leaves 1044, which is enough for three columns.
  EXPECT_EQ(page->grid()->columns(), 3);
  EXPECT_TRUE(page->balanceCard()->isVisible());
  EXPECT_EQ(page->balanceText()->text(), QStringLiteral("¥12.50"));

  PlanCard* standard = page->cardOf(2);
  ASSERT_NE(standard, nullptr);
  EXPECT_EQ(standard->objectName(), QStringLiteral("planCard:2"));
  EXPECT_EQ(standard->buyButton()->objectName(), QStringLiteral("planBuy:2"));
  EXPECT_TRUE(standard->highlighted());
  EXPECT_FALSE(page->cardOf(1)->highlighted());
  EXPECT_EQ(standard->priceLabel()->text(), QStringLiteral("¥19.90"));
  // "reset_traffic_method" 1: per month.
  EXPECT_EQ(standard->badge()->findChild<TextLabel*>()->text(),
            L().shopTrafficPerMonth(arg::DataGb{"300"}));

  // A plan without any price: the note and a disabled buy button.
  PlanCard* unpriced = page->cardOf(4);
  EXPECT_FALSE(unpriced->priced());
  EXPECT_EQ(unpriced->noPriceLabel()->text(), L().shopNoPricedPeriod());
  EXPECT_FALSE(unpriced->buyButton()->isEnabled());

  // The highlight follows the account record.
  fake->state.session->planId = 1;
  // The highlight moves without a new load, so the cards are the same objects and the pointer
  // taken earlier is still valid.
  fake->notify();
  EXPECT_TRUE(page->cardOf(1)->highlighted());
  EXPECT_FALSE(standard->highlighted());
}

TEST_F(PlansPageTest, FivePlansInThreeColumnsEndWithACentredRowOfTwo) {
  panel_->plans = Json::array();
  for (int i = 1; i <= 5; ++i) {
    // Descriptions of different lengths: the rows still end level.
    Json extra = {{"content", QStringLiteral("<p>line</p>").repeated(i).toStdString()}};
    panel_->plans.push_back(plan(i, "P", {{"month_price", 100 * i}}, extra));
  }
  make({1200, 900});
  ASSERT_EQ(page->grid()->columns(), 3);
  QList<QRect> boxes;
  // The grid places each card inside a parent box, and it is the boxes that form the rows.
  for (PlanCard* card : page->grid()->cards()) boxes.append(card->parentWidget()->geometry());
  const int gridWidth = page->grid()->width();
  const int cardWidth = boxes[0].width();
  // Two gaps lie between three cards. A grid 1144 px wide would give (1144 - 32) / 3 = 370,
  // rounded down.
  EXPECT_EQ(cardWidth, (gridWidth - 2 * 16) / 3);
  // Row one: three level cards, 16 px apart.
  EXPECT_EQ(boxes[0].top(), boxes[2].top());
  EXPECT_EQ(boxes[0].height(), boxes[2].height());
  // QRect::right() is the last pixel inside the box, hence the extra 1; the same goes for bottom()
  // below.
  EXPECT_EQ(boxes[1].left() - boxes[0].right() - 1, 16);
  // Row two: two cards, centred, 16 px below.
  EXPECT_EQ(boxes[3].top(), boxes[0].bottom() + 1 + 16);
  EXPECT_EQ(boxes[3].height(), boxes[4].height());
  const int lead = boxes[3].left();
  const int trail = gridWidth - boxes[4].right() - 1;
  EXPECT_NEAR(lead, trail, 2);
  // With card width w the full row takes 3w + 32 and the row of two 2w + 16. Half of the
  // difference, (w + 16) / 2, is left on each side; the tolerance covers rounding.
  EXPECT_NEAR(lead, (cardWidth + 16) / 2, 2);
}

TEST_F(PlansPageTest, BuyingDisablesEveryBuyButtonUntilThePurchaseEnds) {
  panel_->plans = Json::array({plan(1, "Yearly", {{"year_price", 9900}}),
                               plan(2, "Monthly", {{"month_price", 990}}),
                               plan(3, "Both", {{"month_price", 990}, {"year_price", 9900}})});
  make();
  for (AccentButton* b : buyButtons()) EXPECT_TRUE(b->isEnabled());

  // The lone yearly price buys at once, without the period picker.
  page->cardOf(1)->buyButton()->click();
  // The click runs the purchase up to its first real wait, so the state can be checked at once
  // without turning the event loop.
  EXPECT_TRUE(page->buying());
  EXPECT_EQ(bought, QStringList{"1 year_price"});
  EXPECT_TRUE(picked.isEmpty());
  for (AccentButton* b : buyButtons()) EXPECT_FALSE(b->isEnabled());
  for (PlanCard* card : page->grid()->cards()) EXPECT_FALSE(card->isEnabled());
  // A second tap meanwhile starts nothing.
  page->cardOf(2)->click();
  // The disabled card already ignores the click, so buyPlan() is also called directly to test its
  // own guard.
  spawn(page->buyPlan(page->cardOf(2)->plan()), QStringLiteral("again"));
  EXPECT_EQ(bought.size(), 1);

  // The rest of the purchase, with its toast and the release of the buttons, runs inside this
  // call.
  purchase.complete();
  EXPECT_FALSE(page->buying());
  for (AccentButton* b : buyButtons()) EXPECT_TRUE(b->isEnabled());
  ASSERT_TRUE(page->toaster().current());
  EXPECT_EQ(page->toaster().current()->kind, ToastKind::success);

  // A single monthly price asks for the period; cancelling buys nothing.
  purchase = Completion<void>();
  // No answer from the picker means that the user cancelled.
  pickAnswer.reset();
  page->cardOf(2)->click();
  EXPECT_EQ(picked, QList<qint64>{2});
  EXPECT_EQ(bought.size(), 1);
  EXPECT_FALSE(page->buying());
  // Picked: the purchase runs for that period.
  pickAnswer = QStringLiteral("year_price");
  // This plan has two prices, so the picker is asked, and the chosen yearly period is one that the
  // plan has a price for.
  page->cardOf(3)->click();
  EXPECT_EQ(bought.last(), QStringLiteral("3 year_price"));
  purchase.complete();
  EXPECT_FALSE(page->buying());
}

TEST_F(PlansPageTest, AFailedLoadShowsTheEmptyViewAndRetryLoadsAgain) {
  // The reply must be in place before make(), since the page loads as soon as it is built.
  server_.reply("GET", at(QStringLiteral("plans")), peers::PanelResponse::text("down", 500));
  make({600, 800});
  EXPECT_TRUE(page->failed());
  // 600 px is below kWideWidth, which is 640.
  EXPECT_FALSE(page->wide());
  EXPECT_TRUE(page->emptyView()->isVisible());
  EXPECT_EQ(page->emptyView()->text()->text(), L().shopPlansLoadFailed());
  EXPECT_EQ(page->emptyView()->disc()->icon(), Icon::wifiOff);

  server_.reply("GET", at(QStringLiteral("plans")), peers::PanelResponse::json(R"({"data":[]})"));
  // The retry also reads the balance again; the test ends once that is in.
  server_.reply("GET", at(QStringLiteral("me")),
                peers::PanelResponse::json(R"({"data":{"balance":"990"}})"));
  page->retryButton()->click();
  // The details from the first load are kept, so their presence alone proves nothing; only the new
  // amount of 990 shows that the second answer has come.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !page->loading() && page->userInfo()->balance == 990; }, 20'000));
  EXPECT_FALSE(page->failed());
  EXPECT_EQ(page->emptyView()->text()->text(), L().shopNoPlansHint());
  EXPECT_EQ(page->emptyView()->disc()->icon(), Icon::package);
}

TEST_F(PlansPageTest, TheAccountsPlanIsScrolledIntoViewAfterALoad) {
  panel_->plans = Json::array();
  for (int i = 1; i <= 6; ++i) panel_->plans.push_back(plan(i, "P", {{"month_price", 100}}));
  fake->state.session = AirportSession{};
  fake->state.session->planId = 6;
  // 600 px less two sides of 16 leaves 568, so there is one column and the sixth card lies well
  // below the window.
  make({600, 700});
  QScrollBar* bar = page->scroll()->verticalScrollBar();
  // The scroll is already scheduled, but the test's clock has not moved yet.
  EXPECT_EQ(bar->value(), 0);
  // The first step fires the zero-delay timer that starts the animation, and the second carries it
  // to its end.
  clock_.advance(1ms);
  clock_.advance(PlansPage::kScrollTime);
  PlanCard* card = page->cardOf(6);
  const int bottom = card->mapTo(page->scroll()->widget(), QPoint(0, card->height())).y();
  EXPECT_GT(bar->value(), 0);
  // The card's lower edge lands exactly on the viewport's. The column's bottom margin lies further
  // down, so the bar's maximum does not cut the target short.
  EXPECT_EQ(bar->value() + page->scroll()->viewport()->height(), bottom);
}

}  // namespace
}  // namespace tarnwick::app
