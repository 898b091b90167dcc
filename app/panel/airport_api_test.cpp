/*
 * Checks how loosely typed JSON from the panel becomes typed records, mostly through tables that
 * pair a JSON text with the expected result. The texts go through the number and amount readers or
 * a record's static factory, and the fields are compared one by one. A few tests cover the pure
 * text helpers for money, notices and period labels. The fixture owns the shared log state: it
 * empties the log around each test because some expectations count lines, and tests that log
 * several times empty it again in between.
 */
#include "app/panel/airport_api.h"

#include <gtest/gtest.h>

#include "app/base/diag_log.h"
#include "app/testing/test_printers.h"

namespace tarnwick::app {
namespace {

// The text may be any JSON value, not only an object: tests also pass bare numbers, strings and
// arrays.
PanelJson j(const char* text) { return PanelJson::parse(text); }

class PanelRecordsTest : public ::testing::Test {
 protected:
  // Test mode goes on before the log is emptied, so a test's first logged line is at index 0.
  PanelRecordsTest() {
    DiagLog::setTestMode(true);
    DiagLog::resetForTest();
  }
  // Undoes the constructor in reverse: the lines go while test mode is still on, and only then is
  // the forced mode withdrawn.
  ~PanelRecordsTest() override {
    DiagLog::resetForTest();
    DiagLog::setTestMode(std::nullopt);
  }
};

TEST_F(PanelRecordsTest, NumbersAreReadLeniently) {
  struct Case {
    const char* json;
    std::optional<qint64> want;
  };
  // A text must hold a whole number, with outer spaces and one sign allowed, while a JSON number
  // may have a fraction, which is cut toward zero. So 3.9 gives 3 and -3.9 gives -3, but the text
  // "12.5" gives nothing. A value beyond qint64 gives nothing instead of wrapping:
  // 9223372036854775807 is kept, one more is refused.
  const Case cases[] = {
      {"42", 42},
      {"\" 42 \"", 42},
      {"\"-7\"", -7},
      {"\"+7\"", 7},
      {"3.9", 3},
      {"-3.9", -3},
      {"\"12.5\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"\"\"", std::nullopt},
      {"[1]", std::nullopt},
      {"9223372036854775807", 9223372036854775807LL},
      {"\"9223372036854775808\"", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"1e300", std::nullopt},
      {"\"１２\"", std::nullopt},  // full-width digits are no number
      {"\"-\"", std::nullopt},
      {"\"+-1\"", std::nullopt},
      {"\"1 2\"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numOrNull(j(c.json)), c.want) << c.json;
  }
  // A null pointer stands for an absent member and reads like a JSON null.
  EXPECT_EQ(numOrNull(nullptr), std::nullopt);
}

TEST_F(PanelRecordsTest, AmountsAreWholeCentsAndOddOnesAreLogged) {
  struct Case {
    const char* json;
    std::optional<qint64> want;
    bool logged;
  };
  // Null and blank texts count as missing and stay silent; "abc" is present but unreadable, so it
  // leaves one line. 19.9 is neither rounded nor taken as yuan, since the value should be cents
  // already. "inf" has its own row because number parsers often accept it as a double.
  const Case cases[] = {
      {"1990", 1990, false},           {"\"1990\"", 1990, false},
      {"1200.0", 1200, false},         {"\"1200.0\"", 1200, false},
      {"19.9", std::nullopt, true},    {"\"19.9\"", std::nullopt, true},
      {"\"\"", std::nullopt, false},   {"\"  \"", std::nullopt, false},
      {"null", std::nullopt, false},   {"\"abc\"", std::nullopt, true},
      {"\"inf\"", std::nullopt, true},
  };
  for (const auto& c : cases) {
    // Emptied for each row, so the count below belongs to this row alone.
    DiagLog::resetForTest();
    const PanelJson v = j(c.json);
    EXPECT_EQ(centsOrNull(&v, QStringLiteral("price")), c.want) << c.json;
    EXPECT_EQ(DiagLog::lines().size(), c.logged ? 1 : 0) << c.json;
  }
  DiagLog::resetForTest();
  // The log line ends with the value as JSON, so a text keeps its quotes and can be told from a
  // number. The key appears in brackets only when one was given. Only the end is compared, leaving
  // room for whatever the log puts in front.
  const PanelJson odd = j("19.9");
  centsOrNull(&odd, QStringLiteral("month_price"));
  ASSERT_EQ(DiagLog::lines().size(), 1);
  EXPECT_TRUE(
      DiagLog::lines()[0].endsWith(QStringLiteral("金额看不懂,当没读到(month_price): 19.9")))
      << DiagLog::lines()[0].toStdString();
  DiagLog::resetForTest();
  const PanelJson oddText = j("\"12,5\"");
  centsOrNull(&oddText);
  ASSERT_EQ(DiagLog::lines().size(), 1);
  EXPECT_TRUE(DiagLog::lines()[0].endsWith(QStringLiteral("金额看不懂,当没读到: \"12,5\"")));
}

// The cents are padded to two digits, so 5 gives 0.05, and the sign follows the currency mark. The
// smallest qint64 is included because its magnitude does not fit a qint64: negating it before
// splitting off the cents would overflow.
TEST_F(PanelRecordsTest, MoneyText) {
  EXPECT_EQ(yuanText(1990), "¥19.90");
  EXPECT_EQ(yuanText(2000), "¥20");
  EXPECT_EQ(yuanText(5), "¥0.05");
  EXPECT_EQ(yuanText(0), "¥0");
  EXPECT_EQ(yuanText(-150), "¥-1.50");
  EXPECT_EQ(yuanText(std::numeric_limits<qint64>::min()), "¥-92233720368547758.08");
}

TEST_F(PanelRecordsTest, SessionFromTheSubscriptionReply) {
  // Mixes numeric texts and numbers on purpose. Used traffic is the sum of "u" and "d": 1073741824
  // + 536870912 = 1610612736.
  const auto full = AirportSession::fromSubscribeApi(
      j(R"({"data":{"u":"1073741824","d":536870912,"transfer_enable":107374182400,
             "expired_at":"1767225600","subscribe_url":" https://s.example/sub?token=t ",
             "plan":{"id":"3","name":"Pro"},"plan_id":null}})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->used, 1610612736);
  EXPECT_EQ(full->total, 107374182400);
  EXPECT_EQ(full->expiredAt, 1767225600);
  EXPECT_EQ(full->subscribeUrl, "https://s.example/sub?token=t");
  EXPECT_EQ(full->planName, "Pro");
  EXPECT_EQ(full->planId, 3);  // plan_id null: the plan object's id
  EXPECT_TRUE(full->planIdKnown);
  EXPECT_EQ(full->token, "");

