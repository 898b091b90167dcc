#pragma once

// The seam under every plain HTTP request of the application module.
//
// One exchange goes out through HttpTransport::send: the process-wide
// transport is a QtHttpTransport (QNetworkAccessManager, built-in roots)
// unless a test installs another one, such as the scripted fake in
// testing/fake_http_transport.h. The fast-mode core's controller on
// loopback is asked through a LoopbackHttpTransport of its own. The request
// functions of net_client.h and the brand's remote copies sit on top of it,
// so code above them can be tested on the virtual scheduler without a
// network.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <chrono>
#include <optional>
#include <utility>

#include "app/async/installed.h"

namespace tarnwick::app {

// Header name and value pairs, in order.
using HttpHeaders = QList<std::pair<QString, QString>>;

// The body limit of a request that sets none of its own: no answer of the
// panel and no brand copy comes near it, so a larger body is no such answer
// and is not held in memory.
inline constexpr qint64 kDefaultMaxBodyBytes = 4 * 1024 * 1024;

// The first value of header `name` (compared without regard to case).
std::optional<QString> headerValue(const HttpHeaders& headers, QStringView name);

struct HttpRequest {
  QString method = QStringLiteral("GET");
  QString url;
  // Sent as given, in this order; the transport adds none of the
  // application's defaults (net_client.h does).
  HttpHeaders headers;
  // Sent when present and not empty.
  std::optional<QByteArray> body;
  // Until the connection (with TLS) is up and the request is on its way.
  std::chrono::milliseconds connectTimeout{12'000};
  // The whole exchange, redirects included.
  std::chrono::milliseconds totalTimeout{15'000};
  // Use a client of its own for this one exchange instead of the shared one,
  // and close it forcibly afterwards.
  bool ownClient = false;
  // A reply whose body would be larger is given up as soon as that shows,
  // by its announced length or by the bytes read (the exchange fails with
  // "body too large"); nothing: no limit.
  std::optional<qint64> maxBodyBytes = kDefaultMaxBodyBytes;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  QByteArray body;

  std::optional<QString> header(QStringView name) const { return headerValue(headers, name); }
};

// The outcome of one exchange: a response with any HTTP status, or no
// response and a one-line reason.
struct HttpExchange {
  std::optional<HttpResponse> response;
  QString error;
  // Without a response: true only when the request certainly never reached
  // the server (no connection came about: refused, unknown host, failed TLS
  // handshake, unusable URL). A time-out or a reset may have come after the
  // server got the request, so they leave it false; callers resend a request
  // that is not safe to repeat (a POST) only when this is true.
  bool neverSent = false;

  static HttpExchange failed(QString reason) { return {std::nullopt, std::move(reason), false}; }
  static HttpExchange unsent(QString reason) { return {std::nullopt, std::move(reason), true}; }
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // Runs one exchange. Never throws; resolves within the request's total
  // time limit (a timed-out exchange is a failure).
  //
  // Redirects are followed for GET and HEAD only, at most 5, never from
  // https to http; a hop to another origin drops "Authorization" and
  // "Cookie". No cookies are kept, no proxy is used.
  virtual QCoro::Task<HttpExchange> send(HttpRequest request) = 0;

  // Closes the shared client; exchanges in flight on it fail, and the next
  // exchange opens a new one.
  virtual void dropSharedClient() = 0;
};

// The installed process-wide transport; using it before start-up installed
// one is a fault.
HttpTransport& httpTransport();
// Installs `t` (nullptr uninstalls); the caller keeps ownership.
void setHttpTransport(HttpTransport* t);

// Installs a transport for its own lifetime, then puts back the previous one.
using ScopedHttpTransport = Installed<HttpTransport>::Scope;

}  // namespace tarnwick::app
