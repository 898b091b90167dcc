#pragma once

// The application's own set of public root certificates.
//
// Every HTTPS connection the module opens (panel, subscription and update
// sites, time sources) trusts exactly the roots shipped in
// ":/assets/root_certificates.pem" instead of whatever root store the
// machine has. Installing it is the first start-up step; from then on every
// client made by createHttpClient() carries the built-in trust on every
// request that can use it (any but plain http). Parsing the roots loads the
// TLS libraries and takes tens of milliseconds of a core and some megabytes,
// which a start-up's first frame does not need, so the installed trust
// builds its context on a worker thread once the first frame is painted, or
// as soon as a request needs it, whichever comes first. The UI thread never
// parses the roots nor waits for the parse: a request that needs them awaits
// the build first (awaitTrustFor), which resumes it from the event loop once
// the worker is done. A trust made otherwise builds it on its first request.
//
// (The name stays from the platform whose root store it replaces first.)

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

#include "app/async/completion.h"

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
  // Whether context() answers without waiting: the context is built, its
  // build failed, or the background build is done.
  bool ready() const;
  // Resumes once ready(), starting the background build when none runs:
  // at once when it is ready, otherwise from the event loop after the
  // worker is done. Never blocks the thread that awaits (without an
  // application object there is no event loop, and it builds in place).
  QCoro::Task<> whenReady();
  // The built context, made on first use or taken from the background
  // build; nothing when building failed (it is not tried again and the
  // platform's default trust is used). Called from one thread.
  std::optional<QSslConfiguration> context();

  // Test-only: roots trusted besides the built-in ones, so tests can stand up
  // HTTPS peers with certificates of their own making. Empty by default.
  static void setExtraRootsForTesting(const QList<QSslCertificate>& roots);
  // Test-only: runs on the worker before every background build, so a test
  // can hold a build while it looks at the UI thread. None by default.
  static void setBuildGateForTesting(std::function<void()> gate);

 private:
  struct FromAsset {};
  // The installed trust: the asset's text is read when the context is built,
  // not held from start-up.
  explicit WindowsTlsTrust(FromAsset);
  QByteArray pemBytes() const;

  QByteArray pem_;  // UTF-8; empty when read from the asset
  bool fromAsset_ = false;
  std::future<std::optional<QSslConfiguration>> pending_;
  // Completed on the UI thread once the background build is done.
  Completion<> built_;
  std::optional<QSslConfiguration> context_;
  bool buildFailed_ = false;
  std::unique_ptr<QObject> firstFrameWatch_;  // until the build starts
};

// Resumes once the installed trust's context can be read without waiting,
// when a request to `url` would read it (any scheme but plain http); at once
// otherwise. Requests await it before they are made.
QCoro::Task<> awaitTrustFor(const QUrl& url);

// The process-wide HTTP client factory: a client without cookie jar, proxy or
// automatic redirects whose every request carries the installed trust (the
// platform's default when none is installed or its build failed).
std::unique_ptr<QNetworkAccessManager> createHttpClient();

}  // namespace tarnwick::app
