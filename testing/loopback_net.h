#pragma once

// A page fetched through a SOCKS5 or HTTP proxy, for tests that run fast mode with
// the stand-in core. Header-only; the test links Qt Network itself.

#include <QByteArray>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>

namespace tarnwick::testing {

// GETs "/page" of a loopback web server through a proxy of `type` on
// 127.0.0.1 with Qt's own proxy client; empty on any failure.
inline QByteArray FetchThroughProxy(QNetworkProxy::ProxyType type, int proxyPort,
                                    quint16 httpPort) {
  QNetworkAccessManager nam;
  nam.setProxy(QNetworkProxy(type, "127.0.0.1", static_cast<quint16>(proxyPort)));
  QNetworkReply* reply =
      nam.get(QNetworkRequest(QUrl(QString("http://127.0.0.1:%1/page").arg(httpPort))));
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  loop.exec();
  const QByteArray body =
      reply->isFinished() && reply->error() == QNetworkReply::NoError ? reply->readAll() : "";
  reply->deleteLater();
  return body;
}

// The same through a SOCKS5 proxy.
inline QByteArray FetchThroughSocks(int proxyPort, quint16 httpPort) {
  return FetchThroughProxy(QNetworkProxy::Socks5Proxy, proxyPort, httpPort);
}

}  // namespace tarnwick::testing
