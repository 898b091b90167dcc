#pragma once

// The application's own set of public root certificates.
//
// Every HTTPS connection the module opens (panel, subscription and update
// sites, time sources) trusts exactly the roots shipped in
// ":/assets/root_certificates.pem" instead of whatever root store the
// machine has. Installing it is the first start-up step; from then on every
// client made by createHttpClient() carries the built-in trust on every
// request that can use it (any but plain http). Parsing the roots loads the
// TLS libraries and takes tens of milliseconds of a core, which a start-up's
// first frame does not need, so the installed trust builds its context on a
// worker thread once the first frame is painted, or at the first request
// that needs it, which waits for the build. A trust made otherwise builds it
// on its first request.
//
// (The name stays from the platform whose root store it replaces first.)

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <future>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QObject;

namespace tarnwick::app {

class WindowsTlsTrust {
 public:
  static constexpr char kAssetPath[] = ":/assets/root_certificates.pem";

  // Loads the built-in roots' text and makes this the process-wide trust,
  // its context building in the background after the first frame. Throws
  // std::runtime_error when the text cannot be read; the platform's default
  // trust then stays.
  static WindowsTlsTrust& install();
  // The installed trust, or nullptr.
  static WindowsTlsTrust* installed();

  explicit WindowsTlsTrust(QString pemText);
  ~WindowsTlsTrust();

  QString pemText() const;
  // The certificate blocks of the text, in order.
  QList<QByteArray> pemBlocks() const;
  // A configuration that trusts the blocks and nothing else; a block the TLS
  // layer rejects is skipped. Nothing when TLS itself is unavailable.
  std::optional<QSslConfiguration> buildContext() const;
  // Starts building the context on a worker thread; once (later calls and
  // a context already built do nothing).
  void prepareInBackground();
  // Starts that build on the event loop's turn after the first paint event
  // of the application (at once without an application object).
  void prepareAfterFirstFrame();
  // Whether the context is built or being built.
  bool started() const { return pending_.valid() || context_ || buildFailed_; }
  // The built context, made on first use or taken from the background
  // build; nothing when building failed (it is not tried again and the
  // platform's default trust is used). Called from one thread.
  std::optional<QSslConfiguration> context();

  // Test-only: roots trusted besides the built-in ones, so tests can stand up
  // HTTPS peers with certificates of their own making. Empty by default.
  static void setExtraRootsForTesting(const QList<QSslCertificate>& roots);

 private:
  struct FromAsset {};
  // The installed trust: the asset's text is read when the context is built,
  // not held from start-up.
  explicit WindowsTlsTrust(FromAsset);
  QByteArray pemBytes() const;

  QByteArray pem_;  // UTF-8; empty when read from the asset
  bool fromAsset_ = false;
  std::future<std::optional<QSslConfiguration>> pending_;
  std::optional<QSslConfiguration> context_;
  bool buildFailed_ = false;
  std::unique_ptr<QObject> firstFrameWatch_;  // until the build starts
};

// The process-wide HTTP client factory: a client without cookie jar, proxy or
// automatic redirects whose every request carries the installed trust (the
// platform's default when none is installed or its build failed).
std::unique_ptr<QNetworkAccessManager> createHttpClient();

}  // namespace tarnwick::app
