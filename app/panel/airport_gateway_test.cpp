// The gateway on virtual time with a scripted transport: probing, failover,
// the single-shot and background rules, what may be sent twice, and the web
// fallback against a stand-in page.

#include "app/panel/airport_gateway.h"

#include <gtest/gtest.h>

#include "app/panel/auth_lost.h"
#include "app/testing/fake_gateway_web_host.h"
#include "app/testing/gateway_test_support.h"
#include "app/testing/store_test_fixture.h"
#include "app/testing/test_printers.h"
#include "testing/fake_http_transport.h"

namespace tarnwick::app {

namespace {

using namespace std::chrono_literals;
using Reply = FakeHttpTransport::Reply;
using WebPlan = FakeGatewayWebHost::Plan;

const QString kA = QStringLiteral("https://a.example");
const QString kB = QStringLiteral("https://b.example");
const QString kC = QStringLiteral("https://c.example");
// The gateway probes a base by fetching this path, so a script for base + kSite decides whether
// that base counts as reachable. The two paths below stand for ordinary requests.
const QString kSite = QStringLiteral("/api/web/site");
const QString kMe = QStringLiteral("/api/web/me");
const QString kOrders = QStringLiteral("/api/web/orders");
// A JSON object, which the gateway accepts as a real answer. Tests compare the returned body with
// this text character by character.
const QString kData = QStringLiteral(R"({"data":{"email":"u@example.com"}})");

QString site(const QString& base) { return base + kSite; }

GatewayRequestOptions post(const QString& body) {
  GatewayRequestOptions o;
  o.method = QStringLiteral("POST");
  o.body = body;
  return o;
}

GatewayRequestOptions background() {
  GatewayRequestOptions o;
  o.background = true;
  return o;
}

// Holds one gateway and the scripted transport it talks to. Time is virtual: it moves when a test
// advances the clock or when run() drives a request to its end, so exact waits can be asserted.
class GatewayTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // The loss counter is shared by the whole process. Without the reset, a test that expects
    // exactly 0 and then 1 would depend on which tests ran before it.
    AuthLost::resetForTest();
  }

  // Runs the request until it has a result, so probe waits and page waits have already passed on
  // the virtual clock when it returns. Tests that must look at a request halfway hold a Running
  // instead and advance the clock themselves.
  StatusBody send(const QString& path, HttpHeaders headers = {},
                  GatewayRequestOptions options = {}) {
    return run(gateway_.request(path, std::move(headers), std::move(options)));
  }

  // Bases A, B, ... whose probes all answer at once, so the first is chosen.
  void useBases(const QStringList& bases) {
    // The probe answers must be scripted before setBases(), which starts the probes. Settling then
    // lets them arrive, so index 0 is selected before the test sends anything.
    for (const QString& b : bases) http_.on(site(b), FakeHttpTransport::ok("{}"));
    gateway_.setBases(bases);
    clock_.settle();
  }

  // Counts over the transport's whole history, with the URL compared in full including its query.
  // Tests that loop over cases therefore subtract the count taken before the case.
  qsizetype sentTo(const QString& url, const QString& method = QStringLiteral("GET")) const {
    return std::count_if(http_.requests().begin(), http_.requests().end(),
                         [&](const HttpRequest& r) { return r.url == url && r.method == method; });
  }

  // Declared before the gateway, so the transport is set up first and is destroyed last.
  FakeHttpTransport http_;
  AirportGateway gateway_;
};

// --- Probing ---

TEST_F(GatewayTest, ProbePicksTheEarliestListedReachableBase) {
  // B answers at 1 s and A fails at 4 s. B's success cannot settle the choice while A might still
  // answer, so the decision falls at 4 s.
  http_.on(site(kA), FakeHttpTransport::fail("connection reset").after(4s));
  http_.on(site(kB), FakeHttpTransport::ok("{}").after(1s));
  http_.on(kB + kMe, FakeHttpTransport::ok(kData.toUtf8()));
  gateway_.setBases({kA, kB});

  clock_.advance(1s);  // B answered, but A, listed first, has not
  EXPECT_EQ(gateway_.baseUrl(), kA);
  clock_.advance(3s);
  EXPECT_EQ(gateway_.baseUrl(), kB);
  EXPECT_EQ(gateway_.selectedIndex(), 1);
  // Log lines follow the order of arrival and count bases from 1, while selectedIndex() counts
  // from 0: "#2" here is index 1.
  EXPECT_EQ(gatewayLogLines(), (QStringList{
                                   "网关: 探活 #2 通 1000ms ← b.example/api/web/site",
                                   "网关: 探活 #1 不通 4000ms ← a.example/api/web/site",
                                   "网关: 选定接口 #2 https://b.example(主地址不通,退到备用)",
                               }));
  EXPECT_EQ(send(kMe), (StatusBody{200, kData}));
  EXPECT_EQ(sentTo(kA + kMe), 0);
}

