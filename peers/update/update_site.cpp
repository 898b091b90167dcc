/*
 * Accepts TLS connections, reads one GET or HEAD request from each and answers it from packages
 * held in memory, bending the answer when a fault is set for the path. Control runs from listen()
 * through adopt(), which gathers the request, to answer(), which picks status, headers and body
 * and hands the body to the connection's Exchange. From there the socket's bytesWritten signal
 * drives pump() until the body has gone out. Faults and redirects are looked up as each request is
 * answered, so they can change between requests. url() needs a successful listen() first.
 */
#include "peers/update/update_site.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

namespace tarnwick::peers {

namespace {

constexpr qsizetype kMaxHeaderBytes = 16 * 1024;
constexpr qint64 kPiece = 64 * 1024;
constexpr qint64 kSlowPiece = 16 * 1024;
// Socket data waiting to be sent before the next piece is queued.
constexpr qint64 kHighWater = 256 * 1024;

// Codes outside the list still give a well-formed status line: 303 becomes "303 Status".
QByteArray statusLine(int status) {
  switch (status) {
    case 200:
      return "200 OK";
    case 206:
      return "206 Partial Content";
    case 301:
      return "301 Moved Permanently";
    case 302:
      return "302 Found";
    case 307:
      return "307 Temporary Redirect";
    case 308:
      return "308 Permanent Redirect";
    case 404:
      return "404 Not Found";
    case 405:
      return "405 Method Not Allowed";
    case 416:
      return "416 Range Not Satisfiable";
    default:
      return QByteArray::number(status) + " Status";
  }
}

}  // namespace

// An empty result can also mean the header was sent with an empty value; callers cannot tell the
// two apart.
QByteArray UpdateSiteRequest::header(const QByteArray& name) const {
  for (const auto& [n, v] : headers) {
    if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
  }
  return {};
}

// One connection: its request, then the answer's body going out piece by
// piece so that a large package never sits in the socket's buffer whole.
class UpdateSite::Exchange : public QObject {
 public:
  enum class End { Close, Hold };

  // The socket is the parent, so deleting it after a disconnect also deletes this object, and a
  // timer waiting to call pump() is dropped with it.
  explicit Exchange(QTcpSocket* socket) : QObject(socket), socket(socket) {}

  QTcpSocket* socket;
  QByteArray request;
  bool answered = false;
  QByteArray body;
  qint64 pos = 0;
  // The offset in `body` where sending ends. It can lie before the end of the body, which is how a
  // cut-off or stalled answer is made.
  qint64 stopAt = 0;
  End end = End::Close;
  bool slow = false;
  std::chrono::milliseconds delay{0};
  bool done = false;
  qint64* sent = nullptr;

  // Safe to call again at any point, since `pos` remembers how far the body has gone. Without the
  // slow fault, a body of 150,000 bytes goes out as 65,536, 65,536 and 18,928.
  void pump() {
    while (pos < stopAt && socket->bytesToWrite() < kHighWater) {
      const qint64 n = std::min(slow ? kSlowPiece : kPiece, stopAt - pos);
      socket->write(body.constData() + pos, n);
      pos += n;
      *sent += n;
      if (slow && pos < stopAt) {
        QTimer::singleShot(delay, this, [this] { pump(); });
        return;
      }
    }
    // bytesWritten still arrives after the last piece was queued, so `done` makes the ending run
    // once. disconnectFromHost() sends what is still queued before it closes; with Hold the client
    // is left waiting on an open connection.
    if (pos < stopAt || done) return;
    done = true;
    if (end == End::Close) socket->disconnectFromHost();
  }
};

UpdateSite::UpdateSite(QObject* parent) : QObject(parent) {}

UpdateSite::~UpdateSite() = default;

bool UpdateSite::listen(const QSslCertificate& certificate, const QSslKey& key, quint16 port,
                        const QHostAddress& address) {
  server_ = new QSslServer(this);
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setLocalCertificate(certificate);
  config.setPrivateKey(key);
  // Clients are not asked for a certificate of their own.
  config.setPeerVerifyMode(QSslSocket::VerifyNone);
  server_->setSslConfiguration(config);
  // With port 0 the system picks a free port, which port() then reports. After a failure `server_`
  // is null again, so port() gives 0.
  if (!server_->listen(address, port)) {
    delete server_;
    server_ = nullptr;
    return false;
  }
  connect(server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
    while (QTcpSocket* socket = server_->nextPendingConnection()) adopt(socket);
  });
  return true;
}

