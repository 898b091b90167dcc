#pragma once

// The stand-in for an update download site: HTTPS on loopback, serving
// packages at "/d/<slug>/v/<version>/<platform>" with the strong ETag the
// downloader relies on ("<first 32 hex digits of the SHA-256>-<size in
// hex>"), byte ranges with If-Range, 416 past the end, redirects, and the
// faults a real site shows: bodies cut off, sent slowly, stalled, damaged,
// or no package at all.
//
//   const TestPki pki = TestPki::make();
//   UpdateSite site;
//   ASSERT_TRUE(site.listen(pki.serverCertificate(), pki.serverKey()));
//   const QString path = site.addPackage("tw", "1.5.0", "windows", bytes);
//   site.setFault(path, UpdateSite::Fault::Truncated, 1000);
//   ... download site.url() + path ...
//   EXPECT_EQ(site.requests(path).size(), 2);
//
// One request per connection ("Connection: close"). Unknown paths get a
// 404 HTML page. Delays are real time; everything runs on the thread that
// made the site.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <chrono>
#include <utility>

class QSslServer;
class QTcpSocket;

namespace tarnwick::peers {

struct UpdateSiteRequest {
  QByteArray method;
  QString path;
  QList<std::pair<QByteArray, QByteArray>> headers;

  // The first value of a header (any case), empty when absent.
  QByteArray header(const QByteArray& name) const;
};

class UpdateSite : public QObject {
  Q_OBJECT

 public:
  enum class Fault {
    None,
    Missing,    // 404 HTML page, as if the package were not there
    Damaged,    // one byte changed, the ETag of the good package
    Truncated,  // the connection closes once the body reaches `at` bytes of the file
    Stalled,    // the body stops at `at` bytes of the file and the connection stays open
    Slow,       // the body goes out in 16 KiB pieces, `delay` apart
  };

  explicit UpdateSite(QObject* parent = nullptr);
  ~UpdateSite() override;

  bool listen(const QSslCertificate& certificate, const QSslKey& key, quint16 port = 0,
              const QHostAddress& address = QHostAddress::LocalHost);
  quint16 port() const;
  // "https://127.0.0.1:<port>"
  QString url() const;

  static QString packagePath(const QString& slug, const QString& version, const QString& platform);
  // Serves `bytes` at the package path and returns that path.
  QString addPackage(const QString& slug, const QString& version, const QString& platform,
                     const QByteArray& bytes);
  static QByteArray etagOf(const QByteArray& bytes);

  // Applies to the next `times` requests for `path` (-1: every one), after
  // which the package is served as it is.
  void setFault(const QString& path, Fault fault, qint64 at = 0, int times = -1,
                std::chrono::milliseconds delay = std::chrono::milliseconds(20));
  // Answers `path` with a redirect to `location` (taken as given).
  void redirect(const QString& path, const QByteArray& location, int status = 302);

  QList<UpdateSiteRequest> requests() const { return log_; }
  QList<UpdateSiteRequest> requests(const QString& path) const;
  void clearRequests() { log_.clear(); }
  // Body bytes written to sockets so far, over all answers.
  qint64 bodyBytesSent() const { return sent_; }

 signals:
  void requestReceived(const tarnwick::peers::UpdateSiteRequest& request);

 private:
  struct Package {
    QByteArray bytes;
    QByteArray etag;
    Fault fault = Fault::None;
    qint64 at = 0;
    int times = -1;
    std::chrono::milliseconds delay{20};
  };
  class Exchange;

  void adopt(QTcpSocket* socket);
  void answer(QTcpSocket* socket, Exchange* exchange, const UpdateSiteRequest& request);

  QSslServer* server_ = nullptr;
  QMap<QString, Package> packages_;
  QMap<QString, std::pair<QByteArray, int>> redirects_;
  QList<UpdateSiteRequest> log_;
  qint64 sent_ = 0;
};

}  // namespace tarnwick::peers