TEST_F(GatewayTest, ProbeTimeLimitsFollowTheHostAndNoAnswerKeepsTheSelection) {
  // The two plain addresses get 5 s, with or without a port. The last host begins with digits like
  // an address but is a name, so it gets the same 10 s as panel.example.
  const QStringList bases{"http://10.0.0.1", "http://10.0.0.2:8080", "https://panel.example",
                          "https://1.2.3.4.nip.io"};
  for (const QString& b : bases) http_.on(site(b), FakeHttpTransport::hang());
  gateway_.setBases(bases);
  // Past the longest limit of 10 s, so each of the four probes has given up and the round is
  // closed.
  clock_.advance(12s);

  const std::chrono::milliseconds limits[] = {5s, 5s, 10s, 10s};
  for (int i = 0; i < bases.size(); ++i) {
    ASSERT_EQ(sentTo(site(bases[i])), 1) << i;
    const auto it = std::find_if(http_.requests().begin(), http_.requests().end(),
                                 [&](const HttpRequest& r) { return r.url == site(bases[i]); });
    EXPECT_EQ(it->totalTimeout, limits[i]) << bases[i].toStdString();
  }
  // With nothing reachable the earlier selection stays, here the initial index 0, so requests
  // still have a base to go to.
  EXPECT_EQ(gateway_.selectedIndex(), 0);
  EXPECT_EQ(gatewayLogLines().last(), "网关: 探活未选出(全不通/超时),沿用 #1");
}

TEST_F(GatewayTest, RequestsWaitForTheProbeOnceAndAtMost2500ms) {
  // Both probes hang, and their own limit is well beyond 2.5 s, so the cap on waiting is what lets
  // the first request go. It goes to A, the initial selection.
  http_.on(site(kA), FakeHttpTransport::hang());
  http_.on(site(kB), FakeHttpTransport::hang());
  QList<qint64> sentAt;
  // A function instead of a fixed reply, because the test needs the virtual time at which each
  // request reaches the transport.
  http_.on(kA + kMe, [&](const HttpRequest&) {
    sentAt.append(clock_.steadyMs());
    return FakeHttpTransport::ok(kData.toUtf8());
  });
  gateway_.setBases({kA, kB});
  const qint64 start = clock_.steadyMs();
  EXPECT_EQ(send(kMe), (StatusBody{200, kData}));
  EXPECT_EQ(send(kMe), (StatusBody{200, kData}));
  ASSERT_EQ(sentAt.size(), 2);
  EXPECT_EQ(sentAt[0] - start, 2500);
  EXPECT_EQ(sentAt[1], sentAt[0]);  // the second request did not wait again
}

TEST_F(GatewayTest, ReprobeDropsTheAnswersOfTheOlderProbe) {
  // Timeline: the first round would report A as failed at 4 s. The second round starts at 2 s,
  // when A answers at once. If the old failure were still counted, the gateway would settle on B,
  // index 1, instead of A.
  http_.on(site(kA), FakeHttpTransport::fail("reset").after(4s));
  http_.on(site(kB), FakeHttpTransport::ok("{}").after(1s));
  gateway_.setBases({kA, kB});
  clock_.advance(2s);
  http_.on(site(kA), FakeHttpTransport::ok("{}"));  // A is back
  gateway_.reprobe();
  clock_.advance(10s);  // the first probe's late "A unreachable" comes and goes
  EXPECT_EQ(gateway_.selectedIndex(), 0);
  const QStringList lines = gatewayLogLines();
  EXPECT_FALSE(lines.contains("网关: 探活 #1 不通 4000ms ← a.example/api/web/site"));
  EXPECT_TRUE(lines.contains("网关: 选定接口 #1 https://a.example(主地址)"));

  // One base: nothing to choose, no probe.
  AirportGateway single;
  // Blank entries are removed before the bases are counted, so this list of three is a single base
  // and starts no probe.
  single.setBases({" ", kC, ""});
  single.reprobe();
  clock_.settle();
  EXPECT_EQ(single.bases(), QStringList{kC});
  EXPECT_EQ(sentTo(site(kC)), 0);
  single.setBases({"  "});  // nothing left: nothing changes
  EXPECT_EQ(single.bases(), QStringList{kC});
}

// --- Requests and failover ---

TEST_F(GatewayTest, RequestsCarryTheCallersHeadersAndTheBasesOriginAsReferer) {
  const QString base = QStringLiteral("http://10.0.0.1:8080");
  http_.on(base + "*", FakeHttpTransport::ok(kData.toUtf8()));
  http_.on("https://cdn.example/sub?token=1", FakeHttpTransport::ok("links"));
  gateway_.setBases({base});
  send(kMe, {{"Authorization", "tok"}});
  // The lower-case name checks that a Referer given by the caller is recognised in any case and is
  // not replaced by the base's own.
  send(kMe, {{"referer", "https://mine.example/"}});
  // A full URL is sent as it stands, without a base in front.
  EXPECT_EQ(send("https://cdn.example/sub?token=1"), (StatusBody{200, "links"}));

  ASSERT_EQ(http_.requests().size(), 3);
  const HttpHeaders& first = http_.requests()[0].headers;
  EXPECT_EQ(headerValue(first, u"Authorization"), "tok");
  EXPECT_EQ(headerValue(first, u"Referer"), "http://10.0.0.1/");
  EXPECT_TRUE(headerValue(first, u"User-Agent"));
  EXPECT_EQ(headerValue(http_.requests()[1].headers, u"Referer"), "https://mine.example/");
  EXPECT_EQ(http_.requests()[2].url, "https://cdn.example/sub?token=1");
  EXPECT_EQ(gateway_.lastDiag(), "io HTTP200 len=5");
  // The query is cut from the logged address, so "token=1" stays out of the log. The length 5 is
  // that of "links".
  EXPECT_EQ(gatewayLogLines().last(), "网关: io HTTP200 len=5 0ms ← cdn.example/sub");
}