quint16 UpdateSite::port() const { return server_ ? server_->serverPort() : 0; }

QString UpdateSite::url() const {
  return QStringLiteral("https://%1:%2").arg(server_->serverAddress().toString()).arg(port());
}

QString UpdateSite::packagePath(const QString& slug, const QString& version,
                                const QString& platform) {
  return QStringLiteral("/d/%1/v/%2/%3").arg(slug, version, platform);
}

// The double quotes are part of the value, as a strong ETag needs them and If-Range is compared
// with them included. A package of 1000 bytes ends in "-3e8".
QByteArray UpdateSite::etagOf(const QByteArray& bytes) {
  const QByteArray sha = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
  return '"' + sha.left(32) + '-' + QByteArray::number(bytes.size(), 16) + '"';
}

QString UpdateSite::addPackage(const QString& slug, const QString& version,
                               const QString& platform, const QByteArray& bytes) {
  const QString path = packagePath(slug, version, platform);
  // Only bytes and ETag are replaced, so a fault set earlier for this path stays in force for the
  // new content.
  Package& package = packages_[path];
  package.bytes = bytes;
  package.etag = etagOf(bytes);
  return path;
}

void UpdateSite::setFault(const QString& path, Fault fault, qint64 at, int times,
                          std::chrono::milliseconds delay) {
  Package& package = packages_[path];
  package.fault = fault;
  package.at = at;
  package.times = times;
  package.delay = delay;
}

// A redirect wins over a package at the same path.
void UpdateSite::redirect(const QString& path, const QByteArray& location, int status) {
  redirects_[path] = {location, status};
}

QList<UpdateSiteRequest> UpdateSite::requests(const QString& path) const {
  QList<UpdateSiteRequest> out;
  for (const auto& r : log_) {
    if (r.path == path) out.append(r);
  }
  return out;
}

void UpdateSite::adopt(QTcpSocket* socket) {
  auto* exchange = new Exchange(socket);
  exchange->sent = &sent_;
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  connect(socket, &QTcpSocket::bytesWritten, exchange, [exchange] {
    if (exchange->answered) exchange->pump();
  });
  // A request may arrive in several reads, so bytes are collected until the blank line that ends
  // the headers. Whatever comes after the answer has begun is read and dropped.
  connect(socket, &QTcpSocket::readyRead, exchange, [this, socket, exchange] {
    if (exchange->answered) {
      socket->readAll();
      return;
    }
    exchange->request += socket->readAll();
    const qsizetype end = exchange->request.indexOf("\r\n\r\n");
    if (end < 0) {
      if (exchange->request.size() > kMaxHeaderBytes) socket->abort();
      return;
    }
    const QList<QByteArray> lines = exchange->request.left(end).split('\n');
    const QList<QByteArray> first = lines.first().trimmed().split(' ');
    if (first.size() != 3) {
      socket->abort();
      return;
    }
    UpdateSiteRequest request;
    request.method = first[0];
    const QByteArray target = first[1];
    const qsizetype q = target.indexOf('?');
    // The query is cut off and percent escapes are decoded, so packages and redirects must be
    // registered under the plain decoded path.
    request.path = QUrl::fromPercentEncoding(q < 0 ? target : target.left(q));
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines[i].trimmed();
      const qsizetype colon = line.indexOf(':');
      if (colon > 0) request.headers.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    exchange->answered = true;
    log_.append(request);
    // Emitted before the answer is worked out, so a directly connected slot can still change the
    // package, fault or redirect this request will meet.
    emit requestReceived(request);
    answer(socket, exchange, request);
  });
}

