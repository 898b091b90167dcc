#include "app/net/loopback_http_transport.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QUrl>
#include <algorithm>
#include <utility>

#include "app/async/completion.h"
#include "app/async/current_scheduler.h"
#include "app/base/json_text.h"
#include "platform/tcp_end_watch.h"

namespace tarnwick::app {

namespace {

// What one response may take besides its body. No answer of a local
// controller comes near any of these: a server that goes past one is no such
// controller, and reading stops there rather than hold memory and the main
// thread for it.
//
// The status lines and header fields of all the heads of one response,
// interim answers included.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;
// Interim (1xx) answers before the final one.
constexpr int kMaxInterimAnswers = 4;
// One chunk-size line with its extensions and line end.
constexpr qsizetype kMaxChunkLine = 1024;
// The framing of a chunked body (size lines, extensions, line ends) may come
// to the slack plus so many bytes per body byte: a body cut into chunks of
// one byte still fits, extensions get the slack and no more.
constexpr qsizetype kChunkFramingSlack = 64 * 1024;
constexpr qsizetype kChunkFramingPerByte = 8;
// The trailer fields after the last chunk, with the empty line that ends
// them.
constexpr qsizetype kMaxTrailerBytes = 16 * 1024;

bool hasToken(const QByteArray& list, QByteArrayView token) {
  for (const QByteArray& part : list.split(',')) {
    if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

// The last coding of a Transfer-Encoding list.
QByteArrayView lastToken(QByteArrayView list) {
  const qsizetype comma = list.lastIndexOf(',');
  return (comma < 0 ? list : list.sliced(comma + 1)).trimmed();
}

// The value of `digits` in `base` (10 or 16), digits only and at most
// `maxDigits` of them.
std::optional<qint64> digitsValue(QByteArrayView digits, int base, qsizetype maxDigits) {
  if (digits.isEmpty() || digits.size() > maxDigits) return std::nullopt;
  qint64 value = 0;
  for (const char c : digits) {
    int d = 0;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * base + d;
  }
  return value;
}

std::optional<qint64> decimal(QByteArrayView digits) { return digitsValue(digits, 10, 18); }

std::optional<qint64> chunkSize(QByteArrayView line) {
  const qsizetype semicolon = line.indexOf(';');
  return digitsValue((semicolon < 0 ? line : line.first(semicolon)).trimmed(), 16, 15);
}

// Reads one response from the bytes of a connection as they come. Its work
// for one call is in proportion to the bytes given and those kept from
// before, which the limits above keep small.
class ResponseReader {
 public:
  enum class Step { more, done, failed };

  ResponseReader(bool headRequest, std::optional<qint64> maxBody)
      : headRequest_(headRequest), maxBody_(maxBody) {}

  Step take(QByteArrayView bytes) {
    // What was read already goes, once per call rather than once per line.
    if (pos_ > 0) {
      buffer_.remove(0, pos_);
      scanned_ = std::max<qsizetype>(0, scanned_ - pos_);
      pos_ = 0;
    }
    buffer_.append(bytes);
    return advance();
  }

  // The server ended the connection: in order, the end of a body that runs
  // to the close; by a reset, or anywhere else, a failure.
  Step closed(bool reset) {
    if (phase_ == Phase::done) return Step::done;
    if (phase_ == Phase::failed) return Step::failed;
    if (reset) return fail(QStringLiteral("connection reset by the server"));
    if (phase_ == Phase::toClose) {
      phase_ = Phase::done;
      return Step::done;
    }
    return fail(QStringLiteral("connection closed by the server"));
  }

  HttpResponse& response() { return response_; }
  const QString& error() const { return error_; }
  // The connection may carry the next exchange.
  bool reusable() const { return phase_ == Phase::done && keepAlive_ && unread() == 0; }

 private:
  enum class Phase { head, fixed, chunkSize, chunkData, chunkEnd, trailers, toClose, done, failed };

  Step fail(QString reason) {
    phase_ = Phase::failed;
    error_ = std::move(reason);
    return Step::failed;
  }

  Step tooLarge() { return fail(QStringLiteral("body too large")); }
  Step badResponse() { return fail(QStringLiteral("bad response")); }
  bool overLimit(qint64 size) const { return maxBody_ && size > *maxBody_; }
  qsizetype unread() const { return buffer_.size() - pos_; }

  // Adds to the body. Its room grows by doubling, up to the most a body may
  // take: a body that grows by exactly what each step adds is copied whole
  // at every step, which for a body of megabytes is a step of tens of
  // milliseconds.
  void appendBody(QByteArrayView bytes) {
    QByteArray& body = response_.body;
    const qsizetype needed = body.size() + bytes.size();
    if (needed > body.capacity()) {
      qsizetype room = std::max(needed, 2 * body.capacity());
      if (maxBody_ && room > *maxBody_) room = std::max<qsizetype>(needed, *maxBody_);
      body.reserve(room);
    }
    body.append(bytes);
  }

  // Moves up to `left_` bytes into the body.
  bool takeBody() {
    const qsizetype n = static_cast<qsizetype>(std::min<qint64>(left_, unread()));
    appendBody(QByteArrayView(buffer_).sliced(pos_, n));
    pos_ += n;
    left_ -= n;
    return left_ == 0;
  }

  // The size of the next line with its CRLF, when it is whole.
  std::optional<qsizetype> lineSize() const {
    const qsizetype end = buffer_.indexOf("\r\n", pos_);
    if (end < 0) return std::nullopt;
    return end + 2 - pos_;
  }

  // Takes the next `size` bytes, a line with its CRLF, and gives it without
  // the CRLF.
  QByteArrayView takeLine(qsizetype size) {
    const QByteArrayView text = QByteArrayView(buffer_).sliced(pos_, size - 2);
    pos_ += size;
    return text;
  }

  // Counts chunk framing against the body read so far.
  bool framingFits(qsizetype bytes) {
    framing_ += bytes;
    return framing_ <= kChunkFramingSlack + kChunkFramingPerByte * response_.body.size();
  }

  Step advance() {
    for (;;) {
      switch (phase_) {
        case Phase::head: {
          // The search goes on where the last one stopped.
          const qsizetype end = buffer_.indexOf("\r\n\r\n", std::max(pos_, scanned_ - 3));
          const qsizetype size = end < 0 ? unread() : end + 4 - pos_;
          if (headBytes_ + size > kMaxHeadBytes) return fail(QStringLiteral("head too large"));
          if (end < 0) {
            scanned_ = buffer_.size();
            return Step::more;
          }
          headBytes_ += size;
          const QByteArray head = buffer_.sliced(pos_, size - 4);
          pos_ += size;
          scanned_ = pos_;
          if (!readHead(head)) return badResponse();
          // An interim answer leaves the head to come.
          if (phase_ == Phase::head && ++interimAnswers_ > kMaxInterimAnswers) {
            return fail(QStringLiteral("too many interim answers"));
          }
          continue;
        }
        case Phase::fixed:
          if (!takeBody()) return Step::more;
          phase_ = Phase::done;
          continue;
        case Phase::chunkSize: {
          const std::optional<qsizetype> size = lineSize();
          if (size ? *size > kMaxChunkLine : unread() >= kMaxChunkLine) {
            return fail(QStringLiteral("chunk size line too long"));
          }
          if (!size) return Step::more;
          if (!framingFits(*size)) return fail(QStringLiteral("chunk framing too large"));
          const std::optional<qint64> chunk = chunkSize(takeLine(*size));
          if (!chunk) return badResponse();
          if (*chunk == 0) {
            phase_ = Phase::trailers;
            continue;
          }
          if (overLimit(response_.body.size() + *chunk)) return tooLarge();
          left_ = *chunk;
          phase_ = Phase::chunkData;
          continue;
        }
        case Phase::chunkData:
          if (!takeBody()) return Step::more;
          phase_ = Phase::chunkEnd;
          continue;
        case Phase::chunkEnd:
          if (unread() < 2) return Step::more;
          if (!QByteArrayView(buffer_).sliced(pos_).startsWith("\r\n")) return badResponse();
          pos_ += 2;
          if (!framingFits(2)) return fail(QStringLiteral("chunk framing too large"));
          phase_ = Phase::chunkSize;
          continue;
        case Phase::trailers: {
          const std::optional<qsizetype> size = lineSize();
          if (trailerBytes_ + (size ? *size : unread()) > kMaxTrailerBytes) {
            return fail(QStringLiteral("trailers too large"));
          }
          if (!size) return Step::more;
          trailerBytes_ += *size;
          if (takeLine(*size).isEmpty()) phase_ = Phase::done;
          continue;
        }
        case Phase::toClose:
          appendBody(QByteArrayView(buffer_).sliced(pos_));
          pos_ = buffer_.size();
          return overLimit(response_.body.size()) ? tooLarge() : Step::more;
        case Phase::done:
          return Step::done;
        case Phase::failed:
          return Step::failed;
      }
    }
  }

  // The status line and the header fields; sets how the body is framed.
  bool readHead(const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    const QByteArray status = lines.first().trimmed();
    // "HTTP/1.x NNN reason"
    if (status.size() < 12 || !status.startsWith("HTTP/1.") || status[8] != ' ' ||
        (status.size() > 12 && status[12] != ' ')) {
      return false;
    }
    const std::optional<qint64> code = decimal(QByteArrayView(status).sliced(9, 3));
    if (!code || *code < 100) return false;
    response_ = HttpResponse{};
    response_.status = static_cast<int>(*code);
    keepAlive_ = status[7] == '1';
    QByteArray connection;
    QByteArray transferEncoding;
    std::optional<QByteArray> contentLength;
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray& field = lines[i];
      const qsizetype colon = field.indexOf(':');
      if (colon <= 0) return false;
      const QByteArray name = field.first(colon).trimmed();
      const QByteArray value = field.sliced(colon + 1).trimmed();
      if (name.isEmpty() || name.contains(' ')) return false;
      response_.headers.emplace_back(QString::fromLatin1(name), json_text::qstr(value));
      if (name.compare("connection", Qt::CaseInsensitive) == 0) {
        connection += ',' + value;
      } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
        transferEncoding += ',' + value;
      } else if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
        if (contentLength && *contentLength != value) return false;
        contentLength = value;
      }
    }
    if (hasToken(connection, "close")) keepAlive_ = false;

    // An interim answer: the real one follows.
    if (response_.status < 200) return true;
    if (headRequest_ || response_.status == 204 || response_.status == 304) {
      phase_ = Phase::done;
    } else if (!transferEncoding.isEmpty()) {
      if (lastToken(transferEncoding).compare("chunked", Qt::CaseInsensitive) == 0) {
        phase_ = Phase::chunkSize;
      } else {
        phase_ = Phase::toClose;
        keepAlive_ = false;
      }
    } else if (contentLength) {
      const std::optional<qint64> length = decimal(*contentLength);
      if (!length) return false;
      if (overLimit(*length)) {
        tooLarge();
        return true;
      }
      left_ = *length;
      phase_ = Phase::fixed;
    } else {
      phase_ = Phase::toClose;
      keepAlive_ = false;
    }
    return true;
  }