TEST_F(GatewayTest, AnHtmlAnswerFailsOverAndIsKeptWhenNothingBetterComes) {
  useBases({kA, kB, kC});
  // The blank line and spaces in front matter: the page has to be recognised as HTML although "<"
  // is not its first character.
  const QByteArray challenge = "\n  <!DOCTYPE html><title>Just a moment...</title>";
  http_.on(kA + kMe, FakeHttpTransport::ok(challenge, 403));
  http_.on(kB + kMe, FakeHttpTransport::unreachable());
  http_.on(kC + kMe, FakeHttpTransport::ok(kData.toUtf8()));

  EXPECT_EQ(send(kMe), (StatusBody{200, kData}));
  // A successful failover also moves the selection, so later requests start at C instead of trying
  // A again.
  EXPECT_EQ(gateway_.selectedIndex(), 2);
  EXPECT_EQ(gatewayLogLines().last(), "网关: 首选不通,已切到备用接口 #3 https://c.example");
  // Before B is tried as a fallback it is probed with a limit of 4 s. That limit tells this probe
  // from B's start-up probe to the same URL.
  const auto failoverProbe =
      std::find_if(http_.requests().begin(), http_.requests().end(),
                   [](const HttpRequest& r) { return r.url == site(kB) && r.totalTimeout == 4s; });
  EXPECT_NE(failoverProbe, http_.requests().end());

  // No base gives JSON: the page with its real status beats "no answer".
  http_.on(kC + kMe, FakeHttpTransport::unreachable());
  // C is now the selected base and refuses, B refuses, and A still returns its page. The 403 page
  // seen on the way is returned, and the selection stays at C because nothing better was found.
  EXPECT_EQ(send(kMe), (StatusBody{403, QString::fromUtf8(challenge)}));
  // The kept page also outranks the background give-up text, which is for requests that got no
  // answer from any base.
  EXPECT_EQ(send(kMe, {}, background()), (StatusBody{403, QString::fromUtf8(challenge)}));
  EXPECT_EQ(gateway_.selectedIndex(), 2);
}

TEST_F(GatewayTest, BackgroundRequestsNeverStartTheWebFallback) {
  // A host is present and could mount a page, so zero mounts shows the background rule at work and
  // not the lack of a host.
  FakeGatewayWebHost host(gateway_, {});
  useBases({kA, kB});
  http_.on(kA + kMe, FakeHttpTransport::unreachable());
  http_.on(kB + kMe, FakeHttpTransport::hang());
  EXPECT_EQ(send(kMe + "?t=secret", {}, background()),
            (StatusBody{0, "gateway-background-give-up"}));
  EXPECT_EQ(host.mounts(), 0);
  EXPECT_FALSE(gateway_.webFallbackSignal().value());
  // The log names the path without its query, so the value of "t" does not appear.
  EXPECT_EQ(gatewayLogLines().last(), "网关: 后台请求全挂,不启动网页兜底 /api/web/me");
}

TEST_F(GatewayTest, RequestsWhoseAddressCarriesASecretNeverReachThePage) {
  // The panel's own scripts can read the address of every request the page
  // makes, so such requests stay with the bases, as background ones do.
  FakeGatewayWebHost host(gateway_, {});
  // The page would answer 200, so a request that wrongly reached it shows up in the result as well
  // as in the script list.
  host.port.answerWith = [](const QString&) { return StatusBody{200, "{}"}; };
  useBases({kA});
  http_.on(kA + "*", FakeHttpTransport::unreachable());
  http_.on("https://files.example/*", FakeHttpTransport::unreachable());
  // The parameter name counts wherever it stands in the query, in any letter case and after
  // percent-decoding: "%74oken" is "token". The last entry shows that full URLs follow the same
  // rule.
  const QString secret[] = {
      kMe + "?token=abc",
      kMe + "?lang=zh&Token=abc",
      kMe + "?%74oken=abc",
      kMe + "?access_token=abc",
      kMe + "?auth_data=abc",
      kMe + "?password=abc",
      kMe + "?secret=abc",
      "https://files.example/x?a=1&token=abc",
  };
  for (const QString& path : secret) {
    EXPECT_EQ(send(path), (StatusBody{0, "gateway-background-give-up"})) << path.toStdString();
    EXPECT_EQ(gatewayLogLines().last(),
              "网关: 后台请求全挂,不启动网页兜底 " + path.section('?', 0, 0))
        << path.toStdString();
  }
  EXPECT_EQ(host.mounts(), 0);
  EXPECT_TRUE(host.port.scripts.isEmpty());

  // Other queries still get the page.
  EXPECT_EQ(send(kMe + "?lang=zh&tokens_left=3"), (StatusBody{200, "{}"}));
  EXPECT_EQ(host.port.scripts.size(), 1);
}