  // Only a null expiry still is account data.
  const auto onlyExpiry = AirportSession::fromSubscribeApi(j(R"({"data":{"expired_at":null}})"));
  ASSERT_TRUE(onlyExpiry);
  EXPECT_EQ(onlyExpiry->used, 0);
  EXPECT_EQ(onlyExpiry->total, 0);
  EXPECT_EQ(onlyExpiry->expiredAt, std::nullopt);
  EXPECT_FALSE(onlyExpiry->planIdKnown);

  // None of these holds account data: a blank subscription URL counts as missing, and neither
  // "data" as a list nor a reply that is itself a list is read as an account.
  for (const char* none : {R"({"data":{}})", R"({"data":{"subscribe_url":"  "}})",
                           R"({"data":[1]})", R"({"message":"未登录"})", "[]"}) {
    EXPECT_FALSE(AirportSession::fromSubscribeApi(j(none))) << none;
  }

  // A plan given as bare text shows that some plan exists but not which, so the id falls back to
  // 1. The text is not taken as the name.
  const auto planText = AirportSession::fromSubscribeApi(j(R"({"data":{"u":1,"plan":"Basic"}})"));
  ASSERT_TRUE(planText);
  EXPECT_EQ(planText->planId, 1);
  EXPECT_EQ(planText->planName, "");

  // An empty plan object counts as no plan. planIdKnown is still true because the key was there,
  // which separates "the panel says no plan" from "the panel did not say".
  const auto nullPlanId =
      AirportSession::fromSubscribeApi(j(R"({"data":{"u":1,"plan_id":null,"plan":{}}})"));
  ASSERT_TRUE(nullPlanId);
  EXPECT_EQ(nullPlanId->planId, std::nullopt);
  EXPECT_TRUE(nullPlanId->planIdKnown);