  const bool headRequest_;
  const std::optional<qint64> maxBody_;
  Phase phase_ = Phase::head;
  QByteArray buffer_;
  HttpResponse response_;
  // Read up to here; `scanned_`: the head's end was looked for up to here.
  qsizetype pos_ = 0;
  qsizetype scanned_ = 0;
  QString error_;
  qint64 left_ = 0;
  bool keepAlive_ = true;
  qsizetype headBytes_ = 0;
  int interimAnswers_ = 0;
  qint64 framing_ = 0;
  qsizetype trailerBytes_ = 0;
};

struct Target {
  int port = 0;
  QByteArray path;  // with the query
};

// Only plain HTTP to 127.0.0.1.
std::optional<Target> loopbackTarget(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("http") ||
      url.host() != QLatin1String("127.0.0.1") || !url.userInfo().isEmpty()) {
    return std::nullopt;
  }
  Target target;
  target.port = url.port(80);
  if (target.port < 1 || target.port > 65535) return std::nullopt;
  target.path = url.path(QUrl::FullyEncoded).toLatin1();
  if (target.path.isEmpty()) target.path = "/";
  if (url.hasQuery()) target.path += '?' + url.query(QUrl::FullyEncoded).toLatin1();
  return target;
}

bool safeInHead(QByteArrayView text) {
  return !text.contains('\r') && !text.contains('\n') && !text.contains('\0');
}