TEST_F(GatewayTest, OnlyRequestsThatCertainlyNeverLeftGoOutAgain) {
  // atA is A's reply, while B would always answer with T1. The counts are requests per case: 2 at
  // A means the first try and one repeat there before B is asked, 1 and 0 mean the request stopped
  // at A. A refused connection or unknown host proves that nothing was sent, so even a POST may
  // repeat; a timeout, a reset or an empty answer does not prove it.
  const struct {
    const char* name;
    const char* method;
    Reply atA;
    StatusBody result;
    int sentToA;
    int sentToB;
  } cases[] = {
      {"POST timed out", "POST", FakeHttpTransport::hang(), {0, "gateway-possibly-sent"}, 1, 0},
      {"POST reset after sending",
       "POST",
       FakeHttpTransport::fail("connection closed by the server"),
       {0, "gateway-possibly-sent"},
       1,
       0},
      {"POST with an empty answer",
       "POST",
       FakeHttpTransport::ok(""),
       {0, "gateway-possibly-sent"},
       1,
       0},
      {"POST answered by a challenge page",
       "POST",
       FakeHttpTransport::ok("<html>wait</html>", 403),
       {403, "<html>wait</html>"},
       1,
       0},
      {"POST refused", "POST", FakeHttpTransport::unreachable(), {200, R"({"data":"T1"})"}, 2, 1},
      {"POST to an unknown host",
       "POST",
       FakeHttpTransport::unreachable("host not found"),
       {200, R"({"data":"T1"})"},
       2,
       1},
      {"GET timed out", "GET", FakeHttpTransport::hang(), {200, R"({"data":"T1"})"}, 2, 1},
  };
  http_.on(site(kA), FakeHttpTransport::ok("{}"));
  http_.on(site(kB), FakeHttpTransport::ok("{}"));
  http_.on(kB + kOrders, FakeHttpTransport::ok(R"({"data":"T1"})"));
  for (const auto& c : cases) {
    // Each case needs a new gateway, since a failover to B moves the selection and the next case
    // would then begin at B.
    AirportGateway gateway;
    gateway.setBases({kA, kB});
    clock_.settle();
    http_.on(kA + kOrders, c.atA);
    // The transport is shared by the cases, so its counts keep growing and just the difference
    // belongs to this case.
    const qsizetype beforeA = sentTo(kA + kOrders, c.method);
    const qsizetype beforeB = sentTo(kB + kOrders, c.method);
    GatewayRequestOptions options = post("plan_id=3&period=month_price");
    options.method = c.method;
    EXPECT_EQ(run(gateway.request(kOrders, {}, options)), c.result) << c.name;
    EXPECT_EQ(sentTo(kA + kOrders, c.method) - beforeA, c.sentToA) << c.name;
    EXPECT_EQ(sentTo(kB + kOrders, c.method) - beforeB, c.sentToB) << c.name;
    // The log line appears when a POST is held back. The cases that reached B were sent again and
    // do not log it last.
    if (c.sentToB == 0) {
      EXPECT_EQ(gatewayLogLines().last(), "网关: 请求可能已经送到,不再重发 /api/web/orders")
          << c.name;
    }
  }
}

// The content network answers for the panel with its challenge or block
// page: the panel never saw the request, so a POST may go elsewhere.
TEST_F(GatewayTest, APostStoppedByTheNetworksOwnPageFailsOverAndReachesThePage) {
  // The table above has a bare "<html>wait</html>" with the same status 403, and there a POST
  // stops. These two pages are recognised as the network's own, which is what allows the second
  // send.
  const QByteArray challenge =
      "\n  <!DOCTYPE html><html><head><title>Just a moment...</title></head>"
      "<body><h1>Checking your browser before accessing the site.</h1></body></html>";
  const QByteArray blocked =
      "<!DOCTYPE html><html><head><title>Access denied</title></head><body><h1>Error 1020</h1>"
      "<p>Sorry, you have been blocked.</p></body></html>";
  FakeGatewayWebHost host(gateway_, {});
  useBases({kA, kB});
  http_.on(kA + kOrders, FakeHttpTransport::ok(challenge, 403));
  http_.on(kB + kOrders, FakeHttpTransport::ok(R"({"data":"T1"})"));
  EXPECT_EQ(send(kOrders, {}, post("plan_id=3")), (StatusBody{200, R"({"data":"T1"})"}));
  // One request at A: after such a page the POST moves straight on to B without a repeat at A.
  EXPECT_EQ(sentTo(kA + kOrders, "POST"), 1);
  EXPECT_EQ(sentTo(kB + kOrders, "POST"), 1);

  // Every base blocked: the request goes on to the page.
  http_.on(kA + kOrders, FakeHttpTransport::ok(blocked, 403));
  // The page is recognised with status 503 as well as 403.
  http_.on(kB + kOrders, FakeHttpTransport::ok(challenge, 503));
  // Held open instead of run to its end, because the test has to read the script given to the page
  // and answer it by hand. The next second leaves time for the page to mount and get ready.
  Running request(gateway_.request(kOrders, {}, post("plan_id=3")));
  clock_.advance(1s);
  ASSERT_EQ(host.port.scripts.size(), 1);
  host.port.answer(host.port.scripts[0], 200, R"({"data":"T2"})");
  clock_.settle();
  ASSERT_TRUE(request.done());
  EXPECT_EQ(request.value(), (StatusBody{200, R"({"data":"T2"})"}));
}

