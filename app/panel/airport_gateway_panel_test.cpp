// The gateway end to end: the real transport against stand-in panels on
// loopback, one silent, one refusing, one answering. Time limits run on the
// virtual clock, which moves only once the loopback traffic has gone quiet.

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QThread>

#include "app/panel/airport_gateway.h"
#include "app/testing/gateway_test_support.h"
#include "app/testing/store_test_fixture.h"
#include "app/testing/test_printers.h"
#include "peers/panel/demo_panel.h"
#include "peers/panel/panel_server.h"
#include "peers/panel/refusing_port.h"
#include "peers/panel/site_pages.h"

namespace tarnwick::app {

namespace {

using peers::PanelRequest;
using peers::PanelResponse;
using peers::PanelServer;
using peers::RefusingPort;
using peers::SitePages;

const QString kMePath = QStringLiteral("/api/web/me");
const QString kOrderPath = QStringLiteral("/api/web/orders");
const QString kSitePath = QStringLiteral("/api/web/site");
const QByteArray kMeBody = R"({"data":{"email":"u@example.com"}})";

class GatewayPanelTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    DiagLog::setTestMode(true);  // no delayed writes: fewer timers to step through
  }

  // Runs `task` to its end. Real time passes until the loopback traffic is
  // quiet; then the virtual clock jumps to the next timer (a time limit).
  template <typename T>
  T live(QCoro::Task<T> task) {
    const Running<T> running(std::move(task));
    QElapsedTimer spent;
    spent.start();
    while (!running.done()) {
      if (waitUntilQuiet([&] { return running.done(); })) break;
      const auto next = clock_.nextDue();
      if (!next || spent.elapsed() > 60'000) {
        ADD_FAILURE() << "the request did not finish";
        return T{};
      }
      clock_.advance(*next);
    }
    return running.value();
  }

  // True as soon as `done`; false once the event loop has delivered nothing
  // for 30 turns of 10 ms. Quiet is counted in turns rather than read off
  // the wall clock, so a loaded machine that stalls the whole process for a
  // while does not look quiet in the middle of an exchange. A loop that never
  // goes quiet counts as quiet after 5 s.
  template <typename Done>
  static bool waitUntilQuiet(Done done) {
    struct Counter : QObject {
      int events = 0;
      bool eventFilter(QObject*, QEvent*) override {
        ++events;
        return false;
      }
    } counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    QElapsedTimer waited;
    waited.start();
    bool finished = false;
    for (int quietTurns = 0; quietTurns < 30 && waited.elapsed() < 5'000;) {
      counter.events = 0;
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      if ((finished = done())) break;
      quietTurns = counter.events == 0 ? quietTurns + 1 : 0;
      QThread::msleep(10);
    }
    QCoreApplication::instance()->removeEventFilter(&counter);
    return finished;
  }

  static PanelServer* silent(PanelServer& s) {
    EXPECT_TRUE(s.listenHttp());
    s.routePrefix("*", "/", [](const PanelRequest&) { return PanelResponse::silence(); });
    return &s;
  }
  static PanelServer* answering(PanelServer& s) {
    EXPECT_TRUE(s.listenHttp());
    peers::installDemoRoutes(s);
    s.reply("GET", kMePath, PanelResponse::json(kMeBody));
    s.reply("POST", kOrderPath, PanelResponse::json(R"({"data":"T1"})"));
    return &s;
  }

  static qsizetype count(const PanelServer& s, const QByteArray& method, const QString& path) {
    const auto seen = s.requests(path);
    return std::count_if(seen.begin(), seen.end(),
                         [&](const PanelRequest& r) { return r.method == method; });
  }

  AirportGateway gateway_;
};

