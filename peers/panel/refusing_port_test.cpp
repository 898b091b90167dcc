/*
 * Checks the refusal from both sides: a client connection must fail quickly, and a second listener
 * must not get the port while the object lives.
 */
#include "peers/panel/refusing_port.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

namespace tarnwick::peers {
namespace {

TEST(RefusingPortTest, RefusesAtOnceAndKeepsThePortTaken) {
  RefusingPort down;
  ASSERT_NE(down.port(), 0);
  EXPECT_EQ(down.httpUrl(), QStringLiteral("http://127.0.0.1:%1").arg(down.port()));

  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, down.port());
  QElapsedTimer timer;
  timer.start();
  // The socket works asynchronously, so events are pumped by hand until it is unconnected again;
  // 3000 ms only bounds a hang.
  while (socket.state() != QAbstractSocket::UnconnectedState && timer.elapsed() < 3000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  EXPECT_EQ(socket.error(), QAbstractSocket::ConnectionRefusedError);
  EXPECT_LT(timer.elapsed(), 1000);

  QTcpServer other;
  EXPECT_FALSE(other.listen(QHostAddress::LocalHost, down.port()));
}

}  // namespace
}  // namespace tarnwick::peers