  // What the reply lacks comes from the kept texts.
  const auto kept = AirportSession::fromSubscribeApi(j(R"({"data":{"u":1,"plan":{"name":""}}})"),
                                                     QStringLiteral("Old plan"),
                                                     QStringLiteral(" https://old.example/s "));
  // An empty plan name counts as lacking, so the kept name is used, and the kept URL is trimmed
  // like a fresh one.
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->planName, "Old plan");
  EXPECT_EQ(kept->subscribeUrl, "https://old.example/s");
  EXPECT_EQ(kept->planId, 1);  // a plan object without an id: some plan

  // Traffic that does not fit is held at the largest amount, not wrapped.
  const auto huge = AirportSession::fromSubscribeApi(
      j(R"({"data":{"u":9223372036854775807,"d":9223372036854775807}})"));
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->used, std::numeric_limits<qint64>::max());
}

TEST_F(PanelRecordsTest, SessionStorageRoundTripAndRemaining) {
  AirportSession s;
  s.subscribeUrl = "https://s.example/a";
  s.planName = "Pro";
  s.used = 5;
  s.total = 10;
  s.expiredAt = 1700000000;
  s.planId = 2;
  s.planIdKnown = true;
  const PanelJson json = s.toJson();
  // Compared as text, so the order of the members is fixed here along with their names and types.
  EXPECT_EQ(json.dump(),
            R"({"token":"","subscribeUrl":"https://s.example/a","planName":"Pro","used":5,)"
            R"("total":10,"expiredAt":1700000000,"planId":2,"planIdKnown":true})");
  EXPECT_EQ(AirportSession::fromJson(json), s);

  // Stored numbers are read as leniently as the panel's. A stored value that is not an object
  // gives a default record.
  const AirportSession loose =
      AirportSession::fromJson(j(R"({"used":"7","total":null,"planIdKnown":"true"})"));
  EXPECT_EQ(loose.used, 7);
  EXPECT_EQ(loose.total, 0);
  EXPECT_FALSE(loose.planIdKnown);  // only a real true counts
  EXPECT_EQ(AirportSession::fromJson(j("42")), AirportSession{});

  struct Case {
    qint64 used, total, remaining;
  };
  // With 12 used of 10 the difference is -2 and becomes 0. With -5 used it would be 15 and is held
  // at the total of 10. A negative total leaves nothing.
  for (const auto& c :
       {Case{3, 10, 7}, Case{12, 10, 0}, Case{-5, 10, 10}, Case{0, 0, 0}, Case{1, -4, 0}}) {
    AirportSession r;
    r.used = c.used;
    r.total = c.total;
    EXPECT_EQ(r.remaining(), c.remaining) << c.used << "/" << c.total;
  }
}

TEST_F(PanelRecordsTest, AccountPlanAndOrderRecords) {
  const UserInfo u =
      UserInfo::fromJson(j(R"({"email":"a@b.c","balance":"1250","plan_id":"4","expired_at":1})"));
  EXPECT_EQ(u.email, "a@b.c");
  EXPECT_EQ(u.balance, 1250);
  EXPECT_EQ(u.planId, 4);

  // The year price comes before the quarter price in the input but after it in the result, which
  // follows the period table. The null month price and the 0 one-time price are left out, so
  // asking for the month price gives nothing.
  const Plan p =
      Plan::fromJson(j(R"({"id":"7","month_price":null,"year_price":"12000","onetime_price":0,
             "quarter_price":3000.0,"transfer_enable":"100","reset_traffic_method":null,
             "content":"<p>x</p>"})"));
  EXPECT_EQ(p.id, 7);
  // A plan without a name gets this general word, so the shop has something to show.
  EXPECT_EQ(p.name, "套餐");
  EXPECT_EQ(p.content, "<p>x</p>");
  EXPECT_EQ(p.transferEnable, 100);
  EXPECT_EQ(p.resetTrafficMethod, std::nullopt);
  const QList<std::pair<QString, qint64>> prices{{"quarter_price", 3000}, {"year_price", 12000}};
  EXPECT_EQ(p.prices, prices);
  EXPECT_EQ(p.price("year_price"), 12000);
  EXPECT_EQ(p.price("month_price"), std::nullopt);
  EXPECT_EQ(Plan::fromJson(j("{}")).id, 0);

  // No "plan_id" here, so the id comes from the plan object, as the name does.
  const Order o = Order::fromJson(j(
      R"({"trade_no":"T1","plan":{"id":5,"name":"Pro"},"total_amount":"990","status":"3",
          "period":"month_price","created_at":1700000000})"));
  EXPECT_EQ(o.tradeNo, "T1");
  EXPECT_EQ(o.planName, "Pro");
  EXPECT_EQ(o.totalAmount, 990);
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.period, "month_price");
  EXPECT_EQ(o.createdAt, 1700000000);
  EXPECT_EQ(o.planId, 5);
  // A plan given as text yields no name and the general word stands in. A missing status reads as
  // 0, the same as pending.
  const Order bare = Order::fromJson(j(R"({"plan":"Pro","plan_id":2})"));
  EXPECT_EQ(bare.planName, "套餐");
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(bare.planId, 2);
  EXPECT_EQ(bare.tradeNo, "");
}