// The request's bytes; nothing when a name or value would break its head.
std::optional<QByteArray> requestBytes(const HttpRequest& request, const Target& target) {
  const QByteArray method = request.method.toLatin1();
  if (method.isEmpty() || method.contains(' ') || !safeInHead(method)) return std::nullopt;
  QByteArray out = method + ' ' + target.path +
                   " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(target.port) + "\r\n";
  for (const auto& [name, value] : request.headers) {
    const QByteArray n = name.toLatin1();
    const QByteArray v = value.toUtf8();
    if (n.isEmpty() || n.contains(':') || !safeInHead(n) || !safeInHead(v)) return std::nullopt;
    out += n + ": " + v + "\r\n";
  }
  const bool hasBody = request.body && !request.body->isEmpty();
  if (hasBody || method == "POST" || method == "PUT" || method == "PATCH") {
    out += "Content-Length: " + QByteArray::number(hasBody ? request.body->size() : 0) + "\r\n";
  }
  out += "\r\n";
  if (hasBody) out += *request.body;
  return out;
}

QString describe(QAbstractSocket::SocketError error) {
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
      return QStringLiteral("connection refused");
    case QAbstractSocket::RemoteHostClosedError:
      return QStringLiteral("connection closed by the server");
    case QAbstractSocket::SocketTimeoutError:
      return QStringLiteral("timeout");
    default:
      return QStringLiteral("network error %1").arg(static_cast<int>(error));
  }
}

