// The REST client against the stand-in panel on loopback.

#include "app/panel/v2board.h"

#include <gtest/gtest.h>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "app/base/diag_log_file.h"
#include "app/panel/auth_lost.h"
#include "app/testing/portal_test_fixture.h"
#include "app/testing/test_printers.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using peers::PanelRequest;
using peers::PanelResponse;

// The order cache and the lost-login state are static and outlive a test, so both are cleared on
// each side of every test. Without that, a list cached by one test could answer the first fetch of
// the next, and its request counts would be off.
class V2BoardTest : public PortalFixture {
 protected:
  void SetUp() override {
    // The base fixture is set up first and taken down last, so the two resets run while the panel
    // and the clock are in place.
    PortalFixture::SetUp();
    V2Board::clearOrdersCache();
    AuthLost::resetForTest();
  }
  void TearDown() override {
    V2Board::clearOrdersCache();
    AuthLost::resetForTest();
    PortalFixture::TearDown();
  }

  // GET requests of `name` so far.
  int requestsTo(const QString& name) const {
    // Only GET is counted, because createOrder posts to the same "orders" path that the list is
    // read from. Counting both would make every new order look like one more fetch.
    int n = 0;
    for (const auto& r : server_.requests(at(name))) n += r.method == "GET" ? 1 : 0;
    return n;
  }

  // Replaces the panel's reply of `method` `name` with `body`.
  void answer(const QByteArray& method, const QString& name, const QByteArray& body,
              int status = 200) {
    server_.reply(method, at(name), PanelResponse::json(body, status));
  }
};

TEST_F(V2BoardTest, AccountPlansMethodsAndNotices) {
  const auto user = run(V2Board::userInfo());
  ASSERT_TRUE(user);
  EXPECT_EQ(user->email, panel_->email);
  EXPECT_EQ(user->balance, 1250);
  EXPECT_EQ(user->planId, 2);
  // The header carries the login token bare, with no "Bearer " in front of it.
  EXPECT_EQ(server_.requests(at("me")).first().header("authorization"), panel_->token.toUtf8());

  // Ids and prices as numbers or numeric texts, nulls, zeros and empty texts.
  const auto plans = run(V2Board::fetchPlansOrNull());
  ASSERT_TRUE(plans);
  ASSERT_EQ(plans->size(), 3);
  // The whole list is compared, not single prices: an entry wrongly made for a null, zero or empty
  // price would show here, while a lookup by period name would miss it.
  const QList<std::pair<QString, qint64>> first{{"month_price", 990}, {"year_price", 9900}};
  EXPECT_EQ((*plans)[0].prices, first);
  EXPECT_EQ((*plans)[1].id, 2);
  EXPECT_EQ((*plans)[1].transferEnable, 300);
  EXPECT_EQ((*plans)[1].price("month_price"), 1990);
  EXPECT_EQ((*plans)[1].resetTrafficMethod, 1);
  EXPECT_EQ((*plans)[2].name, "套餐");
  const QList<std::pair<QString, qint64>> third{{"onetime_price", 29900}};
  EXPECT_EQ((*plans)[2].prices, third);

  const auto methods = run(V2Board::paymentMethods());
  ASSERT_EQ(methods.size(), 6);
  EXPECT_EQ(methods[2]["name"], "支付宝");

  const auto notices = run(V2Board::fetchNotices());
  ASSERT_EQ(notices.size(), 5);  // the first page
  EXPECT_EQ(notices[0].title, "公告 1");
  EXPECT_EQ(notices[0].text, "第 1 条公告 & 说明\n欢迎");
  EXPECT_EQ(server_.requests(at("notices")).first().query, "current=1&pageSize=5");

  // Lists that are not lists, entries that are not objects, empty notices.
  answer("GET", "plans", R"({"data":{"id":1}})");
  // An object where the list belongs gives no value at all, which a caller can tell from a panel
  // that has no plans.
  EXPECT_FALSE(run(V2Board::fetchPlansOrNull()));
  answer("GET", "orders/methods", R"({"data":[{"id":1},"x",2]})");
  // Of the three entries only the object is kept. The text and the number are skipped and do not
  // spoil the rest of the list.
  EXPECT_EQ(run(V2Board::paymentMethods()).size(), 1);
  answer("GET", "notices", R"({"data":[{"id":1,"title":" ","content":"<br>"},{"title":"T"},"x"]})");
  // The first notice has a blank title and a body that is just a line break, so nothing is left to
  // show and it is dropped. The second has neither id nor content but does have a title, which is
  // enough. The third is no object.
  const auto plain = run(V2Board::fetchNotices());
  ASSERT_EQ(plain.size(), 1);
  EXPECT_EQ(plain[0].title, "T");
  answer("GET", "me", R"({"data":[]})");
  // An empty array is not an account: user info needs an object under "data".
  EXPECT_FALSE(run(V2Board::userInfo()));
}

