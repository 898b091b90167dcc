#pragma once

// The real DownloadTransport: every request gets a QNetworkAccessManager of
// its own that goes away with the answer, so no connection, cookie or TLS
// session outlives one exchange. Redirects are left to the downloader, the
// body is read as it arrives and never decompressed ("Accept-Encoding:
// identity"), HTTP/2 and keep-alive are off, and TLS errors are never
// ignored.

#include <QSslConfiguration>
#include <chrono>
#include <optional>

#include "app/update/download_transport.h"

namespace tarnwick::app {

class IoDownloadTransport final : public DownloadTransport {
 public:
  static constexpr std::chrono::milliseconds kTimeout{20'000};

  // Trusts the application's own roots (windows_tls_trust.h), or the
  // platform's when none are installed.
  IoDownloadTransport();
  // Trusts the authorities of `tls` instead; tests pass the one that signed
  // their stand-in site.
  explicit IoDownloadTransport(QSslConfiguration tls);

  // The answer head must come within kTimeout; the body has no limit here
  // (the downloader watches it for silence).
  QCoro::Task<std::shared_ptr<DownloadResponse>> get(QUrl url, QMap<QString, QString> headers,
                                                     std::optional<QString> ifRange,
                                                     std::optional<qint64> rangeStart) override;

 private:
  QSslConfiguration tlsFor() const;

  std::optional<QSslConfiguration> tls_;
};

}  // namespace tarnwick::app