TEST_F(PanelRecordsTest, CheckoutRepliesAreClassified) {
  struct Case {
    int status;
    const char* reply;  // nullptr: no JSON object
    CheckoutKind kind;
    const char* url;
    const char* message;
  };
  // The data decides more than the type: true, 1 or "true" is paid whatever the type, while type
  // -1 is paid even with false. A web link goes to the browser and an app link to its app; a null
  // "url" is passed over for the next member that holds a text. At status 200 the panel's own
  // message is shown trimmed, but at 500 "boom" gives way to a text naming the status.
  const Case cases[] = {
      {200, R"({"type":0,"data":true})", CheckoutKind::paid, "", ""},
      {200, R"({"data":1})", CheckoutKind::paid, "", ""},
      {200, R"({"data":"true"})", CheckoutKind::paid, "", ""},
      {200, R"({"type":-1,"data":false})", CheckoutKind::paid, "", ""},
      {200, R"({"type":1,"data":"https://pay.example/p?id=1"})", CheckoutKind::url,
       "https://pay.example/p?id=1", ""},
      {200, R"({"type":1,"data":{"pay_url":"alipays://platformapi/startapp?x=1"}})",
       CheckoutKind::scheme, "alipays://platformapi/startapp?x=1", ""},
      {200, R"({"type":"1","data":{"url":null,"qr":" weixin://wxpay/bizpayurl?pr=x "}})",
       CheckoutKind::scheme, "weixin://wxpay/bizpayurl?pr=x", ""},
      {200, R"({"type":0,"data":"PAYLOAD-WITHOUT-LINK"})", CheckoutKind::qr, "", ""},
      {200, R"({"type":0,"data":{"qrcode":"abc"}})", CheckoutKind::qr, "", ""},
      {200, R"({"type":0,"data":false,"message":" 订单已过期 "})", CheckoutKind::failed, "",
       "订单已过期"},
      {200, R"({"type":0,"data":0})", CheckoutKind::failed, "",
       "这个支付方式没能创建支付,请换一个试试"},
      {500, R"({"data":null,"message":"boom"})", CheckoutKind::failed, "",
       "这个支付方式暂时故障了(服务器错误 500),请换一个支付方式"},
      {502, nullptr, CheckoutKind::failed, "",
       "这个支付方式暂时用不了(服务器故障 502),请换一个试试"},
      {0, nullptr, CheckoutKind::failed, "", "网络不通,请稍后重试"},
  };
  for (const auto& c : cases) {
    const auto reply = c.reply ? std::optional<PanelJson>(j(c.reply)) : std::nullopt;
    const CheckoutResult r = CheckoutResult::fromJson(c.status, reply);
    EXPECT_EQ(r.kind, c.kind) << (c.reply ? c.reply : "none");
    EXPECT_EQ(r.url, c.url) << (c.reply ? c.reply : "none");
    EXPECT_EQ(r.message, c.message) << (c.reply ? c.reply : "none");
  }
  // An unreadable type keeps the default -999. The tail names the type, the full length of 18 and
  // just the first 12 characters, so the whole payment payload stays out of the log. For an object
  // it lists the keys without their values.
  const CheckoutResult typed =
      CheckoutResult::fromJson(200, j(R"({"type":"x","data":"PAYLOAD-0123456789"})"));
  EXPECT_EQ(typed.type, -999);
  EXPECT_EQ(typed.tail, "data=String len=18 head=PAYLOAD-0123");
  EXPECT_EQ(CheckoutResult::fromJson(200, j(R"({"data":{"a":1,"b":2}})")).tail,
            "data=map(a,b) len=0 head=");
  EXPECT_EQ(CheckoutResult::fromJson(200, j(R"({"data":false})")).tail, "data=bool len=0 head=");
  EXPECT_EQ(CheckoutResult::fromJson(200, j(R"({})")).tail, "data=null len=0 head=");
}