TEST_F(GatewayTest, SingleShotSendsOnceWithoutFailover) {
  // No bases are set yet, so there is nowhere to send to and the request fails without touching
  // the transport.
  EXPECT_EQ(send(kMe, {},
                 [] {
                   GatewayRequestOptions o;
                   o.singleShot = true;
                   return o;
                 }()),
            (StatusBody{0, "gateway-no-base"}));

  useBases({kA, kB});
  GatewayRequestOptions once = post("email=u%40example.com");
  once.singleShot = true;
  http_.on(kA + kOrders, FakeHttpTransport::ok(""));
  // An empty 200 is handed back unchanged, whereas an ordinary POST with the same reply ends as
  // "gateway-possibly-sent". With one attempt there is no resend to decide on.
  EXPECT_EQ(send(kOrders, {}, once), (StatusBody{200, ""}));
  EXPECT_EQ(gateway_.lastDiag(), "io HTTP200 len=0（只发一次）");

  http_.on(kA + kOrders, FakeHttpTransport::unreachable());
  EXPECT_EQ(send(kOrders, {}, once), (StatusBody{0, "single-shot-failed"}));
  EXPECT_EQ(gateway_.lastDiag(), "io-ERR（只发一次）connection refused");
  // One for each of the two calls: even a refused connection, which would let an ordinary POST
  // repeat, is not tried again.
  EXPECT_EQ(sentTo(kA + kOrders, "POST"), 2);
  EXPECT_EQ(sentTo(site(kB)), 1);  // the start-up probe only
  EXPECT_EQ(sentTo(kB + kOrders, "POST"), 0);
}

TEST_F(GatewayTest, AnUnauthorizedAnswerWithTheStoredLoginRaisesTheLoss) {
  // The login must be stored before the requests, since the token they carry is matched against
  // it.
  run(Store::saveAuth("tok-1", "u@example.com"));
  const QString refusal = QStringLiteral(R"({"message":"未登录或登陆已过期"})");
  http_.on(kA + kMe, FakeHttpTransport::ok(refusal.toUtf8(), 401));
  useBases({kA});
  // The same 401 without the stored token leaves the counter at 0, as it says nothing about the
  // stored login. With "tok-1" in the Authorization header it rises to 1. The caller gets the
  // reply itself in both cases.
  EXPECT_EQ(send(kMe), (StatusBody{401, refusal}));
  EXPECT_EQ(AuthLost::signal(), 0);
  EXPECT_EQ(send(kMe, {{"Authorization", "tok-1"}}), (StatusBody{401, refusal}));
  EXPECT_EQ(AuthLost::signal(), 1);
  EXPECT_TRUE(AuthLost::pending());
}

TEST_F(GatewayTest, JsonGivesObjectsOnly) {
  useBases({kA});
  const struct {
    const char* name;
    Reply reply;
    bool object;
  } cases[] = {
      {"object", FakeHttpTransport::ok(R"( {"data":[1]} )"), true},
      {"list", FakeHttpTransport::ok("[1,2]"), false},
      {"html", FakeHttpTransport::ok("<html></html>", 502), false},
      {"no answer", FakeHttpTransport::unreachable(), false},
  };
  for (const auto& c : cases) {
    http_.on(kA + kMe, c.reply);
    // Background requests stay off the web fallback, so a failing case leaves no back-off behind
    // for the next one.
    const auto json = run(gateway_.json(kMe, {}, /*background=*/true));
    EXPECT_EQ(json.has_value(), c.object) << c.name;
    if (c.object) {
      // The spaces around the object are gone, so the value was parsed and written out again.
      // Lists are valid JSON too but give no value.
      EXPECT_EQ(json->dump(), R"({"data":[1]})");
    }
  }
}

TEST_F(GatewayTest, SubscribeCandidatesAreTheTrimmedUrl) {
  EXPECT_EQ(gateway_.subscribeCandidates("  https://s.example/sub?t=1 \n"),
            QStringList{"https://s.example/sub?t=1"});
  // Blank input gives an empty list, not a list holding one empty string.
  EXPECT_TRUE(gateway_.subscribeCandidates(" \t ").isEmpty());
}

// --- Web fallback ---