TEST_F(GatewayPanelTest, FailsOverFromASilentBasePastARefusingOneToTheAnsweringOne) {
  PanelServer quiet, up;
  RefusingPort down;
  silent(quiet);
  answering(up);
  gateway_.setBases({quiet.httpUrl(), down.httpUrl(), up.httpUrl()});

  // The probe needs 5 s to give up on the silent first base; the request waits
  // 2.5 s of it and goes there, then past the refusing base to the third.
  const qint64 start = clock_.steadyMs();
  EXPECT_EQ(live(gateway_.request(kMePath, {{"Authorization", "tok"}})),
            (StatusBody{200, QString::fromUtf8(kMeBody)}));
  EXPECT_GE(clock_.steadyMs() - start, 2'500 + 2 * 15'000);
  EXPECT_LT(clock_.steadyMs() - start, 40'000);
  EXPECT_EQ(gateway_.selectedIndex(), 2);
  EXPECT_EQ(count(quiet, "GET", kMePath), 2);  // GET keeps its second attempt
  EXPECT_EQ(count(up, "GET", kMePath), 1);
  EXPECT_EQ(up.requests(kMePath).value(0).header("authorization"), "tok");

  const QStringList lines = gatewayLogLines();
  EXPECT_TRUE(lines.contains(QStringLiteral("网关: 选定接口 #3 ") + up.httpUrl() +
                             QStringLiteral("(主地址不通,退到备用)")));
  EXPECT_TRUE(lines.contains(QStringLiteral("网关: 首选不通,已切到备用接口 #3 ") + up.httpUrl()));

  // From now on requests go straight to the answering base.
  EXPECT_EQ(live(gateway_.request(kMePath)).status, 200);
  EXPECT_EQ(count(quiet, "GET", kMePath), 2);
  EXPECT_EQ(count(up, "GET", kMePath), 2);
}

TEST_F(GatewayPanelTest, APostGoesElsewhereOnlyWhenItCertainlyNeverLeft) {
  RefusingPort down;
  PanelServer up;
  answering(up);
  // The start-up probe finds nothing usable, so the first base stays selected.
  up.replySequence("GET", kSitePath, {SitePages::empty(), SitePages::json()});
  gateway_.setBases({down.httpUrl(), up.httpUrl()});
  GatewayRequestOptions order;
  order.method = QStringLiteral("POST");
  order.body = QStringLiteral("plan_id=3&period=month_price");
  const HttpHeaders form{{"Content-Type", "application/x-www-form-urlencoded"}};
  EXPECT_EQ(live(gateway_.request(kOrderPath, form, order)), (StatusBody{200, R"({"data":"T1"})"}));
  EXPECT_EQ(count(up, "POST", kOrderPath), 1);
  EXPECT_EQ(up.requests(kOrderPath).value(0).formValue("plan_id"), "3");

  // A silent base may have taken the order: it is not placed a second time.
  PanelServer quiet, spare;
  silent(quiet);
  answering(spare);
  spare.replySequence("GET", kSitePath, {SitePages::empty(), SitePages::json()});
  AirportGateway gateway;
  gateway.setBases({quiet.httpUrl(), spare.httpUrl()});
  EXPECT_EQ(live(gateway.request(kOrderPath, form, order)),
            (StatusBody{0, "gateway-possibly-sent"}));
  EXPECT_EQ(count(quiet, "POST", kOrderPath), 1);
  EXPECT_EQ(count(spare, "POST", kOrderPath), 0);
}

TEST_F(GatewayPanelTest, BlockAndChallengePagesCountAsNoAnswer) {
  PanelServer blocked, challenged, up;
  ASSERT_TRUE(blocked.listenHttp());
  blocked.routePrefix("*", "/", [](const PanelRequest&) { return SitePages::blocked1020(); });
  ASSERT_TRUE(challenged.listenHttp());
  challenged.reply("GET", kSitePath, SitePages::json());
  challenged.reply("GET", kMePath, SitePages::challenge());
  answering(up);
  gateway_.setBases({blocked.httpUrl(), challenged.httpUrl(), up.httpUrl()});

  EXPECT_EQ(live(gateway_.request(kMePath, {},
                                  [] {
                                    GatewayRequestOptions o;
                                    o.background = true;
                                    return o;
                                  }())),
            (StatusBody{200, QString::fromUtf8(kMeBody)}));
  EXPECT_EQ(gateway_.selectedIndex(), 2);
  const QStringList lines = gatewayLogLines();
  EXPECT_TRUE(lines.contains(QStringLiteral("网关: 选定接口 #2 ") + challenged.httpUrl() +
                             QStringLiteral("(主地址不通,退到备用)")));
  EXPECT_EQ(blocked.requests(kMePath).size(), 0);  // its block page failed the failover probe too
  EXPECT_EQ(challenged.requests(kMePath).size(), 1);
}

}  // namespace
}  // namespace tarnwick::app
