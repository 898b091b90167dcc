/*
 * Runs the net client's request functions against a scripted transport on a virtual scheduler, so
 * the 15 s limits run out in virtual time. A test scripts replies for one URL, drives a coroutine
 * to its end, then checks the result, the diagnostic lines or the requests the transport recorded.
 * Version and clock skew live outside the fixture, which resets them around each test. Request and
 * drop counts keep growing within a test, so the loops that check them compare differences.
 */
#include "app/net/net_client.h"

#include <gtest/gtest.h>

#include "app/net/clock_skew.h"
#include "app/testing/test_printers.h"
#include "testing/fake_http_transport.h"
#include "testing/virtual_scheduler.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using Reply = FakeHttpTransport::Reply;

const QString kUrl = QStringLiteral("https://p.example/api/web/user/info");

class NetClientTest : public ::testing::Test {
 protected:
  // Both values outlive a fixture, so they are cleared before and after: a test neither inherits a
  // version or skew nor leaves one behind.
  NetClientTest() {
    resetClockSkewForTesting();
    resetAppVersionForTesting();
  }
  ~NetClientTest() override {
    resetClockSkewForTesting();
    resetAppVersionForTesting();
  }

  // Options come by value, so a test can change its own copy and call again; an onDiag it had set
  // is replaced by the one that fills reports_.
  std::optional<RobustReply> robust(RobustOptions options = {}) {
    options.onDiag = [this](const QString& r) { reports_.append(r); };
    return clock_.runUntilDone(robustRequestReply(kUrl, {}, std::move(options)));
  }

  VirtualScheduler clock_;
  FakeHttpTransport http_;
  QStringList reports_;
};

TEST_F(NetClientTest, MergedHeadersPutTheCallersOverTheDefaults) {
  const HttpHeaders merged = mergedHeaders(
      {{"accept", "*/*"}, {"Authorization", "t1"}, {"AUTHORIZATION", "t2"}, {"X-IV", "iv"}});
  // A replacement keeps the place and spelling of the entry it replaces: accept changes the value
  // of the default Accept, and AUTHORIZATION leaves one Authorization entry holding t2.
  EXPECT_EQ(merged, (HttpHeaders{{"User-Agent", clientUserAgent()},
                                 {"Accept", "*/*"},
                                 {"Authorization", "t2"},
                                 {"X-IV", "iv"}}));
  EXPECT_EQ(mergedHeaders({}), (HttpHeaders{{"User-Agent", clientUserAgent()},
                                            {"Accept", "application/json, text/plain, */*"}}));
}

TEST_F(NetClientTest, UserAgentGainsTheVersionOnce) {
  EXPECT_EQ(clientUserAgent(), "kavo/tarnwick");
  EXPECT_EQ(appVersionName(), "");
  clock_.runUntilDone(initUserAgent([]() -> QCoro::Task<QString> {
    throw std::runtime_error("runner gone");
    // Never reached, but it makes the lambda a coroutine, so the exception comes out of the
    // awaited task and not out of the call itself.
    co_return QString();
  }));
  clock_.runUntilDone(initUserAgent([]() -> QCoro::Task<QString> { co_return QString(); }));
  EXPECT_EQ(clientUserAgent(), "kavo/tarnwick");
  clock_.runUntilDone(initUserAgent([]() -> QCoro::Task<QString> { co_return "1.4.2"; }));
  EXPECT_EQ(clientUserAgent(), "kavo/tarnwick/1.4.2");
  EXPECT_EQ(appVersionName(), "1.4.2");
  // The request carries it.
  http_.on(kUrl, FakeHttpTransport::ok("{}"));
  robust();
  EXPECT_EQ(headerValue(http_.requests().last().headers, u"user-agent"), "kavo/tarnwick/1.4.2");
  applyAppVersion("");  // changes nothing
  EXPECT_EQ(clientUserAgent(), "kavo/tarnwick/1.4.2");
}