TEST_F(GatewayTest, WithoutAHostTheWebFallbackBacksOffLongerEachTime) {
  useBases({kA});
  http_.on(kA + kMe + "*", FakeHttpTransport::unreachable());
  EXPECT_EQ(send(kMe + "?lang=zh"), (StatusBody{0, "gateway-not-ready"}));
  // The whole log: two tries on the single base, the move to the fallback and the start of the
  // back-off. The query "?lang=zh" appears in none of the lines.
  EXPECT_EQ(gatewayLogLines(),
            (QStringList{
                "网关: io-ERR(第1次) connection refused 0ms ← a.example/api/web/me",
                "网关: io-ERR(第2次) connection refused 0ms ← a.example/api/web/me",
                "网关: ⚠️ 转入网页兜底(这条路最慢,可能要十几秒) /api/web/me",
                "网关: 网页兜底进入退避,5 分钟内不再启动",
            }));
  // Each failed start doubles the pause: 5, 10, 20, and then 30 instead of 40. The second 30 shows
  // that the cap holds. The failed send at the end of a round starts the pause that the next round
  // checks.
  for (const int minutes : {5, 10, 20, 30, 30}) {
    EXPECT_EQ(gatewayLogLines().last(),
              QStringLiteral("网关: 网页兜底进入退避,%1 分钟内不再启动").arg(minutes));
    EXPECT_TRUE(gateway_.webFallbackBlocked());
    clock_.advance(std::chrono::minutes(minutes) - 1s);
    // One second before the pause ends the request is skipped. Since the fallback is open again a
    // second later, a skipped request does not lengthen the pause.
    EXPECT_EQ(send(kMe), (StatusBody{0, "gateway-web-backoff"})) << minutes;
    EXPECT_EQ(gatewayLogLines().last(), "网关: 网页兜底在退避中,本次跳过 /api/web/me");
    clock_.advance(1s);
    EXPECT_FALSE(gateway_.webFallbackBlocked());
    EXPECT_EQ(send(kMe), (StatusBody{0, "gateway-not-ready"})) << minutes;
  }
  EXPECT_FALSE(gateway_.webFallbackSignal().value());
}

