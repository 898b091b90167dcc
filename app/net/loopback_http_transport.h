#pragma once

#include <QPointer>
#include <QTcpSocket>
#include <memory>
#include <vector>

#include "app/net/http_transport.h"

namespace tarnwick::app {

// A lean HTTP/1.1 client for a server on this machine's loopback address,
// such as the fast-mode core's controller, asked every second while
// connected. It runs on the event loop of the thread that sends and starts
// no thread of its own; no proxy is used and no TLS is spoken.
//
// Only "http://127.0.0.1:<port>/..." is sent; any other URL fails as "bad
// url" without a connection. One connection is kept open between exchanges
// while the server keeps it (HTTP/1.1 keep-alive); an exchange that starts
// while it is busy opens one of its own, which is closed afterwards. A
// failed or timed-out exchange takes its connection down, so the next opens
// a fresh one. Answers are read by their length, in chunks or up to the
// server's close (a reset there is a failure, not the end); a redirect is
// returned as it came, never followed. The time limits run on scheduler().
//
// Nothing a server sends holds the thread for long: a connection buffers at
// most kReadBufferBytes, one step reads at most kReadStepBytes of them and
// leaves the rest to a later turn of the event loop, and what an answer may
// take besides its body (heads, interim answers, chunk framing, trailers) is
// bounded; an answer past a bound fails like any other.
class LoopbackHttpTransport final : public HttpTransport {
 public:
  LoopbackHttpTransport();
  ~LoopbackHttpTransport() override;
  LoopbackHttpTransport(const LoopbackHttpTransport&) = delete;
  LoopbackHttpTransport& operator=(const LoopbackHttpTransport&) = delete;

  QCoro::Task<HttpExchange> send(HttpRequest request) override;
  // Closes the kept connection and fails the exchanges in flight ("client
  // closed"); the next exchange opens a new connection.
  void dropSharedClient() override;

  static constexpr qint64 kReadBufferBytes = 64 * 1024;
  static constexpr qint64 kReadStepBytes = 16 * 1024;
  // The most bytes one step has read so far.
  qint64 largestReadStep() const { return largestReadStep_; }

  struct Exchange;

 private:
  // The kept connection for `port`, taken out of keeping; nullptr when none
  // is open to that port.
  QTcpSocket* takeIdle(int port);
  void keepIdle(QTcpSocket* socket, int port);
  void dropIdle();

  QPointer<QTcpSocket> idle_;
  int idlePort_ = 0;
  // What takes the kept connection down when the server closes it.
  std::vector<QMetaObject::Connection> idleWatch_;
  std::vector<std::weak_ptr<Exchange>> inFlight_;
  qint64 largestReadStep_ = 0;
};

}  // namespace tarnwick::app