TEST_F(NetClientTest, BodyAndStatusComeBackWithTheEncryptionHeaders) {
  http_.on(kUrl, FakeHttpTransport::ok("  {\"data\":1}\n", 403)
                     .withHeader("X-Encrypted", "1")
                     .withHeader("x-key-version", "2")
                     .withHeader("X-Other", "no")
                     .withHeader("Date", "Sun, 15 Jun 2025 11:59:00 GMT"));
  RobustOptions options;
  options.method = "POST";
  options.body = "a=1";
  // The 403 needs no stopOnHttpError here: a body that is not blank is accepted whatever the
  // status, on the first attempt.
  const auto reply = robust(options);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 403);
  EXPECT_EQ(reply->body, "  {\"data\":1}\n");
  // Names come back in lower case however the server wrote them; X-Other is left out, and so is
  // x-content-sha, which the reply lacks.
  const QMap<QString, QString> headers{{"x-encrypted", "1"}, {"x-key-version", "2"}};
  EXPECT_EQ(reply->headers, headers);
  // The body is counted untrimmed: 2 spaces, 10 characters of JSON and 1 newline make 13.
  EXPECT_EQ(reports_, QStringList{"io HTTP403 len=13"});
  // Skew is local time minus server time: with the test clock at 12:00:00, a Date of 11:59:00
  // gives 60.
  EXPECT_EQ(clockSkewSeconds(), 60);
  EXPECT_EQ(clockSkewSource(), "http");

  ASSERT_EQ(http_.requests().size(), 1);
  const HttpRequest& sent = http_.requests()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, "a=1");
  EXPECT_FALSE(sent.ownClient);
  EXPECT_EQ(sent.connectTimeout, 12s);
  EXPECT_EQ(sent.totalTimeout, 15s);
}

// An empty 200 is retried even with stopOnHttpError, unless an encryption header is present; an
// empty 403 is accepted once the option is set. Blank counts as empty, so the 3 characters of the
// first case are reported as len=0.
TEST_F(NetClientTest, EmptyBodiesAreRetriedUnlessTheStatusCounts) {
  const struct {
    const char* name;
    Reply reply;
    bool stopOnHttpError;
    bool answered;
    // The suffix gives the attempt number; of a transport error with several lines, the first
    // alone is reported.
    QStringList reports;
  } cases[] = {
      {"200 empty",
       FakeHttpTransport::ok("  \n"),
       false,
       false,
       {"io HTTP200 len=0(空,第1次)", "io HTTP200 len=0(空,第2次)"}},
      {"200 empty, stop on errors",
       FakeHttpTransport::ok(""),
       true,
       false,
       {"io HTTP200 len=0(空,第1次)", "io HTTP200 len=0(空,第2次)"}},
      {"200 encrypted empty",
       FakeHttpTransport::ok("").withHeader("x-encrypted", "1"),
       true,
       true,
       {"io HTTP200 len=0"}},
      {"403 empty",
       FakeHttpTransport::ok("", 403),
       false,
       false,
       {"io HTTP403 len=0(空,第1次)", "io HTTP403 len=0(空,第2次)"}},
      {"403 empty, stop on errors",
       FakeHttpTransport::ok("", 403),
       true,
       true,
       {"io HTTP403 len=0"}},
      {"no answer",
       FakeHttpTransport::fail("connection refused\nmore detail"),
       false,
       false,
       {"io-ERR(第1次) connection refused", "io-ERR(第2次) connection refused"}},
      {"silent",
       FakeHttpTransport::hang(),
       true,
       false,
       {"io-ERR(第1次) timeout", "io-ERR(第2次) timeout"}},
  };
  for (const auto& c : cases) {
    http_.on(kUrl, c.reply);
    reports_.clear();
    const int dropsBefore = http_.drops();
    RobustOptions options;
    options.stopOnHttpError = c.stopOnHttpError;
    const auto reply = robust(options);
    EXPECT_EQ(reply.has_value(), c.answered) << c.name;
    EXPECT_EQ(reports_, c.reports) << c.name;
    // Giving up replaces the shared client.
    EXPECT_EQ(http_.drops() - dropsBefore, c.answered ? 0 : 1) << c.name;
  }
}

TEST_F(NetClientTest, SecondAttemptCanSucceed) {
  // The request is a GET, so it may be tried again even after a connection that was lost midway.
  http_.onSequence(kUrl, {FakeHttpTransport::fail("connection closed by the server"),
                          FakeHttpTransport::ok("ok")});
  const auto reply = clock_.runUntilDone(
      robustRequest(kUrl, std::nullopt, {}, "GET", [&](const QString& r) { reports_.append(r); }));
  EXPECT_EQ(reply, (StatusBody{200, "ok"}));
  EXPECT_EQ(reports_,
            (QStringList{"io-ERR(第1次) connection closed by the server", "io HTTP200 len=2"}));
}

