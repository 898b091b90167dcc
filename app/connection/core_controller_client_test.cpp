// The controller client on the program's own transport for it, against a
// loopback controller that keeps its connections open.

#include "app/connection/core_controller_client.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>

#include "app/async/current_scheduler.h"
#include "app/net/loopback_http_transport.h"

namespace tarnwick::app {
namespace {

// Answers every request on a connection with the same traffic counters and
// keeps the connection open for the next one.
class KeepAliveController {
 public:
  KeepAliveController() {
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        ++connections_;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
          // A read may end inside a request or hold several, so the bytes not yet answered are
          // kept on the socket until the next read. Each blank line ends one request; this
          // suffices because the GETs sent here have no body.
          QByteArray seen = socket->property("seen").toByteArray() + socket->readAll();
          while (seen.contains("\r\n\r\n")) {
            seen.remove(0, seen.indexOf("\r\n\r\n") + 4);
            const QByteArray body = R"({"upTotal":10,"downTotal":20})";
            // Content-Length tells the client where the answer ends, which lets the connection
            // stay open for the next request.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
          }
          socket->setProperty("seen", seen);
        });
      }
    });
  }
  bool listen() { return server_.listen(QHostAddress::LocalHost); }
  int port() const { return server_.serverPort(); }
  int connections() const { return connections_; }

 private:
  QTcpServer server_;
  int connections_ = 0;
};

// The threads of this process, by id.
QSet<QString> threads() {
  // Linux lists one directory per thread here, named by its id.
  const QDir tasks(QStringLiteral("/proc/self/task"));
  const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  return QSet<QString>(ids.begin(), ids.end());
}

TEST(CoreControllerClientTransportTest, SamplesEverySecondShareOneConnectionAndStartNoThread) {
  KeepAliveController controller;
  ASSERT_TRUE(controller.listen());
  LoopbackHttpTransport transport;
  CoreControllerClient client(transport, scheduler());
  const CtlEndpoint endpoint{controller.port(), QStringLiteral("0123456789abcdef0123456789abcdef")};

  // Taken after the transport and client exist, so threads started while building them do not
  // count.
  const QSet<QString> before = threads();
  QSet<QString> started;
  for (int sample = 0; sample < 5; ++sample) {
    const std::optional<CtlTraffic> traffic = QCoro::waitFor(client.traffic(endpoint));
    ASSERT_TRUE(traffic) << "sample " << sample;
    EXPECT_EQ(*traffic, (CtlTraffic{10, 20}));
    // Collected after each sample, so a thread that is gone again by the end of the loop still
    // shows.
    started += threads() - before;
    // No event loop runs between samples, so objects waiting in deleteLater() are destroyed here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  EXPECT_EQ(controller.connections(), 1);
  EXPECT_TRUE(started.isEmpty()) << "a thread started for the samples";
}

}  // namespace
}  // namespace tarnwick::app
