#include "app/screens/orders/orders_page.h"

#include <QApplication>
#include <QScrollBar>
#include <QPointer>
#include <QSet>
#include <QTest>
#include <gtest/gtest.h>

#include "app/async/spawn.h"
#include "app/l10n/app_loc.h"
#include "app/panel/v2board.h"
#include "app/testing/overlay_inspector.h"
#include "app/testing/portal_test_fixture.h"
#include "app/ui/page_header.h"
#include "app/ui/pull_to_refresh.h"
#include "app/ui/system_look.h"
#include "app/ui/text_label.h"
#include "app/ui/tokens.h"

namespace tarnwick::app {
namespace {

using Json = nlohmann::ordered_json;

Json order(const char* tradeNo, Json status, Json amount, Json createdAt = nullptr) {
  Json o = Json::object();
  o["trade_no"] = tradeNo;
  o["plan"] = {{"id", 1}, {"name", "标准版"}};
  o["period"] = "month_price";
  o["total_amount"] = amount;
  o["status"] = status;
  if (!createdAt.is_null()) o["created_at"] = createdAt;
  return o;
}

// The page against the stand-in panel in a root page stack.
class OrdersPageTest : public PortalFixture {
 protected:
  void SetUp() override {
    PortalFixture::SetUp();
    V2Board::clearOrdersCache();
    SystemLook::setSource(std::make_unique<FixedLookSource>(SystemLookState{false, true}));
  }
  void TearDown() override {
    delete stack;
    V2Board::clearOrdersCache();
    SystemLook::setSource(std::make_unique<FixedLookSource>(SystemLookState{false, false}));
    PortalFixture::TearDown();
  }

