#pragma once

#include <QHash>
#include <QPointer>
#include <QString>

#include "app/net/http_transport.h"

class QNetworkAccessManager;

namespace tarnwick::app {

// The transport of the running program: QNetworkAccessManager clients from
// createHttpClient() (built-in roots, no cookies, no proxy), one shared
// client, the clients kept apart by name, and short-lived ones for requests
// that ask for their own. Time limits run on scheduler(); see HttpTransport
// for the redirect rules.
class QtHttpTransport final : public HttpTransport {
 public:
  QtHttpTransport();
  ~QtHttpTransport() override;

  QCoro::Task<HttpExchange> send(HttpRequest request) override;
  void dropSharedClient() override;

 private:
  QNetworkAccessManager* sharedClient();
  QNetworkAccessManager* keptClient(const QString& name);

  QPointer<QNetworkAccessManager> shared_;
  QHash<QString, QPointer<QNetworkAccessManager>> kept_;
};

}  // namespace tarnwick::app