TEST_F(V2BoardTest, ErrorStatusesAreLoggedWithThePanelsWordsOrTheBodysHead) {
  answer("GET", "plans", R"({"message":"服务维护中"})", 503);
  EXPECT_FALSE(run(V2Board::fetchPlansOrNull()));
  // This body is no JSON, so there is no message to quote and the log falls back to the start of
  // the body.
  server_.reply("GET", at("orders/methods"),
                PanelResponse::text(QByteArray("oops ") + QByteArray(80, 'x'), 500));
  EXPECT_TRUE(run(V2Board::paymentMethods()).isEmpty());
  EXPECT_EQ(logLines("接口 /api/web/plans: HTTP=503 后台说=服务维护中").size(), 1);
  // The quoted head is 60 characters long: "oops " takes 5, which leaves room for 55 of the 80 x,
  // and the ellipsis marks the cut.
  EXPECT_EQ(logLines(QStringLiteral("接口 /api/web/orders/methods: HTTP=500 正文头=oops ") +
                     QString(55, QLatin1Char('x')) + QStringLiteral("…"))
                .size(),
            1);
  // The head is trimmed and each run of blanks, tabs and line breaks becomes one space, so a page
  // of many lines still fits one log line.
  EXPECT_EQ(V2Board::head60(QStringLiteral("  a \n\t b  ")), "a b");
}

// A panel's message as long as a reply may be is logged cut, with a note,
// before it is scrubbed: the line keeps its start, bounded, whatever the
// panel sends.
TEST_F(V2BoardTest, APanelsLongMessageIsLoggedCut) {
  // The message is 3 MiB of letters after a short readable start, far more than a log line may
  // hold, while the start lets the kept part be recognised.
  const QByteArray message = QByteArray("服务维护中 ") + QByteArray(3 * 1024 * 1024, 'm');
  answer("GET", "plans", R"({"message":")" + message + R"("})", 503);
  EXPECT_FALSE(run(V2Board::fetchPlansOrNull()));
  const QString said = QStringLiteral("接口 /api/web/plans: HTTP=503 后台说=");
  const QString whole = said + QString::fromUtf8(message);
  // The note gives the size of the whole line, the text before the message included, and counts
  // QString characters, not bytes.
  const QString kept = whole.left(DiagLog::kLineChars) +
                       QString("…(这一行共 %1 个字符,太长,只记下开头)").arg(whole.size());
  const QStringList lines = logLines(said);
  ASSERT_EQ(lines.size(), 1);
  // The line has its own prefix ending in "] ", so the end is compared. A match also proves that
  // nothing follows the note. Failure output is held to 200 characters.
  EXPECT_TRUE(lines.first().endsWith("] " + kept)) << lines.first().left(200).toStdString();
}

