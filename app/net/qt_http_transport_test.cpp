// The real transport against the stand-in panel on loopback, plain and TLS.

#include "app/net/qt_http_transport.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include "app/net/clock_check.h"
#include "app/net/clock_skew.h"
#include "app/net/windows_tls_trust.h"
#include "app/net/net_client.h"
#include "app/testing/test_printers.h"
#include "peers/panel/panel_server.h"
#include "peers/panel/refusing_port.h"
#include "peers/panel/test_pki.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using peers::PanelRequest;
using peers::PanelResponse;
using peers::PanelServer;
using peers::TestPki;

// Each call gets a transport of its own, so nothing such as a shared client carries over from one
// request to the next. The transport lives until waitFor has run the event loop to the end of the
// exchange; a test that needs two requests on one client must build its own QtHttpTransport.
HttpExchange run(HttpRequest request) {
  QtHttpTransport transport;
  return QCoro::waitFor(transport.send(std::move(request)));
}

// The limits of 2 s and 5 s suit a prompt loopback server. Tests that move large bodies or measure
// a limit overwrite them on the returned request.
HttpRequest get(const QString& url, HttpHeaders headers = {}) {
  HttpRequest r;
  r.url = url;
  r.headers = std::move(headers);
  r.connectTimeout = 2s;
  r.totalTimeout = 5s;
  return r;
}

class QtHttpTransportTest : public ::testing::Test {
 protected:
  // The trust set-up comes before a test creates its first client. A failed ASSERT here makes
  // gtest skip the test body, so tests may take the panel as listening.
  void SetUp() override {
    WindowsTlsTrust::install();
    ASSERT_TRUE(panel_.listenHttp());
  }
  // Extra roots and clock skew are set through static calls and outlive the fixture, so they are
  // put back here; otherwise a root trusted by one test would still be trusted in the next.
  void TearDown() override {
    WindowsTlsTrust::setExtraRootsForTesting({});
    resetClockSkewForTesting();
    // The clients that transports dropped close now, while the event loop
    // can still take their connections down.
    QCoreApplication::sendPostedEvents();
    // With no event loop running, the plain call above holds deferred deletions back, so they are
    // asked for by type. It goes second because handling the other events may post further
    // deletions.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  QString at(const QString& path) const { return panel_.httpUrl() + path; }

  PanelServer panel_;
};

TEST_F(QtHttpTransportTest, SendsTheRequestAndReadsTheWholeReply) {
  // The reply is built from the body received, so one comparison of the reply text proves the
  // upload and the download.
  panel_.route("POST", "/api/web/echo", [](const PanelRequest& r) {
    return PanelResponse::json("{\"got\":\"" + r.body + "\"}", 201).withHeader("X-Encrypted", "1");
  });
  HttpRequest request =
      get(at("/api/web/echo?x=1"), {{"Content-Type", "text/plain"}, {"Authorization", "token"}});
  request.method = "POST";
  request.body = "hello";
  const HttpExchange exchange = run(request);
  ASSERT_TRUE(exchange.response) << exchange.error.toStdString();
  EXPECT_EQ(exchange.response->status, 201);
  EXPECT_EQ(exchange.response->body, R"({"got":"hello"})");
  // The panel sent "X-Encrypted"; the lower-case look-up shows that the case of a header name does
  // not matter.
  EXPECT_EQ(exchange.response->header(u"x-encrypted"), "1");
  EXPECT_TRUE(exchange.response->header(u"date"));

  // Exactly one request: the POST was neither repeated nor preceded by another.
  ASSERT_EQ(panel_.requests().size(), 1);
  const PanelRequest seen = panel_.requests()[0];  // a copy: the list is a temporary
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/api/web/echo");
  EXPECT_EQ(seen.query, "x=1");
  EXPECT_EQ(seen.header("authorization"), "token");
  EXPECT_EQ(seen.header("content-type"), "text/plain");
  EXPECT_FALSE(seen.tls);
}

// Answers each request with `head` and `body` and then keeps the connection
// open without another byte, so only a limit of the client ends it.
class OpenEndedServer {
 public:
  OpenEndedServer(QByteArray head, QByteArray body) : head_(std::move(head)), body_(std::move(body)) {
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // The socket is also the context object, so the connection ends with it and the lambda
        // cannot run on a deleted socket.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          // readyRead may fire several times for one request that arrives in pieces. The property
          // limits the answer to one per connection, so the length of the body stays as the case
          // states it.
          if (socket->property("answered").toBool()) return;
          socket->setProperty("answered", true);
          socket->write(head_ + body_);
        });
      }
    });
  }
  // No port is given, so the system picks a free one; url() is meaningful only after this has
  // succeeded.
  bool listen() { return server_.listen(QHostAddress::LocalHost); }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort()); }

 private:
  QTcpServer server_;
  QByteArray head_;
  QByteArray body_;
};