  OrdersPage* make(int width = 900) {
    OrdersPageDeps deps = OrdersPageDeps::panel();
    deps.payOrder = [this](QWidget*, ShopToast toast, QString tradeNo) -> QCoro::Task<> {
      paid.append(tradeNo);
      toast(QStringLiteral("opened"), {});
      co_return;
    };
    stack = new RootPageStack;
    page = new OrdersPage(deps);
    stack->setPage(page);
    stack->resize(width, 760);
    stack->show();
    settle();
    return page;
  }
  void settle() { ASSERT_TRUE(QTest::qWaitFor([&] { return !page->loading(); }, 20'000)); }
  // Waits for the load that a step started.
  void reloaded(qsizetype fetchesBefore) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return fetches() > fetchesBefore && !page->loading(); }, 20'000));
  }
  qsizetype fetches() const { return server_.requests(at(QStringLiteral("orders"))).size(); }

  RootPageStack* stack = nullptr;
  OrdersPage* page = nullptr;
  OverlayInspector overlays{nullptr};
  QStringList paid;
};

TEST_F(OrdersPageTest, EveryStatusWithItsBadgeAmountAndActions) {
  panel_->orders = {order("T0", 0, 1990, 1741309500), order("T1", "1", "3000"),
                    order("T2", 2, 990), order("T3", 3, 19900, 0), order("T7", 7, "12.5"),
                    order("T8", 3, 100, 1'000'000'000'000'000'000),
                    order("T9", 3, 100, -1'000'000'000'000'000'000)};
  make();
  ASSERT_EQ(page->cards().size(), 7);
  const struct {
    const char* label;
    QColor colour;
    bool actions;
  } expected[] = {{"orderStatusPending", kWarn(), true},
                  {"orderStatusOpening", kAccent(), false},
                  {"orderStatusCanceled", inkSoftColour(), false},
                  {"orderStatusDone", kGood(), false},
                  {"orderStatusUnknown", inkSoftColour(), false}};
  const QStringList labels = {L().orderStatusPending(), L().orderStatusOpening(),
                              L().orderStatusCanceled(), L().orderStatusDone(),
                              L().orderStatusUnknown()};
  for (int i = 0; i < 5; ++i) {
    OrderCard* card = page->cards()[i];
    EXPECT_EQ(card->statusLabel()->text(), labels[i]) << expected[i].label;
    EXPECT_EQ(OrdersPage::statusColor(page->orders()[i].status), expected[i].colour)
        << expected[i].label;
    EXPECT_EQ(card->payButton() != nullptr, expected[i].actions) << expected[i].label;
    EXPECT_EQ(card->cancelButton() != nullptr, expected[i].actions) << expected[i].label;
  }
  EXPECT_EQ(page->cards()[0]->amountLabel()->text(), QStringLiteral("¥19.90"));
  EXPECT_EQ(page->cards()[1]->amountLabel()->text(), QStringLiteral("¥30"));
  // Not a whole number of cents: unreadable, never rounded.
  EXPECT_EQ(page->cards()[4]->amountLabel()->text(), L().shopAmountUnreadable());
  // Local time; a creation time of 0 shows as empty; none shows no row.
  EXPECT_EQ(page->cards()[0]->timeLabel()->text(),
            QDateTime::fromSecsSinceEpoch(1741309500).toString(QStringLiteral("yyyy-MM-dd HH:mm")));
  EXPECT_EQ(page->cards()[3]->timeLabel()->text(), QString());
  // Beyond the calendar: empty too, never a wrapped or broken stamp.
  EXPECT_EQ(page->cards()[5]->timeLabel()->text(), QString());
  EXPECT_EQ(page->cards()[6]->timeLabel()->text(), QString());
  EXPECT_EQ(page->cards()[1]->timeLabel(), nullptr);
  EXPECT_FALSE(page->banner()->isVisibleTo(page));
}

// The cards built now lie one under the other, 12 px apart, in the
// orders' order, without a gap in the indices.
void expectAColumn(const QList<OrderCard*>& cards) {
  for (qsizetype i = 1; i < cards.size(); ++i) {
    const QRect above = cards[i - 1]->parentWidget()->geometry();
    const QRect below = cards[i]->parentWidget()->geometry();
    EXPECT_EQ(below.top(), above.bottom() + 1 + 12) << cards[i]->objectName().toStdString();
    EXPECT_EQ(cards[i]->objectName().mid(7).toInt(), cards[i - 1]->objectName().mid(7).toInt() + 1);
  }
}

TEST_F(OrdersPageTest, ALongListBuildsOnlyTheCardsNearTheView) {
  const int count = 300;
  panel_->orders.clear();
  for (int i = 0; i < count; ++i) {
    Json o = order(QStringLiteral("T%1").arg(i).toUtf8().constData(), i % 4, 100 + i,
                   i % 3 == 0 ? Json(1741309500 + i) : Json());
    // Now and then a plan name that takes two lines.
    if (i % 7 == 3) o["plan"]["name"] = std::string(60, 'W');
    panel_->orders.append(o);
  }
  make();
  QApplication::processEvents();
  // A refresh builds what the view holds and a screen beyond, not the list.
  const qsizetype aFew = 40;
  ASSERT_FALSE(page->cards().isEmpty());
  EXPECT_LT(page->cards().size(), aFew);
  EXPECT_EQ(page->cards().first()->objectName().toStdString(), "order:T0");
  expectAColumn(page->cards());

  // Scrolled a screen at a time to the end: every card is built on its way
  // through the view, never more than a few screens' worth at once.
  QScrollBar* bar = page->pull()->verticalScrollBar();
  QSet<QString> seen;
  qsizetype most = 0;
  for (int step = 0; step < 10 * count; ++step) {
    for (OrderCard* card : page->cards()) seen.insert(card->objectName());
    most = qMax(most, page->cards().size());
    if (bar->value() == bar->maximum()) break;
    bar->setValue(bar->value() + page->pull()->viewport()->height());
    QApplication::processEvents();
  }
  QApplication::processEvents();
  EXPECT_EQ(seen.size(), count);
  EXPECT_LT(most, aFew);
  ASSERT_FALSE(page->cards().isEmpty());
  EXPECT_EQ(page->cards().last()->objectName().toStdString(), "order:T299");
  expectAColumn(page->cards());
  // The last card ends where the list does (its bottom margin aside): the
  // column is as tall as its cards.
  const QWidget* last = page->cards().last()->parentWidget();
  EXPECT_EQ(last->mapTo(page->pull()->widget(), QPoint(0, last->height())).y() + 110,
            page->pull()->widget()->height());

  // Narrower, then back: the cards near the view are laid out anew.
  stack->resize(500, 760);
  QApplication::processEvents();
  expectAColumn(page->cards());
  stack->resize(900, 760);
  QApplication::processEvents();
  expectAColumn(page->cards());

  // A refresh builds the cards anew where the list was; at the top the
  // first card is the first order's.
  const QPointer<OrderCard> old = page->cards().last();
  const qsizetype before = fetches();
  V2Board::clearOrdersCache();
  spawn(page->load(), QStringLiteral("reload"));
  reloaded(before);
  QApplication::processEvents();
  ASSERT_FALSE(page->cards().isEmpty());
  EXPECT_TRUE(old.isNull());
  EXPECT_EQ(page->cards().last()->objectName().toStdString(), "order:T299");
  EXPECT_LT(page->cards().size(), aFew);
  bar->setValue(0);
  QApplication::processEvents();
  EXPECT_EQ(page->cards().first()->objectName().toStdString(), "order:T0");
  expectAColumn(page->cards());
}

TEST_F(OrdersPageTest, EmptyFailedAndReloadedViews) {
  server_.reply("GET", at(QStringLiteral("orders")), peers::PanelResponse::text("down", 502));
  make();
  // A failed first load: the empty view with the no-network icon.
  EXPECT_TRUE(page->failed());
  EXPECT_TRUE(page->emptyView()->isVisibleTo(page));
  EXPECT_EQ(page->emptyView()->disc()->icon(), Icon::wifiOff);
  EXPECT_EQ(page->emptyView()->text()->text(), L().shopOrdersLoadFailed());

  // Pulling down retries: an empty list.
  server_.reply("GET", at(QStringLiteral("orders")), peers::PanelResponse::json(R"({"data":[]})"));
  qsizetype before = fetches();
  page->pull()->refresh();
  reloaded(before);
  EXPECT_FALSE(page->failed());
  EXPECT_EQ(page->emptyView()->disc()->icon(), Icon::receipt);
  EXPECT_EQ(page->emptyView()->text()->text(), L().shopOrdersEmpty());

  // Orders, then a failed reload: the cards stay, the banner says it.
  server_.reply("GET", at(QStringLiteral("orders")),
                peers::PanelResponse::json(R"({"data":[{"trade_no":"T9","status":3,"total_amount":100}]})"));
  V2Board::clearOrdersCache();
  before = fetches();
  page->pull()->refresh();
  reloaded(before);
  ASSERT_EQ(page->cards().size(), 1);
  server_.reply("GET", at(QStringLiteral("orders")), peers::PanelResponse::text("down", 502));
  V2Board::clearOrdersCache();
  before = fetches();
  page->header()->refreshButton()->click();
  reloaded(before);
  EXPECT_TRUE(page->failed());
  EXPECT_EQ(page->cards().size(), 1);
  EXPECT_TRUE(page->banner()->isVisibleTo(page));
  EXPECT_EQ(page->bannerText()->text(), L().shopOrdersLoadFailed());
}

TEST_F(OrdersPageTest, ARefreshWithinTheCacheTimeShowsTheCachedList) {
  make();
  const qsizetype before = fetches();
  panel_->orders.clear();
  page->header()->refreshButton()->click();
  settle();
  EXPECT_EQ(fetches(), before);
  EXPECT_EQ(page->cards().size(), 2);
}

TEST_F(OrdersPageTest, CancelAsksFirstAndPayHandsOverThenReloads) {
  panel_->orders = {order("T0", 0, 1990), order("T1", 0, 990)};
  make();
  overlays = OverlayInspector(stack);
  const QString path = at(QStringLiteral("orders/cancel"));

  // Dismissed or declined: nothing goes to the panel.
  page->cards()[0]->cancelButton()->click();
  ASSERT_EQ(overlays.count(), 1);
  EXPECT_EQ(overlays.top().title, L().shopCancelOrder());
  EXPECT_TRUE(overlays.top().body.contains(QStringLiteral("T0")));
  ASSERT_TRUE(overlays.press(L().shopThinkAgain()));
  QTest::qWait(50);
  EXPECT_TRUE(server_.requests(path).isEmpty());

  // Confirmed: cancelled at the panel, and the list reloads at once.
  qsizetype before = fetches();
  page->cards()[0]->cancelButton()->click();
  ASSERT_TRUE(overlays.press(L().shopCancelOrder()));
  reloaded(before);
  ASSERT_EQ(server_.requests(path).size(), 1);
  EXPECT_EQ(server_.requests(path)[0].formValue(QStringLiteral("trade_no")), QStringLiteral("T0"));
  EXPECT_EQ(page->orders()[0].status, 2);
  EXPECT_EQ(page->cards()[0]->payButton(), nullptr);

  // A refused cancel: the banner says so and the order stays pending.
  server_.reply("POST", path, peers::PanelResponse::json(R"({"data":false})", 400));
  page->cards()[1]->cancelButton()->click();
  ASSERT_TRUE(overlays.press(L().shopCancelOrder()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->message() == L().shopCancelFailed(); }, 20'000));
  EXPECT_TRUE(page->banner()->isVisibleTo(page));
  EXPECT_EQ(page->orders()[1].status, 0);

  // Pay: the payment gets the trade number and the page's toast, then the
  // list reloads (the payment leaves the cache as it is here).
  V2Board::clearOrdersCache();
  const qsizetype fetchesBefore = fetches();
  page->cards()[1]->payButton()->click();
  EXPECT_EQ(paid, QStringList{"T1"});
  ASSERT_TRUE(page->toaster().current());
  EXPECT_EQ(page->toaster().current()->text, QStringLiteral("opened"));
  reloaded(fetchesBefore);
}

TEST_F(OrdersPageTest, CompactHeaderBelow640) {
  make(639);
  EXPECT_FALSE(page->wide());
  EXPECT_TRUE(page->header()->compact()->isVisibleTo(page));
  stack->resize(640, 760);
  EXPECT_TRUE(page->wide());
  EXPECT_TRUE(page->header()->header()->isVisibleTo(page));
}

}  // namespace
}  // namespace tarnwick::app