TEST_F(PanelRecordsTest, NoticeBodiesBecomePlainText) {
  struct Case {
    const char* html;
    const char* text;
  };
  // Tag names match in any case and closing tags may hold spaces. An address in angle brackets is
  // kept as text, and a run of newlines shrinks to one blank line. &#1114112; is one past the last
  // Unicode code point and &#xD800; is half of a surrogate pair, so both vanish. "</styl>" does
  // not close a style, "<scripts>" is not a script, and a last "<script" without ">" stays as
  // text.
  const Case cases[] = {
      {"", ""},
      {"<p>A&amp;B</p><p>&#x4E2D;</p>", "A&B\n中"},
      {"<SCRIPT type=x>alert(1)</script >Hi<style>p{}</style>", "Hi"},
      {"a<br>b<BR/>c<br />d", "a\nb\nc\nd"},
      {"<ul><li class=x>one</li><LI>two</li></ul>", "· one\n· two"},
      {"see <https://x.example/a?b=1>", "see https://x.example/a?b=1"},
      {"<h2>T</h2 >\n\n\n\n<div>x</div>", "T\n\nx"},
      {"&nbsp;&lt;b&gt; &quot;q&quot; &#39;s&apos; &mdash;&hellip;", "<b> \"q\" 's' —…"},
      {"x&#10;y&#9;z&#1114112;w&#xD800;v&#65;", "x\nyzwvA"},
      {"line   \t\nnext", "line\nnext"},
      {"&#99999999999999999999999;ok", "ok"},
      // A script or style left open runs to the end, as a browser reads it.
      {"<p>Hi</p><script>alert(1)", "Hi"},
      {"a<style media=x>p{}</styl></style\n>b<STYLE>c", "ab"},
      {"x</script>y<script>z</scrip ></script>w", "xyw"},
      {"a<scripts>b</scripts>c <script", "abc <script"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(htmlToPlainText(QString::fromUtf8(c.html)), QString::fromUtf8(c.text)) << c.html;
  }
  // Many openings and false endings, none of them closing the first block.
  EXPECT_EQ(htmlToPlainText("<b>Hi</b>" + QString("<script>a</scrip>").repeated(2000)), "Hi");
  // No ending here has its ">", so the style block stays open and swallows the rest.
  EXPECT_EQ(htmlToPlainText("ok<style>" + QString("</style ").repeated(2000)), "ok");
  // The text is derived from the content, which itself keeps its tags and loses only the outer
  // spaces.
  const Notice n = Notice::fromJson(j(R"({"id":3,"title":"  Hello ","content":" <p>x</p> "})"));
  EXPECT_EQ(n.title, "Hello");
  EXPECT_EQ(n.text, "x");
  EXPECT_EQ(n.content, "<p>x</p>");
  const Notice empty = Notice::fromJson(j(R"({"id":3})"));
  EXPECT_EQ(empty.title, "");
  EXPECT_EQ(empty.text, "");
}

// The first and last keys and the count guard the table's order, which also sets the order of a
// plan's prices.
TEST_F(PanelRecordsTest, PeriodLabels) {
  EXPECT_EQ(pricePeriodLabel("year_price"), "年付");
  EXPECT_EQ(pricePeriodLabel("weird"), "weird");
  ASSERT_EQ(pricePeriods().size(), 7);
  EXPECT_STREQ(pricePeriods().first().key, "month_price");
  EXPECT_STREQ(pricePeriods().last().key, "onetime_price");
}

}  // namespace
}  // namespace tarnwick::app
