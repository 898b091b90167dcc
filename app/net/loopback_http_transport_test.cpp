// The loopback transport against a scripted server on a free loopback port.

#include "app/net/loopback_http_transport.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include "app/testing/test_printers.h"
#include "peers/panel/refusing_port.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

// One answer as it goes on the wire, and what the server does after it.
struct Wire {
  // Written as they stand, with no framing added; a silent answer never gets as far as writing
  // them.
  QByteArray bytes;
  enum After { keep, close, silent } after = keep;
};

Wire keepOpen(QByteArray bytes) { return {std::move(bytes), Wire::keep}; }
Wire thenClose(QByteArray bytes) { return {std::move(bytes), Wire::close}; }
// Accepts the request and never answers, keeping the connection open.
Wire silence() { return {{}, Wire::silent}; }

// The extra text goes in ahead of the length, so each header in it must end with its own line
// break. The body "hello" gets "Content-Length: 5".
QByteArray withLength(const QByteArray& body, const QByteArray& extra = {}) {
  return "HTTP/1.1 200 OK\r\n" + extra + "Content-Length: " + QByteArray::number(body.size()) +
         "\r\n\r\n" + body;
}

// Answers the requests it gets, on whatever connection, with the script's
// answers in turn (the last one repeats), and keeps every request it read.
class ScriptedServer {
 public:
  // The script needs at least one answer, since read() falls back on the last one.
  explicit ScriptedServer(QList<Wire> script) : script_(std::move(script)) {
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      // One signal can stand for several waiting connections, so the queue is emptied each time.
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        ++connections_;
        open_.append(socket);
        // The socket is also the context object, so the handler goes away with it.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
      }
    });
  }
  // With no port named, the system picks a free one. It is known only after this call, so url() is
  // to be called later than listen().
  bool listen() { return server_.listen(QHostAddress::LocalHost); }
  QString url(const char* path) const {
    return QStringLiteral("http://127.0.0.1:%1%2")
        .arg(server_.serverPort())
        .arg(QLatin1String(path));
  }
  int connections() const { return connections_; }
  const QList<QByteArray>& requests() const { return requests_; }
  // Closes the server's side of every connection, as an idle time-out does.
  void closeAll() {
    // The list holds guarded pointers, which turn null when a socket is deleted, hence the test
    // before use.
    for (const QPointer<QTcpSocket>& socket : std::as_const(open_)) {
      if (socket) socket->disconnectFromHost();
    }
  }

 private:
  // Collects bytes until a whole request is there, records it and answers it. TCP may cut a
  // request anywhere or join two, so neither one read nor one signal equals one request.
  void read(QTcpSocket* socket) {
    // What an earlier read left over is kept on the socket itself, because each connection has its
    // own unfinished request.
    QByteArray seen = socket->property("seen").toByteArray() + socket->readAll();
    for (;;) {
      const qsizetype end = seen.indexOf("\r\n\r\n");
      if (end < 0) break;
      // A request without the header has no body and ends at the blank line.
      qsizetype length = 0;
      // Splitting at the line feed leaves a carriage return at the end of each line; trimmed()
      // takes it off before the number is read. The header name with its colon is 15 characters
      // long.
      for (const QByteArray& line : seen.first(end).split('\n')) {
        if (line.toLower().startsWith("content-length:"))
          length = line.sliced(15).trimmed().toLong();
      }
      // The 4 is the blank line that ends the head. If part of the body is still to come, the
      // bytes are kept for the next read.
      if (seen.size() < end + 4 + length) break;
      requests_.append(seen.first(end + 4 + length));
      seen.remove(0, end + 4 + length);
      // The count runs across all connections, so a new connection goes on in the script where the
      // last one stopped. With three answers the indexes are 0, 1, 2, 2 and so on.
      const Wire& answer = script_[std::min<qsizetype>(answered_++, script_.size() - 1)];
      // The request is already recorded and counted here, so the next request gets the next
      // answer.
      if (answer.after == Wire::silent) continue;
      socket->write(answer.bytes);
      // disconnectFromHost sends what is still waiting to be written before it closes, so the
      // answer goes out whole.
      if (answer.after == Wire::close) socket->disconnectFromHost();
    }
    socket->setProperty("seen", seen);
  }

  QTcpServer server_;
  QList<Wire> script_;
  QList<QPointer<QTcpSocket>> open_;
  QList<QByteArray> requests_;
  int connections_ = 0;
  // Requests answered so far, silent ones included; the index into the script.
  int answered_ = 0;
};

