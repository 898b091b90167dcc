#include "app/net/qt_http_transport.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QUrl>
#include <utility>

#include "app/async/completion.h"
#include "app/async/current_scheduler.h"
#include "app/base/json_text.h"
#include "app/net/windows_tls_trust.h"

namespace tarnwick::app {

using std::chrono::milliseconds;

namespace {

constexpr int kMaxRedirects = 5;

bool isWebScheme(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !url.host().isEmpty();
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
         a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
         a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
             b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Short reasons of our own: Qt's texts can quote the whole URL, and request
// URLs may carry tokens that must not reach the logs.
QString describeError(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::ConnectionRefusedError:
      return QStringLiteral("connection refused");
    case QNetworkReply::RemoteHostClosedError:
      return QStringLiteral("connection closed by the server");
    case QNetworkReply::HostNotFoundError:
      return QStringLiteral("host not found");
    case QNetworkReply::TimeoutError:
      return QStringLiteral("timeout");
    case QNetworkReply::SslHandshakeFailedError:
      return QStringLiteral("TLS handshake failed");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
      return QStringLiteral("network unavailable");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
      return QStringLiteral("proxy failure");
    default:
      return QStringLiteral("network error %1").arg(static_cast<int>(error));
  }
}

// Failures that leave no doubt the request never reached the server: no
// connection (or no secure channel) came about, so nothing was written.
bool neverConnected(QNetworkReply::NetworkError error) {
  return error == QNetworkReply::ConnectionRefusedError ||
         error == QNetworkReply::HostNotFoundError ||
         error == QNetworkReply::SslHandshakeFailedError;
}

enum class Abort { None, Connect, Total, TooLarge };

QCoro::Task<HttpExchange> sendHop(QPointer<QNetworkAccessManager> client, const QString& method,
                                  const QUrl& url, const HttpHeaders& headers,
                                  const std::optional<QByteArray>& body, milliseconds connectLimit,
                                  milliseconds totalLimit, std::optional<qint64> maxBodyBytes) {
  if (!client) co_return HttpExchange::unsent(QStringLiteral("client closed"));
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setTransferTimeout(0);  // the limits below are the only ones
  for (const auto& [name, value] : headers) request.setRawHeader(name.toLatin1(), value.toUtf8());

  const bool hasBody = body && !body->isEmpty();
  QNetworkReply* reply = nullptr;
  if (method == QLatin1String("HEAD") && !hasBody) {
    reply = client->head(request);
  } else if (method == QLatin1String("GET") && !hasBody) {
    reply = client->get(request);
  } else {
    reply = client->sendCustomRequest(request, method.toLatin1(), hasBody ? *body : QByteArray());
  }

  struct State {
    Completion<> done;
    Abort abort = Abort::None;
    bool finished = false;
    QString tlsError;
    TimerHandle connectTimer;
    TimerHandle totalTimer;
  };
  auto state = std::make_shared<State>();
  std::weak_ptr<State> weak = state;
  QPointer<QNetworkReply> guard(reply);
  // The caller resumes from the event loop, never inside the reply's own
  // signal, so it may drop the reply or its client at once.
  auto finish = [weak] {
    if (auto s = weak.lock()) s->finished = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
          if (auto s = weak.lock()) s->done.complete();
        },
        Qt::QueuedConnection);
  };
  QObject::connect(reply, &QNetworkReply::finished, reply, finish);
  // A client closed at exit takes unfinished replies with it.
  QObject::connect(reply, &QObject::destroyed, finish);
  QObject::connect(reply, &QNetworkReply::sslErrors, reply, [weak](const QList<QSslError>& errors) {
    auto s = weak.lock();
    if (s && !errors.isEmpty() && s->tlsError.isEmpty()) s->tlsError = errors.first().errorString();
  });
  auto abortWith = [weak, guard](Abort why) {
    auto s = weak.lock();
    if (!s || s->finished) return;  // a limit that falls due after the end changes nothing
    if (s->abort == Abort::None) s->abort = why;
    if (guard) guard->abort();
  };
  state->connectTimer =
      scheduler().singleShot(connectLimit, [abortWith] { abortWith(Abort::Connect); });
  state->totalTimer = scheduler().singleShot(totalLimit, [abortWith] { abortWith(Abort::Total); });
  auto connected = [weak] {
    if (auto s = weak.lock()) s->connectTimer.cancel();
  };
  QObject::connect(reply, &QNetworkReply::requestSent, reply, connected);
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, connected);
  if (maxBodyBytes) {
    // The announced length tells as soon as the head is in; the count
    // received catches a body sent without one.
    const qint64 max = *maxBodyBytes;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [abortWith, guard, max] {
      bool known = false;
      const qint64 announced =
          guard ? guard->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known) : 0;
      if (known && announced > max) abortWith(Abort::TooLarge);
    });
    // Every arrival, unlike the progress signal, which is held back when
    // it came shortly before: the last of a body sent at once would go
    // unnoticed while the server keeps the connection open.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [abortWith, guard, max] {
      if (guard && guard->bytesAvailable() > max) abortWith(Abort::TooLarge);
    });
  }

  co_await state->done;
  state->connectTimer.cancel();
  state->totalTimer.cancel();
  if (!guard) co_return HttpExchange::failed(QStringLiteral("client closed"));
  reply->deleteLater();

  switch (state->abort) {
    case Abort::Connect:
      co_return HttpExchange::failed(QStringLiteral("connect timeout"));
    case Abort::Total:
      co_return HttpExchange::failed(QStringLiteral("timeout"));
    case Abort::TooLarge:
      co_return HttpExchange::failed(QStringLiteral("body too large"));
    case Abort::None:
      break;
  }
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) {
    if (reply->error() == QNetworkReply::OperationCanceledError) {
      co_return HttpExchange::failed(QStringLiteral("client closed"));
    }
    QString reason = describeError(reply->error());
    if (!state->tlsError.isEmpty()) reason += QStringLiteral(": ") + state->tlsError;
    co_return neverConnected(reply->error()) ? HttpExchange::unsent(reason)
                                             : HttpExchange::failed(reason);
  }
  HttpResponse response;
  response.status = status.toInt();
  for (const auto& [name, value] : reply->rawHeaderPairs()) {
    response.headers.emplace_back(QString::fromLatin1(name), json_text::qstr(value));
  }
  response.body = reply->readAll();
  co_return HttpExchange{std::move(response), QString()};
}

}  // namespace