void UpdateSite::answer(QTcpSocket* socket, Exchange* exchange, const UpdateSiteRequest& request) {
  int status = 200;
  QList<std::pair<QByteArray, QByteArray>> headers;
  QByteArray body;
  qint64 stopAt = -1;  // the whole body

  auto package = packages_.find(request.path);
  // With `times` 1 the first request finds 1, lowers it to 0 and keeps the fault; the second finds
  // 0 and clears it. A negative count is never lowered. Requests that end in a redirect or a 405
  // use up the count too.
  if (package != packages_.end() && package->fault != Fault::None && package->times >= 0 &&
      package->times-- == 0) {
    package->fault = Fault::None;
  }
  if (request.method != "GET" && request.method != "HEAD") {
    status = 405;
  } else if (const auto to = redirects_.constFind(request.path); to != redirects_.cend()) {
    status = to->second;
    headers.emplace_back("Location", to->first);
  } else if (package == packages_.end() || package->fault == Fault::Missing) {
    status = 404;
    headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    body = "<html><body>not found</body></html>";
  } else {
    // A copy, so damaging a byte leaves the stored package whole. The size and the ETag stay those
    // of the good package, and only a check of the content can reveal the change.
    QByteArray bytes = package->bytes;
    if (package->fault == Fault::Damaged && !bytes.isEmpty()) {
      bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
    }
    const qint64 size = bytes.size();
    headers.emplace_back("ETag", package->etag);
    headers.emplace_back("Accept-Ranges", "bytes");
    static const QRegularExpression rangePattern(QStringLiteral("^bytes=(\\d+)-$"));
    const auto range = rangePattern.match(QString::fromLatin1(request.header("range")));
    const QByteArray ifRange = request.header("if-range");
    qint64 start = 0;
    // An If-Range naming another ETag makes the range ignored, and the client gets the whole
    // current package with 200. Range forms other than "bytes=N-" are answered the same way.
    if (range.hasMatch() && (ifRange.isEmpty() || ifRange == package->etag)) {
      start = range.captured(1).toLongLong();
      // For 1000 bytes, "bytes=999-" gives 206 with "bytes 999-999/1000", while "bytes=1000-"
      // gives 416 with an empty body.
      if (start >= size) {
        status = 416;
        headers.emplace_back("Content-Range", "bytes */" + QByteArray::number(size));
      } else {
        status = 206;
        headers.emplace_back("Content-Range", "bytes " + QByteArray::number(start) + '-' +
                                             QByteArray::number(size - 1) + '/' +
                                             QByteArray::number(size));
      }
    }
    if (status != 416) {
      headers.emplace_back("Content-Type", "application/zip");
      body = bytes.mid(start);
      if (package->fault == Fault::Truncated || package->fault == Fault::Stalled) {
        // `at` counts from the start of the file, `stopAt` from the start of this answer. With
        // `at` 1000, a resume from 600 sends 400 bytes and one from 1500 sends none.
        stopAt = std::clamp<qint64>(package->at - start, 0, body.size());
        exchange->end = package->fault == Fault::Stalled ? Exchange::End::Hold : Exchange::End::Close;
      }
      exchange->slow = package->fault == Fault::Slow;
      exchange->delay = package->delay;
    }
  }

  QByteArray head = "HTTP/1.1 " + statusLine(status) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  // Content-Length states the full body even when `stopAt` cuts it short, which lets the client
  // notice missing bytes. It is also taken before a HEAD answer drops its body.
  head += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
  socket->write(head);
  if (request.method == "HEAD") body.clear();
  exchange->body = body;
  exchange->stopAt = stopAt < 0 ? body.size() : stopAt;
  exchange->pump();
}

}  // namespace tarnwick::peers