// A server that answers the first request with `prefix` and then sends
// `unit` over and over for as long as the client reads on (up to a cap, so
// a client that never stops cannot fill the memory), or, with `reset`,
// resets the connection right after `prefix`.
class EndlessServer {
 public:
  // The unit is repeated until the block has at least 64 KiB, so that one write carries many of
  // them: 25 bytes of interim answer become 2,622 copies, 65,550 bytes. An empty unit leaves the
  // block empty, and feed() then sends nothing.
  EndlessServer(QByteArray prefix, QByteArray unit, bool reset)
      : prefix_(std::move(prefix)), reset_(reset) {
    while (!unit.isEmpty() && block_.size() < 64 * 1024) block_ += unit;
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // Left unread, the request makes the close a reset.
        if (reset_) socket->setReadBufferSize(1);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
        // Each time the system takes some bytes, feed() tops up the buffer. This is what keeps the
        // stream going after the first answer.
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] { feed(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  bool listen() { return server_.listen(QHostAddress::LocalHost); }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/traffic").arg(server_.serverPort()); }

 private:
  // Only the first readyRead of a connection gets the prefix; the mark on the socket makes later
  // ones merely drain the input.
  void answer(QTcpSocket* socket) {
    if (socket->property("answered").toBool()) {
      socket->readAll();
      return;
    }
    socket->setProperty("answered", true);
    // For a reset the request has to stay unread, so it is taken out only in the other mode.
    if (!reset_) socket->readAll();
    socket->write(prefix_);
    if (reset_) {
      // abort() throws away what is still buffered, so the prefix is handed to the system first.
      // Without the flush the client might see a reset and no answer at all.
      socket->flush();
      socket->abort();
      return;
    }
    feed(socket);
  }

  // Writes blocks until 256 KiB are waiting, then returns and leaves the rest to the next
  // bytesWritten signal. A client that stops reading therefore stops the writing too.
  void feed(QTcpSocket* socket) {
    // The cap of 256 MiB counts the blocks sent on all connections together. The state is asked
    // again before each block, as the client may have gone.
    while (!block_.isEmpty() && sent_ < 256 * 1024 * 1024 &&
           socket->state() == QAbstractSocket::ConnectedState &&
           socket->bytesToWrite() < 256 * 1024) {
      socket->write(block_);
      sent_ += block_.size();
    }
  }

  QTcpServer server_;
  const QByteArray prefix_;
  QByteArray block_;
  const bool reset_;
  qint64 sent_ = 0;
};

// The limits the tests start from. The body limit of 64 KiB is what the oversized bodies here
// exceed by one byte; tests that need other limits change the returned request.
HttpRequest get(const QString& url) {
  HttpRequest r;
  r.url = url;
  r.connectTimeout = 2s;
  r.totalTimeout = 4s;
  r.maxBodyBytes = 64 * 1024;
  return r;
}

// Waiting runs the event loop, and the scripted server lives on the same thread, so it is served
// while the exchange is pending.
HttpExchange run(LoopbackHttpTransport& transport, HttpRequest request) {
  return QCoro::waitFor(transport.send(std::move(request)));
}

class LoopbackHttpTransportTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The sockets the transport let go of close now.
    QCoreApplication::sendPostedEvents();
    // Deferred deletions posted outside a running event loop have to be asked for by type. They
    // come second because the events delivered first may post more of them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

TEST_F(LoopbackHttpTransportTest, ReadsAnswersFramedEveryWayAndEndsAHalfAnswerWithinTheLimit) {
  // One byte over the limit set by get(): 65,537, which is 10001 in hexadecimal, the chunk size
  // written in the table below.
  const QByteArray big(64 * 1024 + 1, 'x');
  const struct {
    const char* name;
    Wire answer;
    // The body read, or the error when it starts with "!".
    QByteArray expected;
    int status = 200;
  } cases[] = {
      {"length", keepOpen(withLength("hello")), "hello"},
      {"length, then close", thenClose(withLength("hello", "Connection: close\r\n")), "hello"},
      {"chunked with an extension and a trailer",
       keepOpen("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                "3;x=1\r\nhel\r\n2\r\nlo\r\n0\r\nX-Trailer: 1\r\n\r\n"),
       "hello"},
      {"up to the close", thenClose("HTTP/1.1 200 OK\r\n\r\nhello"), "hello"},
      {"HTTP/1.0 up to the close", thenClose("HTTP/1.0 200 OK\r\n\r\nhello"), "hello"},
      {"an interim answer first", keepOpen("HTTP/1.1 100 Continue\r\n\r\n" + withLength("hello")),
       "hello"},
      {"no content", keepOpen("HTTP/1.1 204 No Content\r\n\r\n"), "", 204},
      {"refused with a body", keepOpen("HTTP/1.1 401 Unauthorized\r\nContent-Length: 2\r\n\r\n{}"),
       "{}", 401},
      {"announced over the limit", keepOpen(withLength(big)), "!body too large"},
      {"chunked over the limit",
       keepOpen("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10001\r\n" + big),
       "!body too large"},
      {"over the limit before the close",
       keepOpen("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big), "!body too large"},
      {"not HTTP", keepOpen("hello there\r\n\r\n"), "!bad response"},
      {"a bad chunk size", keepOpen("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"),
       "!bad response"},
      {"closed inside the body", thenClose("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhal"),
       "!connection closed by the server"},
      {"closed inside the head", thenClose("HTTP/1.1 200 OK\r\nContent-Le"),
       "!connection closed by the server"},
      {"closed without a word", thenClose(""), "!connection closed by the server"},
      {"half an answer, then nothing", keepOpen("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhal"),
       "!timeout"},
      {"silent", silence(), "!timeout"},
  };
  // Each case has its own server and transport, so no connection or script position carries over
  // from the case before.
  for (const auto& c : cases) {
    ScriptedServer server({c.answer});
    ASSERT_TRUE(server.listen());
    LoopbackHttpTransport transport;
    HttpRequest request = get(server.url("/traffic"));
    // Shorter than the default, as the cases that end in a time-out wait for all of it.
    request.totalTimeout = 800ms;
    QElapsedTimer elapsed;
    elapsed.start();
    const HttpExchange exchange = run(transport, request);
    if (c.expected.startsWith('!')) {
      EXPECT_FALSE(exchange.response) << c.name;
      // The mark is cut off and the rest compared in full, so ending with a different error fails
      // the test too.
      EXPECT_EQ(exchange.error, QString::fromLatin1(c.expected.sliced(1))) << c.name;
      // The server had the request: it may have acted on it.
      EXPECT_FALSE(exchange.neverSent) << c.name;
    } else {
      // An assertion that ends the test, because the next lines read through the optional
      // response.
      ASSERT_TRUE(exchange.response) << c.name << ": " << exchange.error.toStdString();
      EXPECT_EQ(exchange.response->status, c.status) << c.name;
      EXPECT_EQ(exchange.response->body, c.expected) << c.name;
    }
    if (exchange.error == "timeout") {
      // The lower bound shows that the transport waited for the limit and did not give up early;
      // it leaves 100 ms for timer slack. The upper one is wide, so that a slow machine does not
      // fail the test.
      EXPECT_GE(elapsed.elapsed(), 700) << c.name;
      EXPECT_LT(elapsed.elapsed(), 20'000) << c.name;
    }
  }
}

// The controller's own limit of 4 s never comes into it: each of these ends
// at a bound on what an answer may take besides its body, or at a reset
// that is no end, and no step reads more than its share.
TEST_F(LoopbackHttpTransportTest, WhatIsNotBodyIsBoundedAndAResetIsNoEnd) {
  const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Each prefix is sent once and the unit repeated after it. The two extension cases differ in
  // size to reach different bounds: the longer line is refused by itself, while the shorter ones
  // pass singly and are refused for their sum.
  const struct {
    const char* name;
    QByteArray prefix;
    QByteArray unit;
    bool reset = false;
    const char* error;
  } cases[] = {
      {"chunk extensions of 4,000 bytes per body byte", chunked,
       "1;x=" + QByteArray(4000, 'e') + "\r\nA\r\n", false, "chunk size line too long"},
      {"chunk extensions of 1,000 bytes per body byte", chunked,
       "1;x=" + QByteArray(1000, 'e') + "\r\nA\r\n", false, "chunk framing too large"},
      {"trailer lines without end", chunked + "1\r\nA\r\n0\r\n", "X-Trailer: 1\r\n", false,
       "trailers too large"},
      {"interim answers without end", "", "HTTP/1.1 100 Continue\r\n\r\n", false,
       "too many interim answers"},
      {"a head without end", "HTTP/1.1 200 OK\r\n", "X-Filler: " + QByteArray(100, 'f') + "\r\n",
       false, "head too large"},
      {"a reset inside a body that runs to the close", "HTTP/1.1 200 OK\r\n\r\nhal", "", true,
       "connection reset by the server"},
  };
  for (const auto& c : cases) {
    EndlessServer server(c.prefix, c.unit, c.reset);
    ASSERT_TRUE(server.listen());
    LoopbackHttpTransport transport;
    // The limit of 4 s would show up as "timeout", so the error text tells which bound ended the
    // exchange.
    const HttpExchange exchange = run(transport, get(server.url()));
    EXPECT_FALSE(exchange.response) << c.name;
    EXPECT_EQ(exchange.error, QString::fromLatin1(c.error)) << c.name;
    EXPECT_FALSE(exchange.neverSent) << c.name;
    // Even with the server always ahead of the reader, no single step may take more than the
    // transport's constant.
    EXPECT_LE(transport.largestReadStep(), LoopbackHttpTransport::kReadStepBytes) << c.name;
  }
}

// A body far larger than one step, sent at once, arrives whole: the steps
// after the first come without the socket's telling, also after the close.
TEST_F(LoopbackHttpTransportTest, ABodySentAtOnceIsReadInBoundedStepsToItsEnd) {
  // Running numbers rather than one repeated byte, so that a piece lost, doubled or out of place
  // changes the result. The loop stops soon after 1 MiB.
  QByteArray body;
  for (int i = 0; body.size() < 1024 * 1024; ++i) body += QByteArray::number(i) + ',';
  QByteArray chunks;
  // Chunks of 5,000 bytes, announced as 1388 in hexadecimal; mid() makes the last one shorter when
  // the body does not divide evenly.
  for (qsizetype at = 0; at < body.size(); at += 5000) {
    const QByteArray chunk = body.mid(at, 5000);
    chunks += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
  }
  const struct {
    const char* name;
    Wire answer;
  } cases[] = {
      {"by length", keepOpen(withLength(body))},
      {"in chunks", keepOpen("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks +
                             "0\r\n\r\n")},
      {"up to the close", thenClose("HTTP/1.1 200 OK\r\n\r\n" + body)},
  };
  for (const auto& c : cases) {
    ScriptedServer server({c.answer});
    ASSERT_TRUE(server.listen());
    LoopbackHttpTransport transport;
    HttpRequest request = get(server.url("/traffic"));
    // The default limit of 64 KiB would refuse this body.
    request.maxBodyBytes = 2 * 1024 * 1024;
    const HttpExchange exchange = run(transport, request);
    ASSERT_TRUE(exchange.response) << c.name << ": " << exchange.error.toStdString();
    // Compared inside EXPECT_TRUE so that a failure does not print two bodies of a megabyte.
    EXPECT_TRUE(exchange.response->body == body) << c.name;
    EXPECT_LE(transport.largestReadStep(), LoopbackHttpTransport::kReadStepBytes) << c.name;
  }
}

// The order of the script is the test: six requests are sent against five answers, and the last
// answer serves twice.
TEST_F(LoopbackHttpTransportTest, SendsTheRequestAndKeepsOneConnectionWhileTheServerKeepsIt) {
  ScriptedServer server({
      keepOpen(withLength(R"({"upTotal":1})", "Content-Type: application/json\r\n")),
      keepOpen("HTTP/1.1 204 No Content\r\n\r\n"),
      keepOpen("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"),
      // Closes after this one: the next request opens a new connection.
      thenClose(withLength("bye", "Connection: close\r\n")),
      keepOpen(withLength("again")),
  });
  ASSERT_TRUE(server.listen());
  LoopbackHttpTransport transport;

  HttpRequest sample = get(server.url("/traffic?x=1"));
  sample.headers = {{"Authorization", "Bearer 0123"}};
  HttpExchange exchange = run(transport, sample);
  ASSERT_TRUE(exchange.response) << exchange.error.toStdString();
  EXPECT_EQ(exchange.response->body, R"({"upTotal":1})");
  // The server wrote "Content-Type"; the lower-case name checks that the lookup ignores case.
  EXPECT_EQ(exchange.response->header(u"content-type"), "application/json");

  HttpRequest patch = get(server.url("/configs"));
  patch.method = "PATCH";
  patch.headers = {{"Authorization", "Bearer 0123"}, {"Content-Type", "application/json"}};
  patch.body = R"({"mode":"rule"})";
  exchange = run(transport, patch);
  ASSERT_TRUE(exchange.response) << exchange.error.toStdString();
  EXPECT_EQ(exchange.response->status, 204);
  EXPECT_EQ(run(transport, sample).response->body, "ok");
  // A body by length, an answer without a body and a chunked one have all gone over the same
  // connection, so each was read exactly to its end.
  EXPECT_EQ(server.connections(), 1);

  EXPECT_EQ(run(transport, sample).response->body, "bye");
  EXPECT_EQ(run(transport, sample).response->body, "again");
  EXPECT_EQ(server.connections(), 2);

  // The server's idle time-out closes the kept connection: the next request
  // opens another instead of failing on the closed one.
  server.closeAll();
  // Both ends run on this thread's event loop, so events are processed for 200 ms to let the close
  // reach the transport before the next request.
  QElapsedTimer elapsed;
  elapsed.start();
  while (elapsed.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  exchange = run(transport, sample);
  ASSERT_TRUE(exchange.response) << exchange.error.toStdString();
  EXPECT_EQ(server.connections(), 3);

  // Guards the two indexes used below.
  ASSERT_GE(server.requests().size(), 2);
  // Compared as a whole, which also shows that a request without a body carries no length and no
  // further headers. The port is the third piece of the server's URL when split at the colons.
  EXPECT_EQ(server.requests()[0], "GET /traffic?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                      server.url("").section(':', 2).toLatin1() +
                                      "\r\nAuthorization: Bearer 0123\r\n\r\n");
  EXPECT_TRUE(server.requests()[1].startsWith("PATCH /configs HTTP/1.1\r\n"));
  EXPECT_TRUE(server.requests()[1].contains("\r\nContent-Type: application/json\r\n"));
  // The JSON body is 15 bytes long, and nothing may follow it.
  EXPECT_TRUE(server.requests()[1].endsWith("\r\nContent-Length: 15\r\n\r\n{\"mode\":\"rule\"}"));
}

TEST_F(LoopbackHttpTransportTest, AFailedExchangeTakesItsConnectionDownAndTheNextOpensAFreshOne) {
  const struct {
    const char* name;
    Wire failing;
    // The total limit for all three exchanges of the case; only the time-out case needs a short
    // one.
    std::chrono::milliseconds limit;
  } cases[] = {
      {"timed out", keepOpen("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhal"), 500ms},
      {"over the limit", keepOpen(withLength(QByteArray(64 * 1024 + 1, 'x'))), 4s},
      {"not HTTP", keepOpen("hello there\r\n\r\n"), 4s},
  };
  for (const auto& c : cases) {
    // A good answer comes first so that a kept connection exists when the failing exchange starts.
    ScriptedServer server({keepOpen(withLength("one")), c.failing, keepOpen(withLength("three"))});
    ASSERT_TRUE(server.listen());
    LoopbackHttpTransport transport;
    HttpRequest request = get(server.url("/traffic"));
    request.totalTimeout = c.limit;
    ASSERT_TRUE(run(transport, request).response) << c.name;
    EXPECT_FALSE(run(transport, request).response) << c.name;
    const HttpExchange next = run(transport, request);
    ASSERT_TRUE(next.response) << c.name << ": " << next.error.toStdString();
    EXPECT_EQ(next.response->body, "three") << c.name;
    // The first two exchanges shared one connection and the third opened the second. A count of 1
    // would mean that leftovers of the failed answer could be read as the next one.
    EXPECT_EQ(server.connections(), 2) << c.name;
  }
}

TEST_F(LoopbackHttpTransportTest, ExchangesAtOnceTakeAConnectionEachAndOneIsKept) {
  ScriptedServer server({keepOpen(withLength("ok"))});
  ASSERT_TRUE(server.listen());
  LoopbackHttpTransport transport;
  // Both exchanges are started before either is waited for, so neither can use a connection the
  // other has given back.
  auto first = transport.send(get(server.url("/traffic")));
  auto second = transport.send(get(server.url("/configs")));
  EXPECT_EQ(QCoro::waitFor(std::move(first)).response->body, "ok");
  EXPECT_EQ(QCoro::waitFor(std::move(second)).response->body, "ok");
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(run(transport, get(server.url("/traffic"))).response->body, "ok");
  // Still two: the third exchange took over a kept connection.
  EXPECT_EQ(server.connections(), 2);
}

TEST_F(LoopbackHttpTransportTest, DroppingTheClientFailsWhatIsInFlight) {
  ScriptedServer server({silence(), keepOpen(withLength("ok"))});
  ASSERT_TRUE(server.listen());
  LoopbackHttpTransport transport;
  auto pending = transport.send(get(server.url("/slow")));
  QElapsedTimer elapsed;
  elapsed.start();
  // The drop must hit an exchange that is under way, so the test waits until the server has read
  // the request. The 3 s keep it from hanging if none arrives.
  while (server.requests().isEmpty() && elapsed.elapsed() < 3000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  transport.dropSharedClient();
  const HttpExchange dropped = QCoro::waitFor(std::move(pending));
  EXPECT_FALSE(dropped.response);
  EXPECT_EQ(dropped.error, "client closed");
  // Dropping the client leaves the transport usable: the next send works and gets the second
  // answer of the script.
  const HttpExchange next = run(transport, get(server.url("/fast")));
  ASSERT_TRUE(next.response) << next.error.toStdString();
  EXPECT_EQ(next.response->body, "ok");

  // So does the transport's end.
  ScriptedServer mute({silence()});
  ASSERT_TRUE(mute.listen());
  // Held by pointer so that it can be destroyed while its exchange is still pending.
  auto gone = std::make_unique<LoopbackHttpTransport>();
  auto orphan = gone->send(get(mute.url("/slow")));
  elapsed.restart();
  while (mute.requests().isEmpty() && elapsed.elapsed() < 3000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  gone.reset();
  // The task outlives the transport and still ends with a result instead of waiting for ever.
  EXPECT_EQ(QCoro::waitFor(std::move(orphan)).error, "client closed");
}

TEST_F(LoopbackHttpTransportTest, OnlyLoopbackIsAskedAndARefusedConnectionIsNeverSent) {
  const peers::RefusingPort down;
  // Port 0 is itself a bad URL, as the list below shows, and would hide the refused connection.
  ASSERT_NE(down.port(), 0);
  LoopbackHttpTransport transport;
  const HttpExchange refused = run(transport, get(down.httpUrl() + "/traffic"));
  EXPECT_EQ(refused.error, "connection refused");
  EXPECT_TRUE(refused.neverSent);
  // Each of these is turned down before a connection is tried, hence neverSent. "localhost" is
  // among them: it is a name, not a literal loopback address.
  for (const char* url :
       {"", "not a url", "https://127.0.0.1:9090/traffic", "http://localhost:9090/",
        "http://10.0.0.1:9090/", "http://user@127.0.0.1:9090/", "http://127.0.0.1:0/",
        "ftp://127.0.0.1/x"}) {
    const HttpExchange bad = run(transport, get(QString::fromLatin1(url)));
    EXPECT_EQ(bad.error, "bad url") << url;
    EXPECT_TRUE(bad.neverSent) << url;
  }
  // A line break in a header value would start another header, so the request is refused. Nothing
  // listens on this port, so getting "bad request" instead of "connection refused" shows that the
  // check comes before connecting.
  HttpRequest split = get(down.httpUrl() + "/traffic");
  split.headers = {{"Authorization", "Bearer x\r\nX-Injected: 1"}};
  EXPECT_EQ(run(transport, split).error, "bad request");
}

}  // namespace
}  // namespace tarnwick::app