void disconnectAll(std::vector<QMetaObject::Connection>& links) {
  for (const QMetaObject::Connection& link : links) QObject::disconnect(link);
  links.clear();
}

// From the event loop, so a socket is never deleted inside its own signal.
void closeSocket(QTcpSocket* socket) {
  if (!socket) return;
  socket->abort();
  socket->deleteLater();
}

}  // namespace

struct LoopbackHttpTransport::Exchange : std::enable_shared_from_this<Exchange> {
  Exchange(LoopbackHttpTransport* owner, int port, QByteArray wire, bool headRequest,
           std::optional<qint64> maxBody)
      : owner(owner), port(port), wire(std::move(wire)), reader(headRequest, maxBody) {}

  ~Exchange() {
    disconnectAll(links);
    closeSocket(socket);
  }

  void start(QTcpSocket* kept, const HttpRequest& request) {
    const std::weak_ptr<Exchange> weak = weak_from_this();
    totalTimer = scheduler().singleShot(request.totalTimeout, [weak] {
      if (const auto self = weak.lock())
        self->finish(HttpExchange::failed(QStringLiteral("timeout")));
    });
    socket = kept;
    if (!socket) {
      socket = new QTcpSocket;
      socket->setProxy(QNetworkProxy::NoProxy);
      socket->setReadBufferSize(kReadBufferBytes);
      connectTimer = scheduler().singleShot(request.connectTimeout, [weak] {
        if (const auto self = weak.lock()) {
          self->finish(HttpExchange::failed(QStringLiteral("connect timeout")));
        }
      });
      links.push_back(QObject::connect(socket, &QTcpSocket::connected, [weak] {
        if (const auto self = weak.lock()) self->sendRequest();
      }));
    }
    links.push_back(QObject::connect(socket, &QTcpSocket::readyRead, [weak] {
      if (const auto self = weak.lock()) self->read();
    }));
    links.push_back(QObject::connect(socket, &QTcpSocket::errorOccurred,
                                     [weak](QAbstractSocket::SocketError error) {
                                       if (const auto self = weak.lock()) self->failWith(error);
                                     }));
    links.push_back(QObject::connect(socket, &QTcpSocket::disconnected, [weak] {
      if (const auto self = weak.lock()) self->failWith(QAbstractSocket::RemoteHostClosedError);
    }));
    if (kept) {
      sendRequest();
    } else {
      socket->connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port));
    }
  }

  void sendRequest() {
    connected = true;
    connectTimer.cancel();
    // The socket reports a reset as a close and lets go of its descriptor
    // then; the watch can still tell them apart.
    endWatch.emplace(socket->socketDescriptor());
    socket->write(wire);
    socket->flush();
  }

  // One step: at most kReadStepBytes of what the socket holds; the rest in a
  // later turn of the event loop, so timers and other work go between.
  void read() {
    if (finished) return;
    const QByteArray bytes = socket->read(kReadStepBytes);
    owner->largestReadStep_ = std::max<qint64>(owner->largestReadStep_, bytes.size());
    ResponseReader::Step step = reader.take(bytes);
    if (step == ResponseReader::Step::more) {
      if (socket->bytesAvailable() > 0) {
        readLater();
        return;
      }
      // What came before the end may have completed the answer, or ended a
      // body that runs to the close.
      if (serverEnded) step = reader.closed(serverReset);
    }
    handle(step);
  }

  void readLater() {
    if (readQueued) return;
    readQueued = true;
    const std::weak_ptr<Exchange> weak = weak_from_this();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
          if (const auto self = weak.lock()) {
            self->readQueued = false;
            self->read();
          }
        },
        Qt::QueuedConnection);
  }

  void failWith(QAbstractSocket::SocketError error) {
    if (finished) return;
    if (error == QAbstractSocket::RemoteHostClosedError) {
      // Reported once as an error and once more as the disconnection.
      if (serverEnded) return;
      serverEnded = true;
      serverReset = endWatch && endWatch->peerReset();
      // A step already waiting reads on up to the end.
      if (!readQueued) read();
      return;
    }
    const QString reason = describe(error);
    finish(connected ? HttpExchange::failed(reason) : HttpExchange::unsent(reason));
  }

  void handle(ResponseReader::Step step) {
    switch (step) {
      case ResponseReader::Step::more:
        return;
      case ResponseReader::Step::done:
        finish(HttpExchange{std::move(reader.response()), QString()}, reader.reusable());
        return;
      case ResponseReader::Step::failed:
        finish(HttpExchange::failed(reader.error()));
        return;
    }
  }

  // Settles the exchange once: the connection goes back into keeping or is
  // closed, and the caller resumes from the event loop.
  void finish(HttpExchange result, bool keep = false) {
    if (finished) return;
    finished = true;
    connectTimer.cancel();
    totalTimer.cancel();
    disconnectAll(links);
    endWatch.reset();
    QTcpSocket* used = std::exchange(socket, nullptr);
    if (keep) {
      owner->keepIdle(used, port);
    } else {
      closeSocket(used);
    }
    outcome = std::move(result);
    const std::weak_ptr<Exchange> weak = weak_from_this();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
          if (const auto self = weak.lock()) self->done.complete();
        },
        Qt::QueuedConnection);
  }

  LoopbackHttpTransport* const owner;
  const int port;
  const QByteArray wire;
  ResponseReader reader;
  QTcpSocket* socket = nullptr;
  std::vector<QMetaObject::Connection> links;
  TimerHandle connectTimer;
  TimerHandle totalTimer;
  std::optional<platform::TcpEndWatch> endWatch;
  bool connected = false;
  bool finished = false;
  bool readQueued = false;
  // The server closed or reset the connection; the socket may still hold
  // what it sent before.
  bool serverEnded = false;
  bool serverReset = false;
  HttpExchange outcome;
  Completion<> done;
};