TEST_F(QtHttpTransportTest, EveryReplyHasABodyLimitThatEndsTheExchangeAsSoonAsItShows) {
  const qint64 eightMiB = 8 * 1024 * 1024;
  // The two cases reach the limit by different ways. "announced" promises 1,000,000,000 bytes but
  // sends only 65,536, so the Content-Length alone must end it. "counted" gives no length, so the
  // client has to add up what arrives, and 8,388,608 bytes must already be too many.
  const struct {
    const char* name;
    QByteArray head;
    QByteArray body;
  } cases[] = {
      {"announced", "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n",
       QByteArray(64 * 1024, 'x')},
      {"counted", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", QByteArray(eightMiB, 'x')},
  };
  for (const auto& c : cases) {
    OpenEndedServer server(c.head, c.body);
    ASSERT_TRUE(server.listen());
    HttpRequest request = get(server.url());  // no body limit of its own
    // Only the body limit may end it: megabytes on a busy test machine may
    // take longer than the usual limit.
    request.totalTimeout = 60s;
    const HttpExchange exchange = run(request);
    EXPECT_FALSE(exchange.response) << c.name;
    EXPECT_EQ(exchange.error, "body too large") << c.name;
  }

  // Panel requests get the same default; a request that expects more says so.
  panel_.reply("GET", "/big", PanelResponse::json(QByteArray(eightMiB, ' ') + "{}"));
  // This body is 8,388,610 bytes, the spaces plus "{}", and valid JSON, so its size is the reason
  // to get no reply.
  EXPECT_FALSE(QCoro::waitFor(robustRequest(at("/big"), std::nullopt, {})));
  HttpRequest request = get(at("/big"));
  // 16,777,216 bytes leaves ample room for the same 8,388,610-byte reply, which now has to arrive
  // whole.
  request.maxBodyBytes = 2 * eightMiB;
  request.totalTimeout = 60s;
  const HttpExchange exchange = run(request);
  ASSERT_TRUE(exchange.response) << exchange.error.toStdString();
  EXPECT_EQ(exchange.response->body.size(), eightMiB + 2);
}

TEST_F(QtHttpTransportTest, RobustRequestNotesThePanelsClock) {
  const QDateTime asked = QDateTime::currentDateTimeUtc();
  // A Date 90 s in the past makes the local clock look ahead, which counts as a positive skew.
  panel_.setFixedDate(asked.addSecs(-90));
  panel_.reply("GET", "/api/web/site", PanelResponse::json(R"({"data":{}})"));
  QStringList reports;
  const auto reply = QCoro::waitFor(robustRequest(at("/api/web/site"), std::nullopt, {}, "GET",
                                                  [&](const QString& r) { reports.append(r); }));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  // The length is that of the body {"data":{}}, 11 bytes.
  EXPECT_EQ(reports, QStringList{"io HTTP200 len=11"});
  ASSERT_TRUE(clockSkewSeconds());
  // Ahead by the 90 s plus however long the exchange took (a loaded or
  // instrumented build may take seconds), give or take the header's rounding.
  const qint64 took = asked.secsTo(QDateTime::currentDateTimeUtc());
  EXPECT_GE(*clockSkewSeconds(), 89);
  // An exchange that took 2 s, for example, may report from 89 to 93.
  EXPECT_LE(*clockSkewSeconds(), 91 + took);
  // The call names neither header, so both values come from robustRequest itself.
  EXPECT_EQ(panel_.requests()[0].header("user-agent"), clientUserAgent().toUtf8());
  EXPECT_EQ(panel_.requests()[0].header("accept"), "application/json, text/plain, */*");
}

TEST_F(QtHttpTransportTest, FaultsEndWithinTheLimits) {
  // The limits are far apart from the server's delays, so a test machine
  // that stalls for a second still tells an answer from a time-out: a
  // request that waited for the late answer would have one.
  const struct {
    const char* name;
    PanelResponse response;
    std::chrono::milliseconds limit;
    bool answered;
    // An empty text accepts whatever non-empty error the transport gives; only the time-outs have
    // a fixed wording here.
    const char* error;
  } cases[] = {
      {"delayed within the limit", PanelResponse::text("late").withDelay(200ms), 10s, true, ""},
      {"silent", PanelResponse::silence(), 800ms, false, "timeout"},
      {"too slow", PanelResponse::text("late").withDelay(10s), 800ms, false, "timeout"},
      {"closed", PanelResponse::closed(), 800ms, false, ""},
      {"closed inside the head",
       [] {
         PanelResponse r;
         r.fault = PanelResponse::Fault::CloseMidHeaders;
         return r;
       }(),
       800ms, false, ""},
  };
  for (const auto& c : cases) {
    // The same path is given a new answer on each pass, so the cases differ only in the response
    // and the limit.
    panel_.reply("GET", "/fault", c.response);
    HttpRequest request = get(at("/fault"));
    request.totalTimeout = c.limit;
    const HttpExchange exchange = run(request);
    EXPECT_EQ(exchange.response.has_value(), c.answered) << c.name;
    if (!c.answered) {
      EXPECT_FALSE(exchange.error.isEmpty()) << c.name;
      // The server had the request: it may have acted on it.
      EXPECT_FALSE(exchange.neverSent) << c.name;
      if (*c.error) {
        EXPECT_EQ(exchange.error, c.error) << c.name;
      }
    }
  }
}

TEST_F(QtHttpTransportTest, ConnectLimitCoversAHandshakeThatNeverComes) {
  // The system completes the TCP connection for a listening socket, so the client gets as far as
  // its TLS greeting and then waits. The 300 ms must therefore run until the handshake is done,
  // not just until TCP connects.
  QTcpServer mute;  // accepts TCP, never speaks TLS
  ASSERT_TRUE(mute.listen(QHostAddress::LocalHost));
  HttpRequest request = get(QStringLiteral("https://127.0.0.1:%1/").arg(mute.serverPort()));
  request.connectTimeout = 300ms;
  // Far beyond the connect limit, so a loaded machine cannot blur the two.
  request.totalTimeout = 60s;
  QElapsedTimer elapsed;
  elapsed.start();
  const HttpExchange exchange = run(request);
  EXPECT_FALSE(exchange.response);
  EXPECT_EQ(exchange.error, "connect timeout");
  // The bound lies far above the 300 ms and far below the 60 s, so passing it means the total
  // limit was not what ended the wait.
  EXPECT_LT(elapsed.elapsed(), 20'000);
}

TEST_F(QtHttpTransportTest, RefusedConnectionsAndBadUrlsFail) {
  // Bound but never listening, so no other program can take the port.
  const peers::RefusingPort down;
  ASSERT_NE(down.port(), 0);
  const HttpExchange refused = run(get(down.httpUrl() + "/"));
  EXPECT_EQ(refused.error, "connection refused");
  // Nothing was listening, so no server can have acted on the request. This is the opposite of the
  // faults above, where the panel had already received it.
  EXPECT_TRUE(refused.neverSent);
  // In turn: empty, no scheme, two schemes other than HTTP, and a URL without a host. Each must
  // fail before anything is sent.
  for (const char* url : {"", "not a url", "ftp://127.0.0.1/x", "file:///etc/passwd", "http://"}) {
    const HttpExchange bad = run(get(QString::fromLatin1(url)));
    EXPECT_EQ(bad.error, "bad url") << url;
    EXPECT_TRUE(bad.neverSent) << url;
  }
}

TEST_F(QtHttpTransportTest, RedirectsFollowOnlyWhereSafe) {
  // Two listeners cannot share a port on one address, and a different port is enough to make a
  // different origin.
  PanelServer other;  // another origin
  ASSERT_TRUE(other.listenHttp());
  other.reply("GET", "/landing", PanelResponse::text("elsewhere"));
  panel_.reply("GET", "/final", PanelResponse::text("final"));
  // The Location is relative, so the client has to resolve it against the URL it asked for.
  panel_.reply("GET", "/same", PanelResponse::empty(302).withHeader("Location", "/final"));
  panel_.reply("POST", "/same", PanelResponse::empty(307).withHeader("Location", "/final"));
  panel_.reply(
      "GET", "/away",
      PanelResponse::empty(301).withHeader("Location", (other.httpUrl() + "/landing").toUtf8()));
  panel_.reply("GET", "/loop", PanelResponse::empty(302).withHeader("Location", "/loop"));
  panel_.reply("GET", "/nowhere", PanelResponse::text("moved", 302));

  const HttpHeaders secret{{"Authorization", "token"}, {"Cookie", "c=1"}, {"X-Keep", "1"}};
  auto same = run(get(at("/same"), secret));
  ASSERT_TRUE(same.response);
  EXPECT_EQ(same.response->body, "final");
  // Within one origin the credentials travel along with the redirect.
  EXPECT_EQ(panel_.requests("/final").last().header("authorization"), "token");

  auto away = run(get(at("/away"), secret));
  ASSERT_TRUE(away.response);
  EXPECT_EQ(away.response->body, "elsewhere");
  const PanelRequest landed = other.requests("/landing").last();
  // Across origins Authorization and Cookie are removed, while an ordinary header such as X-Keep
  // still goes along.
  EXPECT_EQ(landed.header("authorization"), "");
  EXPECT_EQ(landed.header("cookie"), "");
  EXPECT_EQ(landed.header("x-keep"), "1");

  HttpRequest post = get(at("/same"));
  post.method = "POST";
  post.body = "a=1";
  auto posted = run(post);
  ASSERT_TRUE(posted.response);
  // A redirected POST is not sent again: the caller receives the 307 itself as the response.
  EXPECT_EQ(posted.response->status, 307);

  EXPECT_EQ(run(get(at("/loop"))).error, "too many redirects");
  // The first request and five followed redirects make six; the redirect in the sixth reply is the
  // one that fails.
  EXPECT_EQ(panel_.requests("/loop").size(), 6);
  // A 302 without a Location leads nowhere, so it counts as a normal reply and keeps its body.
  auto nowhere = run(get(at("/nowhere")));
  ASSERT_TRUE(nowhere.response);
  EXPECT_EQ(nowhere.response->body, "moved");
}

TEST_F(QtHttpTransportTest, NoCookiesAreKept) {
  panel_.reply("GET", "/set",
               PanelResponse::text("set").withHeader("Set-Cookie", "sid=abc; Path=/"));
  panel_.reply("GET", "/next", PanelResponse::text("next"));
  // run() would create a new client for each request, and a cookie kept by the first could never
  // show up in the second.
  QtHttpTransport transport;  // one shared client for both
  ASSERT_TRUE(QCoro::waitFor(transport.send(get(at("/set")))).response);
  ASSERT_TRUE(QCoro::waitFor(transport.send(get(at("/next")))).response);
  EXPECT_EQ(panel_.requests("/next").last().header("cookie"), "");
}

TEST_F(QtHttpTransportTest, DroppingTheSharedClientFailsWhatIsInFlight) {
  panel_.reply("GET", "/slow", PanelResponse::text("slow").withDelay(1s));
  panel_.reply("GET", "/fast", PanelResponse::text("fast"));
  QtHttpTransport transport;
  auto pending = transport.send(get(at("/slow")));
  QElapsedTimer elapsed;
  elapsed.start();
  // The drop must hit a request already under way, so events are processed until the panel has
  // seen it, for about 3 s at most. The reply's delay of 1 s leaves time to drop the client before
  // the answer comes.
  while (panel_.requests("/slow").isEmpty() && elapsed.elapsed() < 3000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  transport.dropSharedClient();
  const HttpExchange dropped = QCoro::waitFor(std::move(pending));
  EXPECT_FALSE(dropped.response);
  EXPECT_EQ(dropped.error, "client closed");
  // The transport stays usable after a drop: the next send has to work with a new shared client.
  const HttpExchange next = QCoro::waitFor(transport.send(get(at("/fast"))));
  ASSERT_TRUE(next.response);
  EXPECT_EQ(next.response->body, "fast");
}

// HTTPS: only the built-in roots (and, here, a test root put there on
// purpose) are trusted; names and IP addresses are checked.
class QtHttpsTest : public QtHttpTransportTest {
 protected:
  // The base set-up installs the trust and starts the plain panel, which the redirect test below
  // also needs.
  void SetUp() override {
    QtHttpTransportTest::SetUp();
    ASSERT_TRUE(tls_.listenHttps(pki_.serverCertificate(), pki_.serverKey()));
    tls_.reply("GET", "/api/web/site", PanelResponse::json(R"({"data":{}})"));
  }
  // `ownClient` chooses a short-lived client over the shared one, so a test can check that both
  // verify certificates alike.
  HttpExchange fetch(bool ownClient = false) {
    HttpRequest request = get(tls_.httpsUrl() + "/api/web/site");
    request.ownClient = ownClient;
    return run(request);
  }

  TestPki pki_ = TestPki::make();
  PanelServer tls_;
};

TEST_F(QtHttpsTest, ACertificateFromATrustedRootIsAccepted) {
  WindowsTlsTrust::setExtraRootsForTesting({pki_.caCertificate()});
  for (const bool own : {false, true}) {
    const HttpExchange exchange = fetch(own);
    ASSERT_TRUE(exchange.response) << exchange.error.toStdString();
    EXPECT_EQ(exchange.response->status, 200);
  }
  EXPECT_TRUE(tls_.requests().last().tls);
}

TEST_F(QtHttpsTest, ACertificateOutsideTheBuiltInRootsIsRefused) {
  for (const bool own : {false, true}) {
    const HttpExchange exchange = fetch(own);
    EXPECT_FALSE(exchange.response);
    EXPECT_TRUE(exchange.error.startsWith("TLS handshake failed")) << exchange.error.toStdString();
  }
  // The handshake failed first, so the request and its headers never reached the server.
  EXPECT_TRUE(tls_.requests().isEmpty());
  // The same goes for the clock check's short-lived clients.
  ClockCheck::setSourcesForTesting({tls_.httpsUrl() + "/", tls_.httpsUrl() + "/"});
  EXPECT_FALSE(QCoro::waitFor(ClockCheck::measure(2s)));
  // TearDown does not reset the clock sources, so the test does it itself.
  ClockCheck::setSourcesForTesting({});
  EXPECT_TRUE(tls_.requests().isEmpty());
}

TEST_F(QtHttpsTest, TheHostNameMustMatch) {
  const TestPki localhostOnly = TestPki::make({QStringLiteral("localhost")});
  PanelServer wrongName;
  ASSERT_TRUE(wrongName.listenHttps(localhostOnly.serverCertificate(), localhostOnly.serverKey()));
  // With the issuing root trusted, the name in the certificate is the only reason left to refuse
  // it.
  WindowsTlsTrust::setExtraRootsForTesting({localhostOnly.caCertificate()});
  const HttpExchange exchange = run(get(wrongName.httpsUrl() + "/"));
  EXPECT_FALSE(exchange.response);
  EXPECT_TRUE(exchange.error.startsWith("TLS handshake failed")) << exchange.error.toStdString();
}

TEST_F(QtHttpsTest, NoRedirectFromHttpsToHttp) {
  // The first hop has to succeed over TLS; without this root the error would be a failed
  // handshake, not the redirect.
  WindowsTlsTrust::setExtraRootsForTesting({pki_.caCertificate()});
  panel_.reply("GET", "/plain", PanelResponse::text("plain"));
  tls_.reply("GET", "/down",
             PanelResponse::empty(302).withHeader("Location", at("/plain").toUtf8()));
  EXPECT_EQ(run(get(tls_.httpsUrl() + "/down")).error, "insecure redirect");
  // The refusal comes before the plain server is contacted, not after its reply.
  EXPECT_TRUE(panel_.requests("/plain").isEmpty());
}

}  // namespace
}  // namespace tarnwick::app
