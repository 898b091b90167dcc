/*
 * Takes one HTTP/1.1 request from each accepted connection, plain or TLS, and writes back the
 * answer that the front or the routes choose. Arriving bytes gather in a Connection until
 * parseRequest yields a whole request or an error status. A whole request is stamped, logged and
 * announced before dispatch picks its answer; respond then applies silence or a delay, and send
 * writes the bytes. Both listeners share the routes, the log and the clock. The work is driven by
 * socket signals, so the server's thread must run an event loop.
 */
#include "peers/panel/panel_server.h"

#include <QLocale>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace tarnwick::peers {

namespace {

constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
constexpr qsizetype kMaxBodyBytes = 32 * 1024 * 1024;

QByteArray reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 410:
      return "Gone";
    case 413:
      return "Content Too Large";
    case 416:
      return "Range Not Satisfiable";
    case 422:
      return "Unprocessable Content";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      // A code without a phrase here, such as 418, still goes out with its own number.
      return "Status";
  }
}

// Lets send and readFrom give way to a header the response already carries instead of adding a
// second one.
bool hasHeader(const HeaderList& headers, const QByteArray& name) {
  for (const auto& [n, v] : headers) {
    if (n.compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

// A request taken from the start of `buffer`. Nothing while it is
// incomplete; `bad` is set (with the status to answer) when it never can be.
struct Parsed {
  std::optional<PanelRequest> request;
  int badStatus = 0;
};

// Starts afresh from the first byte on each call and leaves the buffer alone, so readFrom can call
// it again whenever more bytes arrive.
Parsed parseRequest(const QByteArray& buffer) {
  Parsed out;
  const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
  if (headerEnd < 0) {
    // Without a blank line the header may still be growing: 65536 bytes keep waiting, 65537 get
    // 431.
    if (buffer.size() > kMaxHeaderBytes) out.badStatus = 431;
    return out;
  }
  // Splitting at LF leaves a CR at the line ends, which the trimmed() calls below remove.
  const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
  const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
  if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
    out.badStatus = 400;
    return out;
  }
  PanelRequest request;
  request.method = requestLine[0];
  QByteArray target = requestLine[1];
  if (target.startsWith("http://") || target.startsWith("https://")) {
    target = QUrl::fromEncoded(target).path(QUrl::FullyEncoded).toLatin1() +
             (target.contains('?') ? target.mid(target.indexOf('?')) : QByteArray());
  }
  // The query is split off before decoding, so an encoded question mark stays in the path:
  // "/a%3Fb?c=1" gives path "/a?b" and query "c=1".
  const qsizetype q = target.indexOf('?');
  request.path = QUrl::fromPercentEncoding(q < 0 ? target : target.left(q));
  request.query = q < 0 ? QString() : QString::fromLatin1(target.mid(q + 1));
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    // Refuses a line without a colon as well as one with an empty name.
    if (colon <= 0) {
      out.badStatus = 400;
      return out;
    }
    request.headers.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
  }
  if (!request.header("transfer-encoding").isEmpty()) {
    out.badStatus = 501;  // clients of ours always send a length
    return out;
  }
  bool ok = true;
  const QByteArray lengthText = request.header("content-length");
  // A missing length counts as no body. Text that is no number, or one too large for qlonglong,
  // clears ok and ends in 400.
  const qlonglong length = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&ok);
  if (!ok || length < 0) {
    out.badStatus = 400;
    return out;
  }
  // Judged from the announced length, so 413 goes out without waiting for the body.
  if (length > kMaxBodyBytes) {
    out.badStatus = 413;
    return out;
  }
  const qsizetype bodyStart = headerEnd + 4;
  // For "POST / HTTP/1.1" with "Content-Length: 5", headerEnd is 34 and bodyStart 38; a buffer of
  // 40 bytes holds 2 of the 5, so the caller waits for more.
  if (buffer.size() - bodyStart < length) return out;
  request.body = buffer.mid(bodyStart, length);
  out.request = std::move(request);
  return out;
}

}  // namespace

QByteArray PanelRequest::header(const QByteArray& name) const {
  for (const auto& [n, v] : headers) {
    if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
  }
  return {};
}

QString PanelRequest::formValue(const QString& name) const {
  // Plus signs become spaces before percent-decoding, so "a+b%2Bc" reads as "a b+c"; the other
  // order would lose the real plus.
  QUrlQuery form(QString::fromUtf8(QByteArray(body).replace('+', ' ')));
  return form.queryItemValue(name, QUrl::FullyDecoded);
}