// An error page that repeats the request's Authorization header, with a
// login token of the common "12|…" shape: the log quotes the page's head,
// yet no file under the home holds the token afterwards.
TEST_F(V2BoardTest, ALoginTokenEchoedByAnErrorPageReachesNoFile) {
  const QByteArray canary = "Cnry7Q2xZt9LmW4pK8vB3nHd";
  // The search below is for the part after "12|" alone. A scrubber that took off just the number
  // and the bar would leave this part behind, and the test would fail.
  panel_->token = QStringLiteral("12|") + QString::fromLatin1(canary);
  signIn(panel_->token);
  DiagLog::setTestMode(false);  // the file log on, the ring saved on its timer
  Store::keepDiagLogRing();     // beside the preferences, as the running program keeps it
  for (const QByteArray& form : {QByteArray("<pre>Authorization: "),
                                 QByteArray("<pre>Authorization: Bearer "),
                                 QByteArray("<p>echo Bearer ")}) {
    // Every method and path now echoes the header. The handler copies `form`, because the loop
    // variable refers into a temporary list while the server keeps the handler.
    server_.routePrefix("*", "/", [form](const PanelRequest& r) {
      return PanelResponse::text(form + r.header("authorization") + "</pre>", 500);
    });
    // The two calls are logged in different ways, userInfo by the general request line and
    // createOrder by its own order line, so both ways of quoting a body are tried with each form.
    EXPECT_FALSE(run(V2Board::userInfo()));
    EXPECT_FALSE(run(V2Board::createOrder(1, QStringLiteral("month_price"), {})).tradeNo);
  }
  DiagLogFile::flush();
  // The steps follow the ring's way to the disk: the clock sets off the save timer, the event loop
  // runs what is due, and the last call waits for the worker. Reading the files sooner could miss
  // the ring's file.
  clock_.advance(3s);
  QCoreApplication::processEvents();
  DiagLog::settleForTest();  // the ring's file is written on a worker

  const auto logFile = DiagLogFile::path();
  ASSERT_TRUE(logFile);
  EXPECT_TRUE(logFile->startsWith(QString::fromStdString(tempHome_.root())));
  QStringList checked;
  // Hidden entries and subfolders are searched too, since the claim is about every file under the
  // home and not just the known logs.
  QDirIterator files(QString::fromStdString(tempHome_.root()), QDir::Files | QDir::Hidden,
                     QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.contains(canary)) << file.fileName().toStdString();
    // A file without the token proves little if the page was never quoted in it. The names of
    // files that hold the quote marker are kept, so the checks after the loop can tell a scrubbed
    // quote from a missing one.
    if (bytes.contains("正文头=")) checked.append(QFileInfo(file).fileName());
  }
  // The quoting lines did reach both the file log and the saved ring.
  EXPECT_TRUE(checked.contains("app.log")) << checked.join(' ').toStdString();
  EXPECT_TRUE(checked.contains("app_diag_log.txt")) << checked.join(' ').toStdString();
  DiagLogFile::resetForTest();
}

TEST_F(V2BoardTest, ClientVersionIsAskedWithTheSubscriptionTokenOnly) {
  const auto version = run(V2Board::appVersion(panel_->subscriptionToken));
  EXPECT_EQ(version.windowsVersion, "1.2.0");
  EXPECT_EQ(version.windowsDownloadUrl, "https://127.0.0.1:18444/");
  // This token is wrong and also hard to encode: a raw "&" would end the parameter and a raw "+"
  // would be read as a space, so they must go out as %26 and %2B.
  const auto wrong = run(V2Board::appVersion(QStringLiteral("a+b&c")));
  EXPECT_EQ(wrong.windowsVersion, "");
  EXPECT_EQ(wrong.windowsDownloadUrl, "");
  const auto requests = server_.requests(at("app/version"));
  ASSERT_EQ(requests.size(), 2);
  EXPECT_EQ(requests[1].query, "token=a%2Bb%26c");
  // The check is not tied to a login, so neither the good nor the refused request may carry the
  // stored one.
  for (const auto& r : requests) EXPECT_TRUE(r.header("authorization").isEmpty());
  // A 403 from the version check is no lost login.
  EXPECT_FALSE(AuthLost::pending());
}