std::optional<QString> headerValue(const HttpHeaders& headers, QStringView name) {
  for (const auto& [n, v] : headers) {
    if (QStringView(n).compare(name, Qt::CaseInsensitive) == 0) return v;
  }
  return std::nullopt;
}

QtHttpTransport::QtHttpTransport() = default;

namespace {

// Owned by the application object, so it is gone before static teardown.
QNetworkAccessManager* newLongLivedClient() {
  auto client = createHttpClient();
  client->setParent(QCoreApplication::instance());
  return client.release();
}

// From the event loop: the exchanges failing here resume their callers,
// which may well be in the middle of the call that dropped the client.
void closeLater(QNetworkAccessManager* client) {
  if (!client) return;
  QMetaObject::invokeMethod(
      client,
      [client] {
        for (QNetworkReply* reply : client->findChildren<QNetworkReply*>()) {
          if (reply->isRunning()) reply->abort();
        }
        client->deleteLater();
      },
      Qt::QueuedConnection);
}

}  // namespace

QtHttpTransport::~QtHttpTransport() { dropSharedClient(); }

QNetworkAccessManager* QtHttpTransport::sharedClient() {
  if (!shared_) shared_ = newLongLivedClient();
  return shared_;
}

void QtHttpTransport::dropSharedClient() { closeLater(std::exchange(shared_, nullptr)); }

QCoro::Task<HttpExchange> QtHttpTransport::send(HttpRequest request) {
  QUrl url(request.url);
  if (!url.isValid() || !isWebScheme(url)) {
    co_return HttpExchange::unsent(QStringLiteral("bad url"));
  }

  // A client of its own lives for this exchange only and is closed at once,
  // connections and all.
  struct LaterDeleter {
    void operator()(QObject* o) const { o->deleteLater(); }
  };
  std::unique_ptr<QNetworkAccessManager, LaterDeleter> own;
  QPointer<QNetworkAccessManager> client;
  if (request.ownClient) {
    own.reset(createHttpClient().release());
    client = own.get();
  } else {
    client = sharedClient();
  }

  const qint64 deadline = scheduler().steadyMs() + request.totalTimeout.count();
  const bool mayFollow =
      request.method == QLatin1String("GET") || request.method == QLatin1String("HEAD");
  HttpHeaders headers = request.headers;
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    // The built-in roots, without holding up the event loop while they are
    // parsed; the wait counts against the time limit.
    co_await awaitTrustFor(url);
    const qint64 left = deadline - scheduler().steadyMs();
    if (left <= 0) co_return HttpExchange::failed(QStringLiteral("timeout"));
    HttpExchange exchange =
        co_await sendHop(client, request.method, url, headers, request.body, request.connectTimeout,
                         milliseconds(left), request.maxBodyBytes);
    // After a redirect the first hop did reach a server.
    if (hop > 0) exchange.neverSent = false;
    if (!exchange.response || !mayFollow || !isRedirect(exchange.response->status)) {
      co_return exchange;
    }
    const auto location = exchange.response->header(u"location");
    if (!location || location->trimmed().isEmpty()) co_return exchange;
    const QUrl next = url.resolved(QUrl(location->trimmed()));
    if (!next.isValid() || !isWebScheme(next)) {
      co_return HttpExchange::failed(QStringLiteral("bad redirect"));
    }
    if (url.scheme().toLower() == QLatin1String("https") &&
        next.scheme().toLower() != QLatin1String("https")) {
      co_return HttpExchange::failed(QStringLiteral("insecure redirect"));
    }
    if (!sameOrigin(url, next)) {
      // Credentials meant for one site never travel on to another.
      headers.removeIf([](const auto& h) {
        return h.first.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0 ||
               h.first.compare(QLatin1String("Cookie"), Qt::CaseInsensitive) == 0;
      });
    }
    url = next;
  }
  co_return HttpExchange::failed(QStringLiteral("too many redirects"));
}

}  // namespace tarnwick::app
