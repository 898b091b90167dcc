#pragma once

// The seam under the update downloader: one GET to an update site, its
// answer head, and its body as a stream of chunks written straight to disk.
//
// IoDownloadTransport is the real one (QNetworkAccessManager); tests script
// answers with app/testing/scripted_download_transport.h.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tarnwick::app {

// Where the body of an answer goes. Chunks come in arrival order, each from
// the event loop (never inside listen()), followed by exactly one of end or
// failed; after abort() nothing more comes.
struct BodySink {
  std::function<void(const QByteArray& chunk)> chunk;
  std::function<void()> end;
  // `what` names the failure in a few words ("connection closed", ...).
  std::function<void(const QString& what)> failed;
};

class DownloadResponse {
 public:
  virtual ~DownloadResponse() = default;

  virtual int status() const = 0;
  // The value of header `name` (any case), or nothing.
  virtual std::optional<QString> header(const QString& name) const = 0;
  // Starts the body towards `sink`; at most once per response.
  virtual void listen(BodySink sink) = 0;
  // Ends the exchange at once and closes its connection; a second call does
  // nothing.
  virtual void abort() = 0;
};

// A request that got no answer head: no connection, a failed TLS handshake,
// a time-out. `what()` names the failure the way error texts show it.
class DownloadTransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DownloadTransport {
 public:
  virtual ~DownloadTransport() = default;

  // Sends GET `url` with `headers`, without following redirects. With a
  // `rangeStart` above 0 it asks for the bytes from there on ("range"), and
  // sends "If-Range" when `ifRange` is given. Resolves with the answer head;
  // throws DownloadTransportError when no head came.
  virtual QCoro::Task<std::shared_ptr<DownloadResponse>> get(
      QUrl url, QMap<QString, QString> headers, std::optional<QString> ifRange,
      std::optional<qint64> rangeStart) = 0;
};

}  // namespace tarnwick::app