TEST_F(GatewayTest, TheFirstFailureWarmsThePageUpWhileOtherBasesAreTried) {
  // Mounting begins at the first failure. The page binds at 1 s and is ready at 3 s, while B's
  // probe gives up at 4 s, so the page is waiting by the time it is needed.
  FakeGatewayWebHost host(gateway_, {.bindAfter = 1s, .readyAfter = 3s, .exhaustedAfter = {}});
  useBases({kA, kB});
  http_.on(kA + kMe, FakeHttpTransport::unreachable());
  http_.on(site(kB), FakeHttpTransport::hang());  // the failover probe takes its 4 s

  Running request(gateway_.request(kMe + "?lang=zh", {{"Authorization", "tok"}}));
  clock_.settle();
  EXPECT_TRUE(host.mounted());  // mounted while B is still being probed
  // Warming up just loads the page. The request itself is not handed over while B might still
  // answer.
  EXPECT_TRUE(host.port.scripts.isEmpty());
  clock_.advance(4s);
  ASSERT_EQ(host.port.scripts.size(), 1);
  const QString script = host.port.scripts[0];
  // The id is "r" and 32 hex digits. The page sends it back with its answer, which is how the
  // answer finds its request.
  EXPECT_TRUE(FakeGatewayWebPort::idOf(script).contains(QRegularExpression("^r[0-9a-f]{32}$")))
      << script.toStdString();
  // The page needs the full URL with query, method and headers, so the script carries everything
  // the direct request would have had. The cookies of the page go along through "credentials".
  EXPECT_TRUE(script.contains(
      R"(fetch("https://a.example/api/web/me?lang=zh", {"method":"GET","headers":{"Authorization":"tok"},"credentials":"include"}))"))
      << script.toStdString();
  EXPECT_FALSE(request.done());
  host.port.answer(script, 200, kData);
  clock_.settle();
  ASSERT_TRUE(request.done());
  EXPECT_EQ(request.value(), (StatusBody{200, kData}));
  EXPECT_EQ(host.mounts(), 1);

  const QStringList lines = gatewayLogLines();
  EXPECT_TRUE(lines.contains("网关: 首选接口不通,先把网页兜底挂起来预热(还没轮到用它)"));
  EXPECT_TRUE(lines.contains(
      "网关: ⚠️ 转入网页兜底(这条路最慢,可能要十几秒) /api/web/me"));
  // This line belongs to a page that is first mounted when the fallback begins. Here it was
  // already up, so the line must be missing.
  EXPECT_FALSE(lines.contains("网关: 普通请求走不通,现在才启用网页兜底(平时不加载,省内存)"));
}

TEST_F(GatewayTest, PageAnswersFindTheirRequestsInAnyOrder) {
  FakeGatewayWebHost host(gateway_, {});
  useBases({kA});
  http_.on(kA + "*", FakeHttpTransport::unreachable());
  Running first(gateway_.request(kMe));
  Running second(gateway_.request(kOrders, {{"Content-Type", "application/x-www-form-urlencoded"}},
                                  post(QStringLiteral("a=1&b=\"引号\""))));
  clock_.advance(1s);
  ASSERT_EQ(host.port.scripts.size(), 2);
  // References into the script list: they stay valid because no further request is made below that
  // would append to it.
  const QString& getScript = host.port.scripts[0];
  const QString& postScript = host.port.scripts[1];
  EXPECT_NE(FakeGatewayWebPort::idOf(getScript), FakeGatewayWebPort::idOf(postScript));
  EXPECT_FALSE(getScript.contains("\"body\""));
  EXPECT_TRUE(postScript.contains(
      R"({"method":"POST","headers":{"Content-Type":"application/x-www-form-urlencoded"},)"
      R"("credentials":"include","body":"a=1&b=\"\u5f15\u53f7\""})"))
      << postScript.toStdString();

  // Answered in reverse order, so matching by arrival would swap the two results. The 401 also
  // shows that an error status from the page is passed on as it is.
  host.port.answer(postScript, 200, R"({"data":"T9"})");
  host.port.answer(getScript, 401, "{}");
  clock_.settle();
  ASSERT_TRUE(first.done() && second.done());
  EXPECT_EQ(first.value(), (StatusBody{401, "{}"}));
  EXPECT_EQ(second.value(), (StatusBody{200, R"({"data":"T9"})"}));
}

TEST_F(GatewayTest, PageMessagesThatAreNoAnswerAreIgnored) {
  FakeGatewayWebHost host(gateway_, {});
  useBases({kA});
  http_.on(kA + "*", FakeHttpTransport::unreachable());
  Running withoutStatus(gateway_.request(kMe));
  Running withoutBody(gateway_.request(kMe));
  Running lost(gateway_.request(kMe));
  Running outOfRange(gateway_.request(kMe));
  clock_.advance(1s);
  ASSERT_EQ(host.port.scripts.size(), 4);
  const QString id1 = FakeGatewayWebPort::idOf(host.port.scripts[0]);
  const QString id2 = FakeGatewayWebPort::idOf(host.port.scripts[1]);
  const QString id3 = FakeGatewayWebPort::idOf(host.port.scripts[2]);

  // Messages that settle nothing: text that is no JSON object, an unknown id, and a known id whose
  // status is a string or null. The last two leave the first request waiting although the id fits.
  for (const QString& noise : {QStringLiteral("not json"), QStringLiteral("[1]"),
                               QStringLiteral(R"({"id":"r0","status":200})"),
                               QStringLiteral(R"({"id":"%1","status":"200","body":"x"})").arg(id1),
                               QStringLiteral(R"({"id":"%1","status":null})").arg(id1)}) {
    gateway_.onMessage(noise);
  }
  clock_.settle();
  EXPECT_FALSE(withoutStatus.done());

  // A status that is absent is treated differently from one of the wrong type: the message counts,
  // with status 0. The next two show 204.0 read as 204 with a missing body read as empty, and
  // 1e300 read as 0 because it does not fit an int.
  gateway_.onMessage(QStringLiteral(R"({"id":"%1","body":"no status"})").arg(id1));
  gateway_.onMessage(QStringLiteral(R"({"id":"%1","status":204.0})").arg(id2));
  gateway_.onMessage(QStringLiteral(R"({"id":"%1","status":1e300,"body":"far"})")
                         .arg(FakeGatewayWebPort::idOf(host.port.scripts[3])));
  clock_.settle();
  ASSERT_TRUE(withoutStatus.done() && withoutBody.done() && outOfRange.done());
  EXPECT_EQ(outOfRange.value(), (StatusBody{0, "far"})) << "a status beyond an int is missing";
  EXPECT_EQ(withoutStatus.value(), (StatusBody{0, "no status"}));
  EXPECT_EQ(withoutBody.value(), (StatusBody{204, ""}));

  // The lost request is still waiting 20 s after it was made, 1 s above and 19 s here, and has
  // given up one second later with status 0.
  clock_.advance(19s);
  EXPECT_FALSE(lost.done());
  clock_.advance(1s);
  ASSERT_TRUE(lost.done());
  EXPECT_EQ(lost.value(), (StatusBody{0, "timeout"}));
  gateway_.onMessage(FakeGatewayWebPort::message(id3, 200, "late"));  // nobody waits: ignored
}

TEST_F(GatewayTest, AnIdlePageIsReleasedAfter90s) {
  FakeGatewayWebHost host(gateway_, {});
  host.port.answerWith = [](const QString&) { return StatusBody{200, "{}"}; };
  useBases({kA});
  http_.on(kA + "*", FakeHttpTransport::unreachable());
  EXPECT_EQ(send(kMe), (StatusBody{200, "{}"}));
  const QString warmUp = QStringLiteral("网关: 首选接口不通,先把网页兜底挂起来预热(还没轮到用它)");
  EXPECT_EQ(gatewayLogLines().count(warmUp), 1);

  // The second send comes at 30 s. After 89 more seconds the page is 119 s past its first use and
  // still mounted, which shows that the 90 s count from the latest use.
  clock_.advance(30s);
  EXPECT_EQ(send(kMe), (StatusBody{200, "{}"}));  // ready: no wait, and the idle time restarts
  clock_.advance(89s);
  EXPECT_TRUE(host.mounted());
  clock_.advance(1s);
  EXPECT_FALSE(host.mounted());
  EXPECT_FALSE(gateway_.webFallbackSignal().value());
  EXPECT_EQ(gatewayLogLines().last(),
            "网关: 网页兜底闲置 90s,已卸掉(省内存 + 关掉渲染进程连坐风险)");

  clock_.advance(1s);
  EXPECT_EQ(send(kMe), (StatusBody{200, "{}"}));  // mounted and waited for again
  // Releasing the page is no failure and starts no back-off: the next request may mount it again
  // at once, and the warm-up line is logged a second time.
  EXPECT_EQ(host.mounts(), 2);
  EXPECT_EQ(gatewayLogLines().count(warmUp), 2);
  EXPECT_EQ(host.port.scripts.size(), 3);
}

TEST_F(GatewayTest, APageThatNeverGetsReadyCostsOneWait) {
  // "waited" is the virtual time the whole request takes. A host that reports exhaustion ends the
  // wait after 2 s, otherwise it lasts 25 s. After that a bound page is used even if it did not
  // report ready, while an unbound one fails the request.
  const struct {
    const char* name;
    WebPlan plan;
    std::chrono::milliseconds waited;
    StatusBody result;
  } cases[] = {
      {"host reports every base exhausted",
       {.bindAfter = {}, .readyAfter = {}, .exhaustedAfter = 2s},
       2s,
       {0, "gateway-not-ready"}},
      {"host never binds",
       {.bindAfter = {}, .readyAfter = {}, .exhaustedAfter = {}},
       25s,
       {0, "gateway-not-ready"}},
      {"bound but never ready: used all the same",
       {.bindAfter = 1s, .readyAfter = {}, .exhaustedAfter = {}},
       25s,
       {200, "{}"}},
  };
  http_.on(site(kA), FakeHttpTransport::ok("{}"));
  http_.on(kA + kMe, FakeHttpTransport::unreachable());
  for (const auto& c : cases) {
    // A failed case leaves its gateway in back-off, so each case gets its own. The host refers to
    // the gateway and is declared after it, so it is destroyed first.
    AirportGateway gateway;
    FakeGatewayWebHost host(gateway, c.plan);
    host.port.answerWith = [](const QString&) { return StatusBody{200, "{}"}; };
    gateway.setBases({kA});
    const qint64 start = clock_.steadyMs();
    EXPECT_EQ(run(gateway.request(kMe)), c.result) << c.name;
    EXPECT_EQ(clock_.steadyMs() - start, c.waited.count()) << c.name;
    // Back-off follows from the failed start, not from the long wait: the third case also takes 25
    // s but gets an answer and leaves the fallback open.
    EXPECT_EQ(gateway.webFallbackBlocked(), c.result.status == 0) << c.name;
  }
}

TEST_F(GatewayTest, APageThatMovesOnToAnotherBaseIsNotReadyUntilItSaysSoAgain) {
  useBases({kA, kB});
  http_.on("https://*", FakeHttpTransport::unreachable());
  // No host here: the test plays its part and calls bind() and markReady() in the order a real
  // page would cause them.
  FakeGatewayWebPort port(gateway_);
  port.answerWith = [](const QString&) { return StatusBody{200, "{}"}; };
  gateway_.bind(&port, kA);
  gateway_.markReady();
  // Binding to another base cancels the earlier readiness. If it were kept, the script would go to
  // a page that is still loading B.
  gateway_.bind(&port, kB);  // the page left A's origin and loads B now

  Running request(gateway_.request(kMe));
  clock_.advance(5s);
  EXPECT_TRUE(port.scripts.isEmpty());
  gateway_.markReady();
  clock_.advance(200ms);
  ASSERT_EQ(port.scripts.size(), 1);
  // The address follows the base the page is bound to, B, although the gateway's own selection is
  // A.
  EXPECT_TRUE(port.scripts[0].contains(R"(fetch("https://b.example/api/web/me")"));
  clock_.settle();
  ASSERT_TRUE(request.done());
  EXPECT_EQ(request.value(), (StatusBody{200, "{}"}));
}

TEST_F(GatewayTest, ThePageTriesTheSelectedBaseFirst) {
  EXPECT_TRUE(gateway_.orderedBases().isEmpty());
  http_.on(site(kA), FakeHttpTransport::unreachable());
  http_.on(site(kB), FakeHttpTransport::ok("{}"));
  http_.on(site(kC), FakeHttpTransport::ok("{}"));
  gateway_.setBases({kA, kB, kC});
  clock_.settle();
  // The selected base moves to the front and the others keep their listed order: A, B, C with B
  // selected gives B, A, C.
  EXPECT_EQ(gateway_.orderedBases(), (QStringList{kB, kA, kC}));

  FakeGatewayWebPort port(gateway_), other(gateway_);
  gateway_.bind(&port, kB);
  gateway_.markReady();
  gateway_.releaseWeb(&other);  // not the bound port: nothing changes
  http_.on("https://*", FakeHttpTransport::unreachable());
  port.answerWith = [](const QString&) { return StatusBody{200, "{}"}; };
  EXPECT_EQ(send(kMe), (StatusBody{200, "{}"}));  // no host listens, but a page is bound
  EXPECT_TRUE(port.scripts.value(0).contains(R"(fetch("https://b.example/api/web/me")"));
  gateway_.releaseWeb(&port);
  // Once the bound port is released, neither page nor host is left, so the same request that just
  // succeeded now fails.
  EXPECT_EQ(send(kMe), (StatusBody{0, "gateway-not-ready"}));
}

}  // namespace
}  // namespace tarnwick::app