TEST_F(V2BoardTest, OrdersAreCachedAndSharedForOneAccount) {
  // A QCoro task starts running when it is called, so the first request is already under way when
  // the second call is made, and the second waits for it. One GET then serves both.
  auto first = V2Board::fetchOrdersOrNull();
  auto joined = V2Board::fetchOrdersOrNull();  // while the first is on its way
  const auto a = run(std::move(first));
  const auto b = run(std::move(joined));
  ASSERT_TRUE(a);
  ASSERT_EQ(a->size(), 2);
  EXPECT_EQ(b->size(), 2);
  EXPECT_EQ(requestsTo("orders"), 1);
  EXPECT_EQ(logLines("订单: 已有一次拉取在路上,合并等它(不重复拉)").size(), 1);

  // The clock marks the edge of the cache's life: after 89 s the kept list still answers, and one
  // second later, at 90 s, the next call goes to the panel.
  clock_.advance(89s);
  run(V2Board::fetchOrdersOrNull());
  EXPECT_EQ(requestsTo("orders"), 1);  // served from the cache
  clock_.advance(1s);
  run(V2Board::fetchOrdersOrNull());
  EXPECT_EQ(requestsTo("orders"), 2);
  // The list was fetched a moment ago and is still fresh, yet this call goes to the panel all the
  // same.
  run(V2Board::fetchOrders());  // forced
  EXPECT_EQ(requestsTo("orders"), 3);

  // A new order makes the next call fetch again and shows the order.
  const auto created = run(V2Board::createOrder(1, QStringLiteral("month_price"), {}));
  ASSERT_TRUE(created.tradeNo);
  // This is the fourth GET: creating the order made the kept list stale, so pendingOrders has to
  // fetch. The call after it finds the new list in the cache, which is why the count stays at 4.
  const auto pending = run(V2Board::pendingOrders());
  ASSERT_EQ(pending.size(), 1);
  EXPECT_EQ(pending[0].tradeNo, *created.tradeNo);
  EXPECT_EQ(pending[0].totalAmount, 990);
  EXPECT_EQ(run(V2Board::fetchOrdersOrNull())->size(), 3);
  EXPECT_EQ(requestsTo("orders"), 4);
}

TEST_F(V2BoardTest, AnotherAccountNeverSeesTheCachedOrders) {
  ASSERT_EQ(run(V2Board::fetchOrdersOrNull())->size(), 2);
  // Another account signs in: the account's data is cleared and the panel
  // knows the new login with no orders.
  panel_->orders.clear();
  const QString other = QStringLiteral("other-login");
  server_.route("GET", at("orders"), [other](const PanelRequest& r) {
    // The reply depends on the login a request carries: none for the other account, one order for
    // anybody else. The size of a list thus tells which login fetched it.
    const bool mine = r.header("authorization") == other.toUtf8();
    return PanelResponse::json(mine ? R"({"data":[]})" : R"({"data":[{"trade_no":"OLD"}]})");
  });
  run(Store::saveAuth(other, QStringLiteral("someone@else.test")));
  EXPECT_EQ(run(V2Board::fetchOrdersOrNull())->size(), 0);
  EXPECT_EQ(requestsTo("orders"), 2);

  // A fetch still running for the old login is not joined by the new one.
  signIn(panel_->token);
  // Forced, so that a request with the old login really is on its way when the account changes,
  // whatever the cache holds.
  auto old = V2Board::fetchOrdersOrNull(true);
  run(Store::saveAuth(other, QStringLiteral("someone@else.test")));
  // Not forced, so this call would join a running fetch of its own account. Joining the old one
  // would give 1 order instead of 0.
  auto fresh = V2Board::fetchOrdersOrNull();
  EXPECT_EQ(run(std::move(old))->size(), 1);
  EXPECT_EQ(run(std::move(fresh))->size(), 0);
  EXPECT_EQ(run(V2Board::fetchOrdersOrNull())->size(), 0);  // the old list was not kept
}

TEST_F(V2BoardTest, AFetchThatBeganBeforeAnOrderWasMadeDoesNotHideIt) {
  auto before = V2Board::fetchOrdersOrNull();
  const auto created = run(V2Board::createOrder(1, QStringLiteral("year_price"), {}));
  ASSERT_TRUE(created.tradeNo);
  // The early fetch is let finish before the list is asked for again. If its list were kept, the
  // next call would be served from the cache and miss the new order.
  run(std::move(before));
  const auto orders = run(V2Board::fetchOrdersOrNull());
  ASSERT_TRUE(orders);
  EXPECT_EQ(orders->first().tradeNo, *created.tradeNo);
}