PanelResponse PanelResponse::json(const QByteArray& body, int status) {
  PanelResponse r;
  r.status = status;
  r.body = body;
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

PanelResponse PanelResponse::text(const QByteArray& body, int status) {
  PanelResponse r;
  r.status = status;
  r.body = body;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  return r;
}

PanelResponse PanelResponse::empty(int status) {
  PanelResponse r;
  r.status = status;
  return r;
}

PanelResponse PanelResponse::silence() {
  PanelResponse r;
  r.fault = Fault::Silence;
  return r;
}

PanelResponse PanelResponse::closed() {
  PanelResponse r;
  r.fault = Fault::Close;
  return r;
}

// Appends without replacing, so naming a header twice sends two lines. Returning *this lets calls
// be chained on a fresh response.
PanelResponse& PanelResponse::withHeader(const QByteArray& name, const QByteArray& value) {
  headers.emplace_back(name, value);
  return *this;
}

PanelResponse& PanelResponse::withDelay(std::chrono::milliseconds d) {
  delay = d;
  return *this;
}

PanelResponse& PanelResponse::withoutDate() {
  omitDate = true;
  return *this;
}

// The bytes of one connection until a whole request has arrived.
class PanelServer::Connection : public QObject {
 public:
  // As a child of its socket, the connection is deleted along with it.
  Connection(QTcpSocket* socket, bool tls) : QObject(socket), tls(tls) {}
  QByteArray buffer;
  bool tls;
  bool answered = false;
};

PanelServer::PanelServer(QObject* parent) : QObject(parent) {}

PanelServer::~PanelServer() = default;

QTcpServer* PanelServer::serve(QTcpServer* server, quint16 port, const QHostAddress& address,
                               bool tls) {
  if (!server->listen(address, port)) {
    delete server;
    return nullptr;
  }
  // One signal may stand for several waiting sockets, so the loop drains the queue.
  connect(server, &QTcpServer::pendingConnectionAvailable, this, [this, server, tls] {
    while (QTcpSocket* socket = server->nextPendingConnection()) adopt(socket, tls);
  });
  return server;
}

bool PanelServer::listenHttp(quint16 port, const QHostAddress& address) {
  http_ = serve(new QTcpServer(this), port, address, false);
  return http_ != nullptr;
}

bool PanelServer::listenHttps(const QSslCertificate& certificate, const QSslKey& key,
                              const QList<QSslCertificate>& chain, quint16 port,
                              const QHostAddress& address) {
  auto* server = new QSslServer(this);
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setLocalCertificate(certificate);
  // This list replaces the one-certificate chain set above, so the server's own certificate must
  // be in it, and first.
  config.setLocalCertificateChain(QList<QSslCertificate>{certificate} + chain);
  config.setPrivateKey(key);
  config.setPeerVerifyMode(QSslSocket::VerifyNone);
  server->setSslConfiguration(config);
  https_ = serve(server, port, address, true);
  return https_ != nullptr;
}

quint16 PanelServer::httpPort() const { return http_ ? http_->serverPort() : 0; }
quint16 PanelServer::httpsPort() const { return https_ ? https_->serverPort() : 0; }

static QString urlFor(const char* scheme, const QTcpServer* server) {
  if (!server) return {};
  QHostAddress host = server->serverAddress();
  if (host == QHostAddress::Any || host == QHostAddress::AnyIPv4) host = QHostAddress::LocalHost;
  QString hostText = host.toString();
  if (host.protocol() == QAbstractSocket::IPv6Protocol) hostText = "[" + hostText + "]";
  return QStringLiteral("%1://%2:%3")
      .arg(QLatin1String(scheme), hostText)
      .arg(server->serverPort());
}

QString PanelServer::httpUrl() const { return urlFor("http", http_); }
QString PanelServer::httpsUrl() const { return urlFor("https", https_); }

void PanelServer::route(const QByteArray& method, const QString& path, PanelHandler handler) {
  routes_.push_back({method, path, false, std::move(handler)});
}

void PanelServer::routePrefix(const QByteArray& method, const QString& prefix,
                              PanelHandler handler) {
  routes_.push_back({method, prefix, true, std::move(handler)});
}

void PanelServer::reply(const QByteArray& method, const QString& path, PanelResponse response) {
  route(method, path, [response](const PanelRequest&) { return response; });
}

void PanelServer::replySequence(const QByteArray& method, const QString& path,
                                QList<PanelResponse> responses) {
  // Handlers must be copyable, and shared ownership makes all copies of this one advance the same
  // queue. With answers A and B, requests get A, B, B and so on; an empty list gives 404.
  auto queue = std::make_shared<QList<PanelResponse>>(std::move(responses));
  route(method, path, [queue](const PanelRequest&) {
    if (queue->isEmpty()) return PanelResponse::empty(404);
    return queue->size() > 1 ? queue->takeFirst() : queue->first();
  });
}

void PanelServer::clearRoutes() { routes_.clear(); }

void PanelServer::setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

void PanelServer::setFixedDate(std::optional<QDateTime> date) { fixedDate_ = std::move(date); }

QDateTime PanelServer::now() const {
  // A fixed date wins over a clock set with setClock, for request stamps as well as Date headers.
  if (fixedDate_) return *fixedDate_;
  return clock_ ? clock_() : QDateTime::currentDateTimeUtc();
}

QList<PanelRequest> PanelServer::requests(const QString& path) const {
  QList<PanelRequest> out;
  for (const auto& r : log_) {
    if (r.path == path) out.append(r);
  }
  return out;
}

QByteArray PanelServer::httpDate(const QDateTime& t) {
  // The C locale keeps day and month names English on any system, and the conversion to UTC makes
  // the literal GMT true.
  return QLocale::c()
      .toString(t.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
      .toLatin1();
}

void PanelServer::adopt(QTcpSocket* socket, bool tls) {
  auto* connection = new Connection(socket, tls);
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  connect(socket, &QTcpSocket::readyRead, connection,
          [this, socket, connection] { readFrom(socket, connection); });
  // Bytes that came in with the handshake may be waiting already.
  QMetaObject::invokeMethod(
      connection, [this, socket, connection] { readFrom(socket, connection); },
      Qt::QueuedConnection);
}

void PanelServer::readFrom(QTcpSocket* socket, Connection* connection) {
  if (connection->answered) {
    socket->readAll();  // one request per connection
    return;
  }
  connection->buffer += socket->readAll();
  Parsed parsed = parseRequest(connection->buffer);
  if (parsed.badStatus) {
    // Set before answering, so bytes that arrive during a delayed answer are discarded rather than
    // parsed as another request. Refused requests are neither logged nor announced.
    connection->answered = true;
    respond(socket, PanelResponse::empty(parsed.badStatus));
    return;
  }
  if (!parsed.request) return;
  connection->answered = true;
  PanelRequest request = std::move(*parsed.request);
  request.tls = connection->tls;
  request.receivedAt = now();
  // Logged before dispatch, so requests that the front answers or that get silence are counted
  // too.
  log_.append(request);
  emit requestReceived(request);
  PanelResponse response = dispatch(request);
  if (request.method == "HEAD") {
    // No body, but the length its GET would have.
    if (!hasHeader(response.headers, "Content-Length")) {
      response.headers.emplace_back("Content-Length", QByteArray::number(response.body.size()));
    }
    response.body.clear();
  }
  respond(socket, response);
}

PanelResponse PanelServer::dispatch(const PanelRequest& request) {
  if (front_) {
    if (auto answer = front_(request)) return std::move(*answer);
  }
  // Walks backwards so that the latest matching route wins. A prefix is compared as plain text:
  // "/api" also matches "/apiary".
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
    if (it->method != "*" && it->method != request.method) continue;
    const bool match = it->prefix ? request.path.startsWith(it->path) : request.path == it->path;
    if (match) return it->handler(request);
  }
  return PanelResponse::json(R"({"message":"not found"})", 404);
}

void PanelServer::respond(QPointer<QTcpSocket> socket, const PanelResponse& response) {
  // Silence is checked before the delay and leaves the socket open until the client disconnects.
  if (response.fault == PanelResponse::Fault::Silence) return;
  if (response.delay.count() > 0) {
    // The lambda holds its own copy of the response, as the caller's is gone when the timer fires.
    // With the socket as context, a client that leaves early cancels the answer.
    QTimer::singleShot(response.delay, socket, [this, socket, response] {
      if (socket) send(socket, response);
    });
    return;
  }
  send(socket, response);
}

void PanelServer::send(QTcpSocket* socket, const PanelResponse& response) {
  using Fault = PanelResponse::Fault;
  if (response.fault == Fault::Close) {
    // Drops the connection at once, whereas disconnectFromHost below first lets written bytes go
    // out.
    socket->abort();
    return;
  }
  QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                    reasonPhrase(response.status) + "\r\n";
  if (response.fault == Fault::CloseMidHeaders) {
    socket->write(head);
    socket->disconnectFromHost();
    return;
  }
  // Omitting the date suppresses just the generated line; a Date among the response's headers is
  // still sent. The time is read here, after any delay.
  if (!response.omitDate && !hasHeader(response.headers, "Date")) {
    head += "Date: " + httpDate(now()) + "\r\n";
  }
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  // A length set by the route stands even if it differs from the body, so a test can announce 100
  // bytes and send 10.
  if (!hasHeader(response.headers, "Content-Length")) {
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  socket->write(head + response.body);
  socket->disconnectFromHost();
}

}  // namespace tarnwick::peers
