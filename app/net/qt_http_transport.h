#pragma once

#include <QPointer>
#include <QString>

#include "app/net/http_transport.h"

class QNetworkAccessManager;

namespace tarnwick::app {

// The transport of the running program: QNetworkAccessManager clients from
// createHttpClient() (built-in roots, no cookies, no proxy), one shared
// client and short-lived ones for requests that ask for their own. Time
// limits run on scheduler(); see HttpTransport for the redirect rules.
class QtHttpTransport final : public HttpTransport {
 public:
  QtHttpTransport();
  ~QtHttpTransport() override;

  QCoro::Task<HttpExchange> send(HttpRequest request) override;
  void dropSharedClient() override;

 private:
  QNetworkAccessManager* sharedClient();

  QPointer<QNetworkAccessManager> shared_;
};

}  // namespace tarnwick::app