TEST_F(V2BoardTest, CreateOrderRepliesAndLogLines) {
  const auto made =
      run(V2Board::createOrder(2, QStringLiteral("year_price"), QStringLiteral("TAKE5")));
  ASSERT_TRUE(made.tradeNo);
  EXPECT_TRUE(made.tradeNo->startsWith("TW"));
  EXPECT_EQ(made.message, "");
  const PanelRequest sent = server_.requests(at("orders")).last();
  // The order goes out as a form, not as JSON, with the coupon as its last field.
  EXPECT_EQ(sent.body, "plan_id=2&period=year_price&coupon_code=TAKE5");
  EXPECT_EQ(sent.header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(panel_->orders.first()["total_amount"], 19400);
  EXPECT_EQ(logLines("下单: HTTP=200 套餐=2 周期=year_price 成功").size(), 1);

  // A pending order blocks the next one; the panel's words come back.
  const auto refused = run(V2Board::createOrder(1, QStringLiteral("month_price"), {}));
  EXPECT_FALSE(refused.tradeNo);
  EXPECT_EQ(refused.message, "您有未付款或开通中的订单,请稍后再试或将其取消");
  EXPECT_EQ(logLines("下单: HTTP=400 套餐=1 周期=month_price 失败 后台说=您有未付款").size(), 1);

  struct Case {
    const char* reply;
    std::optional<QString> tradeNo;
  };
  // The trade number is taken from either spelling of the key, or from "data" itself, where the
  // number 12345 becomes text. An empty object still counts as made, with an empty number, while
  // null data means no order even at HTTP 200.
  const Case cases[] = {
      {R"({"data":{"trade_no":"A1"}})", QStringLiteral("A1")},
      {R"({"data":{"tradeNo":"B2"}})", QStringLiteral("B2")},
      {R"({"data":12345})", QStringLiteral("12345")},
      {R"({"data":{}})", QStringLiteral("")},
      {R"({"data":null,"message":"x"})", std::nullopt},
  };
  for (const auto& c : cases) {
    answer("POST", "orders", c.reply);
    EXPECT_EQ(run(V2Board::createOrder(1, QStringLiteral("month_price"), {})).tradeNo, c.tradeNo)
        << c.reply;
  }
  server_.reply("POST", at("orders"), PanelResponse::text("bad gateway", 502));
  EXPECT_FALSE(run(V2Board::createOrder(1, QStringLiteral("month_price"), {})).tradeNo);
  EXPECT_EQ(logLines("下单: HTTP=502 套餐=1 周期=month_price 失败 正文头=bad gateway").size(), 1);
}

TEST_F(V2BoardTest, OrderStatusInEveryShape) {
  const auto made = run(V2Board::createOrder(1, QStringLiteral("month_price"), {}));
  ASSERT_TRUE(made.tradeNo);
  // A new order is pending, which is status 0.
  EXPECT_EQ(run(V2Board::orderStatus(*made.tradeNo)), 0);
  EXPECT_EQ(server_.requests(at("orders/status")).last().query,
            "trade_no=" + made.tradeNo->toUtf8());
  struct Case {
    const char* reply;
    std::optional<qint64> status;
  };
  // The status may stand in "data" itself or in an object, where "status" wins over
  // "order_status". Numeric text is read and fractions are cut, so 2.7 gives 2. Other text, a
  // bool, an array or missing data gives no status; true must not be read as 1.
  const Case cases[] = {
      {R"({"data":"3"})", 3},
      {R"({"data":2.7})", 2},
      {R"({"data":{"order_status":1}})", 1},
      {R"({"data":{"status":"2","order_status":1}})", 2},
      {R"({"data":"paid"})", std::nullopt},
      {R"({"data":true})", std::nullopt},
      {R"({"data":[3]})", std::nullopt},
      {R"({"message":"订单不存在"})", std::nullopt},
  };
  for (const auto& c : cases) {
    answer("GET", "orders/status", c.reply);
    EXPECT_EQ(run(V2Board::orderStatus(QStringLiteral("T 1"))), c.status) << c.reply;
  }
  // The space in "T 1" travels as "+", the form encoding of a query.
  EXPECT_EQ(server_.requests(at("orders/status")).last().query, "trade_no=T+1");
}

TEST_F(V2BoardTest, CheckoutInEveryReplyKindAndCancel) {
  struct Case {
    peers::PortalPanel::PayReply method;
    CheckoutKind kind;
  };
  // One order goes through all the cases, so paid has to come last: it moves the order to status
  // 3, and from then on it is no longer pending. The refusing reply and the unreadable one share
  // the kind failed.
  const Case cases[] = {
      {peers::PortalPanel::PayReply::url, CheckoutKind::url},
      {peers::PortalPanel::PayReply::scheme, CheckoutKind::scheme},
      {peers::PortalPanel::PayReply::qr, CheckoutKind::qr},
      {peers::PortalPanel::PayReply::failed, CheckoutKind::failed},
      {peers::PortalPanel::PayReply::broken, CheckoutKind::failed},
      {peers::PortalPanel::PayReply::paid, CheckoutKind::paid},
  };
  const auto made = run(V2Board::createOrder(1, QStringLiteral("month_price"), {}));
  ASSERT_TRUE(made.tradeNo);
  for (const auto& c : cases) {
    // The enumerator's number is the payment method's id, so scheme is sent as 3 and appears in
    // the log as channel 3.
    const auto result = run(V2Board::checkout(*made.tradeNo, QString::number(int(c.method))));
    EXPECT_EQ(result.kind, c.kind) << int(c.method);
  }
  // The expected text stops at "len=", since logLines also finds lines that merely contain it and
  // the link's length does not matter here.
  EXPECT_EQ(
      logLines("支付: HTTP=200 渠道=2 type=1 判定=url 字段=[type,data] data=String len=").size(),
      1);
  EXPECT_EQ(logLines("支付: HTTP=200 渠道=3 type=1 判定=scheme 字段=[type,data] data=map(pay_url)")
                .size(),
            1);
  EXPECT_EQ(
      logLines("判定=failed 字段=[type,data,message] data=bool len=0 head= 后台说=支付渠道维护中")
          .size(),
      1);
  // A page that is no JSON has neither type nor data. The line says so with type=-999 and
  // data=null, and adds the head of the body.
  EXPECT_EQ(
      logLines(
          "支付: HTTP=502 渠道=6 type=-999 判定=failed 字段=[(不是JSON)] data=null len=0 head= "
          "正文头=<html><body>502 Bad Gateway</body></html>")
          .size(),
      1);
  EXPECT_EQ(run(V2Board::orderStatus(*made.tradeNo)), 3);  // paid

  // Only a pending order can be cancelled.
  EXPECT_FALSE(run(V2Board::cancelOrder(*made.tradeNo)));
  EXPECT_EQ(logLines("取消订单: HTTP=400 失败 后台说=只能取消待支付的订单").size(), 1);
  // The panel takes a second order only because the first is paid; a pending one would block it.
  const auto second = run(V2Board::createOrder(1, QStringLiteral("month_price"), {}));
  ASSERT_TRUE(second.tradeNo);
  ASSERT_EQ(run(V2Board::pendingOrders()).size(), 1);
  EXPECT_TRUE(run(V2Board::cancelOrder(*second.tradeNo)));
  EXPECT_EQ(logLines("取消订单: HTTP=200 成功").size(), 1);
  EXPECT_TRUE(run(V2Board::pendingOrders()).isEmpty());
  // The text "true" is not the bool true, so the cancelling does not count as done.
  answer("POST", "orders/cancel", R"({"data":"true"})");
  EXPECT_FALSE(run(V2Board::cancelOrder(QStringLiteral("x"))));
}

TEST_F(V2BoardTest, ACheckoutThatPaysOrHandsOverDropsTheKeptOrderList) {
  using Pay = peers::PortalPanel::PayReply;
  struct Case {
    Pay method;
    bool drops;
  };
  // After paid, url and scheme the order may have changed on the panel, so the kept list is
  // dropped. With qr, failed and broken it stays.
  const Case cases[] = {{Pay::paid, true},  {Pay::url, true},     {Pay::scheme, true},
                        {Pay::qr, false},   {Pay::failed, false}, {Pay::broken, false}};
  auto listFetches = [this] {
    int n = 0;
    for (const auto& r : server_.requests(at("orders"))) n += r.method == "GET";
    return n;
  };
  for (const auto& c : cases) {
    const auto made = run(V2Board::createOrder(1, QStringLiteral("month_price"), {}));
    ASSERT_TRUE(made.tradeNo);
    // This fills the cache and is included in `before`. The clock is not moved, so a further GET
    // can only come from the checkout dropping the list, not from age.
    ASSERT_TRUE(run(V2Board::fetchOrdersOrNull()));
    const int before = listFetches();
    run(V2Board::checkout(*made.tradeNo, QString::number(int(c.method))));
    const auto orders = run(V2Board::fetchOrdersOrNull());
    ASSERT_TRUE(orders);
    // For paid the count grows by one, while for qr it stays at `before` and the list comes from
    // the cache.
    EXPECT_EQ(listFetches(), before + (c.drops ? 1 : 0)) << int(c.method);
    if (c.method == Pay::paid) {
      EXPECT_EQ(orders->first().status, 3);
    }
    // An order left pending would make the panel refuse the next round's createOrder. The paid one
    // has status 3 and needs no cancelling.
    if (orders->first().status == 0) run(V2Board::cancelOrder(*made.tradeNo));
  }
}

TEST_F(V2BoardTest, Coupons) {
  struct Case {
    const char* code;
    const char* period;
    bool ok;
    const char* text;
  };
  // YEARLY is tried with the right period, a wrong one and none. Only the wrong one is refused: as
  // long as no period is chosen, the limit is not held against the code.
  const Case cases[] = {
      {"TAKE5", "month_price", true, "立减五元:立减 ¥5"},
      {"OFF15", "", true, "八五折:8.5 折"},
      {"YEARLY", "year_price", true, "年付专享:8.0 折"},
      {"YEARLY", "month_price", false, "这个优惠码只能用于年付,当前选的是月付"},
      {"YEARLY", "", true, "年付专享:8.0 折"},
      {"NOPE", "month_price", false, "优惠券无效"},
  };
  for (const auto& c : cases) {
    const auto check = run(V2Board::checkCoupon(c.code, 1, c.period));
    EXPECT_EQ(check.ok, c.ok) << c.code << " " << c.period;
    EXPECT_EQ(check.text, QString::fromUtf8(c.text)) << c.code << " " << c.period;
  }
  // The period is not sent, though TAKE5 was checked with one. The limit is applied to the reply
  // on this side, which is why the refusal below is logged with HTTP 200.
  EXPECT_EQ(server_.requests(at("coupons/check")).first().body, "code=TAKE5&plan_id=1");
  EXPECT_EQ(
      logLines("优惠码: HTTP=200 判定=不可用 返回=Map 原因=这个优惠码只能用于年付,当前选的是月付")
          .size(),
      1);
  EXPECT_EQ(logLines("优惠码: HTTP=400 判定=不可用 返回=null 原因=优惠券无效").size(), 1);

  // A plain false carries no reason, so a general refusal is shown. A plain 1 means usable but
  // tells nothing of the discount.
  answer("POST", "coupons/check", R"({"data":false})");
  EXPECT_EQ(run(V2Board::checkCoupon("X", 1, "")).text, "这个优惠码用不了");
  answer("POST", "coupons/check", R"({"data":1})");
  EXPECT_EQ(run(V2Board::checkCoupon("X", 1, "")).text, "优惠码可用,结算时自动减免");

  struct Text {
    const char* data;
    const char* text;
  };
  // Type 1 is an amount in hundredths, so 1990 reads ¥19.90. Type 2 is a percentage off, told as
  // tenths of the price left: 15 off leaves 85, which is 8.5. The two huge negatives guard that
  // sum: 100 minus the first is past the end of qint64, and 100 minus the second is exactly its
  // largest value, 9223372036854775807.
  const Text texts[] = {
      {R"({"type":1,"value":"1990"})", "优惠码:立减 ¥19.90"},
      {R"({"type":"2","value":15,"name":"春季"})", "春季:8.5 折"},
      {R"({"type":2,"value":100})", "优惠码:0.0 折"},
      {R"({"type":2,"value":0})", "优惠码:10.0 折"},
      // A percentage beyond 0 to 100 reads as no value.
      {R"({"type":2,"value":"-9223372036854775808","name":"N"})", "已使用优惠码:N"},
      {R"({"type":2,"value":-9223372036854775707})", "优惠码可用,结算时自动减免"},
      {R"({"type":2,"value":101})", "优惠码可用,结算时自动减免"},
      {R"({"type":2,"value":-1})", "优惠码可用,结算时自动减免"},
      {R"({"type":1,"value":0})", "优惠码:立减 ¥0"},
      // So does an amount off below zero.
      {R"({"type":1,"value":-500})", "优惠码可用,结算时自动减免"},
      {R"({"type":1,"value":-9223372036854775808,"name":"N"})", "已使用优惠码:N"},
      {R"({"type":1,"value":"-1"})", "优惠码可用,结算时自动减免"},
      {R"({"type":3,"value":5,"name":"N"})", "已使用优惠码:N"},
      {R"({"type":1})", "优惠码可用,结算时自动减免"},
      {R"(true)", "优惠码可用,结算时自动减免"},
  };
  for (const auto& t : texts) {
    EXPECT_EQ(V2Board::couponText(PanelJson::parse(t.data)), QString::fromUtf8(t.text)) << t.data;
  }
}

TEST_F(V2BoardTest, LastPeriodOfAPlan) {
  EXPECT_EQ(run(V2Board::lastPeriodOfPlan(2)), "year_price");
  EXPECT_EQ(run(V2Board::lastPeriodOfPlan(1)), "");  // only a cancelled order
  // Paid orders of plan 4 compete by creation time: 300, given as text, beats 100. The third names
  // its plan only through the nested object and has no time, so it loses. The fourth is the newest
  // but has status 0 and does not count.
  answer("GET", "orders",
         R"({"data":[{"plan_id":4,"status":3,"period":"month_price","created_at":100},
                     {"plan_id":4,"status":3,"period":"year_price","created_at":"300"},
                     {"plan":{"id":4},"status":3,"period":"quarter_price"},
                     {"plan_id":4,"status":0,"period":"two_year_price","created_at":900}]})");
  // The calls above filled the cache, and without this the new reply would never be asked for.
  V2Board::clearOrdersCache();
  EXPECT_EQ(run(V2Board::lastPeriodOfPlan(4)), "year_price");

  // The order list is waited for at most 2 s.
  V2Board::clearOrdersCache();
  server_.reply("GET", at("orders"), PanelResponse::silence());
  // The task is held, not awaited, so that the clock can be moved by exactly the 2 s while the
  // panel stays silent.
  auto late = V2Board::lastPeriodOfPlan(4);
  clock_.advance(2s);
  EXPECT_EQ(run(std::move(late)), "");
  // The fetch itself runs on to its own limits. It ends here, not in the
  // next test, where its failure would close the shared client under that
  // test's requests.
  EXPECT_FALSE(clock_.runUntilDone(V2Board::fetchOrdersOrNull()));
  // One such line shows that the call above joined the fetch lastPeriodOfPlan had left running and
  // did not start another.
  EXPECT_EQ(logLines("订单: 已有一次拉取在路上").size(), 1);
}

TEST_F(V2BoardTest, AnswerOf401ToTheStoredLoginIsALostLogin) {
  signIn(QStringLiteral("expired-login"));
  // The signal is a counter, so the test looks at its step and not at its value: one refused login
  // must raise it by exactly one.
  const int before = AuthLost::signal();
  EXPECT_FALSE(run(V2Board::userInfo()));
  EXPECT_EQ(server_.requests(at("me")).last().header("authorization"), "expired-login");
  EXPECT_TRUE(AuthLost::pending());
  EXPECT_EQ(AuthLost::signal(), before + 1);
  EXPECT_EQ(logLines("接口 /api/web/me: HTTP=401 后台说=未登录或登陆已过期").size(), 1);
}

}  // namespace
}  // namespace tarnwick::app
