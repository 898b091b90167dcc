/*
 * Drives the panel's HTTP server over loopback sockets: a test registers routes on its own server,
 * sends literal request bytes, then checks the raw reply and the request log. Client and server
 * share one thread, so neither moves unless spin runs the event loop. exchange builds on spin and
 * takes the closing of the connection as the end of the reply, so a route that leaves the
 * connection open has to be tested with a socket of its own.
 */
#include "peers/panel/panel_server.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>

#include "peers/panel/demo_panel.h"

namespace tarnwick::peers {
namespace {

// Runs the event loop (the server lives on this thread too) until `done`
// or `ms` have passed.
template <typename Done>
void spin(Done done, int ms) {
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before the clock, so one that already holds returns without handling
  // any events.
  while (!done() && timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

// Sends raw bytes and reads until the server closes the connection.
QByteArray exchange(quint16 port, const QByteArray& bytes) {
  QTcpSocket socket;
  QByteArray answer;
  QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
  socket.connectToHost(QHostAddress::LocalHost, port);
  // Written before the connection is up: the socket buffers the bytes and sends them once
  // connected.
  socket.write(bytes);
  // A refused connection ends the wait as well. After 3 seconds the caller gets whatever has
  // arrived, so a hanging route shows up as a failed comparison.
  spin([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 3000);
  return answer + socket.readAll();
}

class PanelServerTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes the test body be skipped, so no test runs against a port that
  // isn't open.
  void SetUp() override { ASSERT_TRUE(panel_.listenHttp()); }
  PanelServer panel_;
};

TEST_F(PanelServerTest, AnswersScriptedRoutesAndLogsEveryRequest) {
  // A pinned clock makes the Date header an exact string to compare.
  panel_.setFixedDate(QDateTime(QDate(1994, 11, 6), QTime(8, 49, 37), Qt::UTC));
  panel_.route("POST", "/api/web/login", [](const PanelRequest& r) {
    return PanelResponse::json("{\"email\":\"" + r.formValue("email").toUtf8() + "\"}");
  });
  // Content-Length must match the body: 19 bytes for the email pair and 5 for "&pw=1" give 24. The
  // reply's 23 counts the decoded address of 11 characters inside 12 characters of JSON.
  const QByteArray answer =
      exchange(panel_.httpPort(),
               "POST /api/web/login?lang=zh HTTP/1.1\r\nHost: x\r\nX-Token: t\r\n"
               "Content-Length: 24\r\n\r\nemail=a%40b.example&pw=1");
  EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << answer.constData();
  EXPECT_TRUE(answer.contains("\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"));
  EXPECT_TRUE(answer.contains("\r\nContent-Length: 23\r\n"));
  EXPECT_TRUE(answer.contains("\r\nConnection: close\r\n"));
  EXPECT_TRUE(answer.endsWith("\r\n\r\n{\"email\":\"a@b.example\"}"));

  ASSERT_EQ(panel_.requests().size(), 1);
  const PanelRequest r = panel_.requests()[0];  // a copy: the list is a temporary
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/web/login");
  EXPECT_EQ(r.queryItems().queryItemValue("lang"), "zh");
  EXPECT_EQ(r.header("x-token"), "t");
  // The log keeps the body as sent, still percent-encoded; formValue did the decoding for the
  // reply above.
  EXPECT_EQ(r.body, "email=a%40b.example&pw=1");
}

TEST_F(PanelServerTest, LaterRoutesWinAndUnknownPathsGet404) {
  installDemoRoutes(panel_);
  EXPECT_TRUE(
      exchange(panel_.httpPort(), "GET /api/web/site HTTP/1.1\r\n\r\n").contains("\"signup\":{"));
  panel_.reply("GET", "/api/web/site", PanelResponse::text("override", 503));
  EXPECT_TRUE(exchange(panel_.httpPort(), "GET /api/web/site HTTP/1.1\r\n\r\n")
                  .startsWith("HTTP/1.1 503 "));
  panel_.routePrefix("*", "/files/",
                     [](const PanelRequest& r) { return PanelResponse::text(r.path.toUtf8()); });
  EXPECT_TRUE(
      exchange(panel_.httpPort(), "DELETE /files/a%20b HTTP/1.1\r\n\r\n").endsWith("/files/a b"));
  const QByteArray missing = exchange(panel_.httpPort(), "GET /nope HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(missing.startsWith("HTTP/1.1 404 "));
  EXPECT_TRUE(missing.endsWith(R"({"message":"not found"})"));
}

TEST_F(PanelServerTest, SequencesHeadAndMalformedRequests) {
  // The last entry repeats once the list is used up: one 500, then "two" for both GETs and for the
  // HEAD.
  panel_.replySequence("*", "/seq", {PanelResponse::empty(500), PanelResponse::text("two")});
  EXPECT_TRUE(exchange(panel_.httpPort(), "GET /seq HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 500"));
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(exchange(panel_.httpPort(), "GET /seq HTTP/1.1\r\n\r\n").endsWith("two"));
  }
  const QByteArray head = exchange(panel_.httpPort(), "HEAD /seq HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(head.contains("Content-Length: 3\r\n"));
  EXPECT_TRUE(head.endsWith("\r\n\r\n"));
  EXPECT_TRUE(exchange(panel_.httpPort(), "NONSENSE\r\n\r\n").startsWith("HTTP/1.1 400"));
  // One GET, two more and the HEAD make 4; the malformed request isn't counted under this path.
  EXPECT_EQ(panel_.requests("/seq").size(), 4);
}

TEST_F(PanelServerTest, ClosedAndSilentConnections) {
  panel_.reply("GET", "/closed", PanelResponse::closed());
  EXPECT_EQ(exchange(panel_.httpPort(), "GET /closed HTTP/1.1\r\n\r\n"), QByteArray());
  panel_.reply("GET", "/silent", PanelResponse::silence());
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, panel_.httpPort());
  socket.write("GET /silent HTTP/1.1\r\n\r\n");
  // First until the request is in (however long a loaded machine takes),
  // then a while in which a silent route must send nothing.
  spin([&] { return !panel_.requests("/silent").isEmpty(); }, 10'000);
  spin([] { return false; }, 300);
  // No readyRead handler empties this socket, so a stray byte would still be counted here.
  EXPECT_EQ(socket.bytesAvailable(), 0);
  EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
  EXPECT_EQ(panel_.requests("/silent").size(), 1);
}

}  // namespace
}  // namespace tarnwick::peers