// A refused POST goes out twice with possiblySent false, while a timed-out one goes out once with
// possiblySent true. The lower-case head is repeated like a GET, so the method's case does not
// matter.
TEST_F(NetClientTest, OnlyGetAndHeadGoOutAgainAfterTheServerMayHaveHadThem) {
  const struct {
    const char* name;
    const char* method;
    Reply reply;
    int attempts;
    bool possiblySent;
  } cases[] = {
      {"POST refused", "POST", FakeHttpTransport::unreachable(), 2, false},
      {"POST timed out", "POST", FakeHttpTransport::hang(), 1, true},
      {"POST answered empty", "POST", FakeHttpTransport::ok(""), 1, true},
      {"GET timed out", "GET", FakeHttpTransport::hang(), 2, true},
      {"head timed out", "head", FakeHttpTransport::hang(), 2, true},
  };
  for (const auto& c : cases) {
    http_.on(kUrl, c.reply);
    const qsizetype before = http_.requests().size();
    RobustOptions options;
    options.method = c.method;
    options.body = "plan_id=1";
    const auto outcome = clock_.runUntilDone(robustRequestOutcome(kUrl, {}, options));
    EXPECT_FALSE(outcome.reply) << c.name;
    EXPECT_EQ(outcome.possiblySent, c.possiblySent) << c.name;
    EXPECT_EQ(http_.requests().size() - before, c.attempts) << c.name;
  }
  // The first failure permits the second attempt, and the second alone makes possiblySent true:
  // one attempt that may have arrived is enough.
  http_.onSequence(kUrl, {FakeHttpTransport::unreachable(), FakeHttpTransport::hang()});
  RobustOptions options;
  options.method = "POST";
  const auto outcome = clock_.runUntilDone(robustRequestOutcome(kUrl, {}, options));
  EXPECT_TRUE(outcome.possiblySent);  // the second attempt may have got through
}

TEST_F(NetClientTest, SingleEngineSendsOnceAndTakesAnyReply) {
  http_.on(kUrl, FakeHttpTransport::ok("").withHeader("Date", "Sun, 15 Jun 2025 12:00:10 GMT"));
  RobustOptions options;
  // With an engine chosen, the empty 200 that would otherwise be retried is a reply at once.
  options.singleEngine = 0;
  const auto reply = robust(options);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "");
  EXPECT_EQ(reports_, QStringList{"io HTTP200 len=0（只发一次）"});
  // The server is 10 s ahead of the test clock, 12:00:10 against 12:00:00, so the skew is
  // negative.
  EXPECT_EQ(clockSkewSeconds(), -10);

  http_.on(kUrl, FakeHttpTransport::fail("host not found"));
  reports_.clear();
  options.singleEngine = 7;  // clamped onto the one engine
  EXPECT_FALSE(robust(options));
  EXPECT_EQ(reports_, QStringList{"io-ERR（只发一次）host not found"});
  // One request from each of the two calls: the failure was not repeated, although a GET may be.
  EXPECT_EQ(http_.requests().size(), 2);
  EXPECT_EQ(http_.drops(), 0);  // the shared client stays
}

// The body decides, not the status: pages with 404 and 500 pass, while a 200 carrying the block
// text does not.
TEST_F(NetClientTest, QuickProbe) {
  const struct {
    const char* name;
    Reply reply;
    bool reachable;
  } cases[] = {
      {"json", FakeHttpTransport::ok(R"({"data":{}})"), true},
      {"404 page", FakeHttpTransport::ok("<h1>Not Found</h1>", 404), true},
      {"500 page", FakeHttpTransport::ok("oops", 500), true},
      {"blank", FakeHttpTransport::ok(" \n\t"), false},
      {"block page", FakeHttpTransport::ok("<title>ERROR 1020: Access denied</title>", 403), false},
      {"blocked", FakeHttpTransport::ok("Sorry, You have been BLOCKED", 200), false},
      {"no answer", FakeHttpTransport::fail("connection refused"), false},
      {"too slow", FakeHttpTransport::ok("late").after(5s), false},
  };
  for (const auto& c : cases) {
    http_.on(kUrl, c.reply);
    // No limit is given, so the default of 4 s applies and the reply scripted for 5 s comes too
    // late.
    EXPECT_EQ(clock_.runUntilDone(quickProbe(kUrl)), c.reachable) << c.name;
  }
  const HttpRequest& last = http_.requests().last();
  EXPECT_EQ(last.method, "GET");
  EXPECT_EQ(last.totalTimeout, 4s);
  EXPECT_EQ(last.headers, mergedHeaders({}));
}

}  // namespace
}  // namespace tarnwick::app