LoopbackHttpTransport::LoopbackHttpTransport() = default;

// The exchanges in flight fail here, so none of them reaches back to the
// transport afterwards.
LoopbackHttpTransport::~LoopbackHttpTransport() { dropSharedClient(); }

QCoro::Task<HttpExchange> LoopbackHttpTransport::send(HttpRequest request) {
  const std::optional<Target> target = loopbackTarget(request.url);
  if (!target) co_return HttpExchange::unsent(QStringLiteral("bad url"));
  std::optional<QByteArray> wire = requestBytes(request, *target);
  if (!wire) co_return HttpExchange::unsent(QStringLiteral("bad request"));

  const auto exchange =
      std::make_shared<Exchange>(this, target->port, std::move(*wire),
                                 request.method == QLatin1String("HEAD"), request.maxBodyBytes);
  std::erase_if(inFlight_, [](const std::weak_ptr<Exchange>& weak) { return weak.expired(); });
  inFlight_.push_back(exchange);
  exchange->start(takeIdle(target->port), request);
  co_await exchange->done;
  co_return std::move(exchange->outcome);
}

void LoopbackHttpTransport::dropSharedClient() {
  dropIdle();
  for (const std::weak_ptr<Exchange>& weak : std::exchange(inFlight_, {})) {
    if (const auto exchange = weak.lock()) {
      exchange->finish(HttpExchange::failed(QStringLiteral("client closed")));
    }
  }
}

QTcpSocket* LoopbackHttpTransport::takeIdle(int port) {
  if (!idle_ || idlePort_ != port || idle_->state() != QAbstractSocket::ConnectedState ||
      idle_->bytesAvailable() > 0) {
    dropIdle();
    return nullptr;
  }
  disconnectAll(idleWatch_);
  return std::exchange(idle_, nullptr);
}

void LoopbackHttpTransport::keepIdle(QTcpSocket* socket, int port) {
  // One kept connection is enough for requests that come one at a time.
  if (idle_ && idlePort_ == port) {
    closeSocket(socket);
    return;
  }
  dropIdle();
  idle_ = socket;
  idlePort_ = port;
  // A connection the server closes, or one it sends unasked bytes on, is
  // no use for the next exchange.
  const auto drop = [this] { dropIdle(); };
  idleWatch_.push_back(QObject::connect(socket, &QTcpSocket::disconnected, socket, drop));
  idleWatch_.push_back(QObject::connect(socket, &QTcpSocket::readyRead, socket, drop));
  idleWatch_.push_back(QObject::connect(socket, &QTcpSocket::errorOccurred, socket, drop));
}

void LoopbackHttpTransport::dropIdle() {
  disconnectAll(idleWatch_);
  closeSocket(std::exchange(idle_, nullptr));
}

}  // namespace tarnwick::app
