#include "app/update/io_download_transport.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include "app/async/completion.h"
#include "app/async/current_scheduler.h"
#include "app/net/windows_tls_trust.h"

namespace tarnwick::app {

namespace {

// Data waiting in a reply before the downloader takes it; beyond this the
// socket is not read, so a body never piles up in memory.
constexpr qint64 kReadBuffer = 1024 * 1024;

void postToLoop(std::function<void()> f) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(f), Qt::QueuedConnection);
}

// The name of the failure, e.g. "ConnectionRefusedError"; Qt's own texts
// may quote the URL with its query.
QString failureName(QNetworkReply::NetworkError error) {
  const char* key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
  return key ? QString::fromLatin1(key) : QStringLiteral("NetworkError %1").arg(int(error));
}

// Deletes a client from the event loop: it may be inside one of its replies'
// signals when the exchange ends.
void closeLater(QPointer<QNetworkAccessManager>& client) {
  if (client) client->deleteLater();
  client = nullptr;
}

class IoResponse final : public DownloadResponse, public std::enable_shared_from_this<IoResponse> {
 public:
  IoResponse(QNetworkAccessManager* client, QNetworkReply* reply)
      : client_(client), reply_(reply) {
    status_ = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    headers_ = reply->rawHeaderPairs();
  }
  ~IoResponse() override { abort(); }

  int status() const override { return status_; }

  std::optional<QString> header(const QString& name) const override {
    const QByteArray wanted = name.toLatin1();
    for (const auto& [n, v] : headers_) {
      if (n.compare(wanted, Qt::CaseInsensitive) == 0) return QString::fromLatin1(v);
    }
    return std::nullopt;
  }

  void listen(BodySink sink) override {
    if (listening_ || aborted_ || !reply_) return;
    listening_ = true;
    sink_ = std::move(sink);
    std::weak_ptr<IoResponse> weak = weak_from_this();
    const auto pump = [weak] {
      if (auto self = weak.lock()) self->pump();
    };
    listener_ = std::make_unique<QObject>();
    QObject::connect(reply_, &QNetworkReply::readyRead, listener_.get(), pump);
    QObject::connect(reply_, &QNetworkReply::finished, listener_.get(), pump);
    // What arrived with the head, and an end that came before listening.
    postToLoop(pump);
  }

  void abort() override {
    if (aborted_) return;
    aborted_ = true;
    dropListener();  // nothing reaches the sink from here on
    if (reply_ && reply_->isRunning()) reply_->abort();
    closeLater(client_);
  }

 private:
  // Ends the body's connections; the context goes from the event loop, as
  // this may run inside one of them.
  void dropListener() {
    if (!listener_) return;
    if (reply_) QObject::disconnect(reply_, nullptr, listener_.get(), nullptr);
    listener_.release()->deleteLater();
  }

  void pump() {
    if (aborted_ || ended_ || !reply_) return;
    const QByteArray data = reply_->readAll();
    if (!data.isEmpty()) sink_.chunk(data);
    // The chunk may have been the last one the downloader wanted.
    if (aborted_ || !reply_ || !reply_->isFinished()) return;
    ended_ = true;
    dropListener();
    const auto error = reply_->error();
    closeLater(client_);
    if (error == QNetworkReply::NoError) {
      sink_.end();
    } else {
      sink_.failed(failureName(error));
    }
  }

  QPointer<QNetworkAccessManager> client_;
  QPointer<QNetworkReply> reply_;
  int status_ = 0;
  QList<QNetworkReply::RawHeaderPair> headers_;
  BodySink sink_;
  // The context of the body's connections: dropping it ends them.
  std::unique_ptr<QObject> listener_;
  bool listening_ = false;
  bool aborted_ = false;
  bool ended_ = false;
};

}  // namespace

IoDownloadTransport::IoDownloadTransport() = default;

IoDownloadTransport::IoDownloadTransport(QSslConfiguration tls) : tls_(std::move(tls)) {}

QSslConfiguration IoDownloadTransport::tlsFor() const {
  if (tls_) return *tls_;
  if (WindowsTlsTrust* trust = WindowsTlsTrust::installed()) {
    if (auto context = trust->context()) return *context;
  }
  return QSslConfiguration::defaultConfiguration();
}

QCoro::Task<std::shared_ptr<DownloadResponse>> IoDownloadTransport::get(
    QUrl url, QMap<QString, QString> headers, std::optional<QString> ifRange,
    std::optional<qint64> rangeStart) {
  // The built-in roots are read below without waiting for their parse.
  if (!tls_) co_await awaitTrustFor(url);
  QPointer<QNetworkAccessManager> client = new QNetworkAccessManager;
  client->setProxy(QNetworkProxy::NoProxy);
  client->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setTransferTimeout(0);  // the head limit below and the downloader's idle limit
  request.setSslConfiguration(tlsFor());
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
    request.setRawHeader(it.key().toLatin1(), it.value().toUtf8());
  }
  // Sizes and ranges count the raw package bytes: with an encoding of our
  // own choosing Qt leaves the body as it came.
  request.setRawHeader("Accept-Encoding", "identity");
  request.setRawHeader("Connection", "close");
  if (rangeStart && *rangeStart > 0) {
    request.setRawHeader("range", "bytes=" + QByteArray::number(*rangeStart) + "-");
    if (ifRange) request.setRawHeader("If-Range", ifRange->toUtf8());
  }

  QPointer<QNetworkReply> reply = client->get(request);
  reply->setReadBufferSize(kReadBuffer);

  struct Head {
    Completion<> arrived;
    bool timedOut = false;
  };
  auto head = std::make_shared<Head>();
  std::weak_ptr<Head> weak = head;
  // The context of the connections below, which end with it.
  const auto watcher = std::make_unique<QObject>();
  const auto settle = [weak] {
    postToLoop([weak] {
      if (auto h = weak.lock()) h->arrived.complete();
    });
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, watcher.get(), settle);
  QObject::connect(reply, &QNetworkReply::finished, watcher.get(), settle);
  TimerHandle limit = scheduler().singleShot(kTimeout, [weak, reply] {
    auto h = weak.lock();
    if (!h) return;
    h->timedOut = true;
    if (reply) reply->abort();
    h->arrived.complete();
  });

  co_await head->arrived;
  limit.cancel();
  const QVariant status =
      reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute) : QVariant();
  if (head->timedOut || !reply || !status.isValid()) {
    QString what = QStringLiteral("client closed");
    if (head->timedOut) {
      what = QStringLiteral("TimeoutError");
    } else if (reply) {
      what = failureName(reply->error());
    }
    if (reply && reply->isRunning()) reply->abort();
    closeLater(client);
    throw DownloadTransportError(what.toStdString());
  }
  co_return std::make_shared<IoResponse>(client, reply);
}

}  // namespace tarnwick::app
