#include "app/net/windows_tls_trust.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QSslSocket>
#include <stdexcept>

#include "app/base/first_frame.h"

namespace tarnwick::app {

namespace {

WindowsTlsTrust*& installedTrust() {
  static WindowsTlsTrust* trust = nullptr;
  return trust;
}

QList<QSslCertificate>& extraRoots() {
  static QList<QSslCertificate> roots;
  return roots;
}

std::function<void()>& buildGate() {
  static std::function<void()> gate;
  return gate;
}

// Keeps nothing: the panel's login is the token the app sends itself, and a
// cookie set by one base must not ride along to another.
class NoCookieJar final : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::QNetworkCookieJar;
  QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
  bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// Puts the trust on every request, whoever makes it, so no path through the
// client can fall back to the machine's root store.
class TrustedNetworkAccessManager final : public QNetworkAccessManager {
 public:
  TrustedNetworkAccessManager() {
    setCookieJar(new NoCookieJar(this));
    setProxy(QNetworkProxy::NoProxy);
    setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  }

 protected:
  QNetworkReply* createRequest(Operation op, const QNetworkRequest& original,
                               QIODevice* outgoingData) override {
    QNetworkRequest request(original);
    // Plain http has no use for the trust: it neither waits for the build
    // nor starts it.
    WindowsTlsTrust* trust = request.url().scheme() == QLatin1String("http")
                                 ? nullptr
                                 : WindowsTlsTrust::installed();
    if (trust != nullptr) {
      if (auto context = trust->context()) {
        if (!extraRoots().isEmpty()) context->addCaCertificates(extraRoots());
        request.setSslConfiguration(*context);
      }
    }
    return QNetworkAccessManager::createRequest(op, request, outgoingData);
  }
};

}  // namespace

WindowsTlsTrust& WindowsTlsTrust::install() {
  if (WindowsTlsTrust* trust = installedTrust()) return *trust;
  if (!QFile(QString::fromLatin1(kAssetPath)).open(QIODevice::ReadOnly)) {
    throw std::runtime_error("built-in root certificates not found");
  }
  // Lives as long as the process: clients made at any time consult it.
  installedTrust() = new WindowsTlsTrust(FromAsset{});
  installedTrust()->prepareAfterFirstFrame();
  return *installedTrust();
}

WindowsTlsTrust* WindowsTlsTrust::installed() { return installedTrust(); }

WindowsTlsTrust::WindowsTlsTrust(QString pemText) : pem_(pemText.toUtf8()) {}

WindowsTlsTrust::WindowsTlsTrust(FromAsset) : fromAsset_(true) {}

WindowsTlsTrust::~WindowsTlsTrust() = default;

QByteArray WindowsTlsTrust::pemBytes() const {
  if (!fromAsset_) return pem_;
  QFile file(QString::fromLatin1(kAssetPath));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString WindowsTlsTrust::pemText() const { return QString::fromUtf8(pemBytes()); }

QList<QByteArray> WindowsTlsTrust::pemBlocks() const {
  static constexpr QByteArrayView kBegin("-----BEGIN CERTIFICATE-----");
  static constexpr QByteArrayView kEnd("-----END CERTIFICATE-----");
  const QByteArray text = pemBytes();
  QList<QByteArray> blocks;
  for (qsizetype from = 0;;) {
    const qsizetype begin = text.indexOf(kBegin, from);
    if (begin < 0) break;
    const qsizetype end = text.indexOf(kEnd, begin + kBegin.size());
    if (end < 0) break;
    from = end + kEnd.size();
    blocks.append(text.mid(begin, from - begin));
  }
  return blocks;
}

std::optional<QSslConfiguration> WindowsTlsTrust::buildContext() const {
  if (!QSslSocket::supportsSsl()) return std::nullopt;
  QList<QSslCertificate> roots;
  for (const auto& pem : pemBlocks()) {
    const auto parsed = QSslCertificate::fromData(pem, QSsl::Pem);
    if (parsed.size() == 1 && !parsed.first().isNull()) roots.append(parsed.first());
  }
  QSslConfiguration context = QSslConfiguration::defaultConfiguration();
  // Setting the list also ends loading roots from the machine on demand.
  context.setCaCertificates(roots);
  return context;
}

void WindowsTlsTrust::prepareInBackground() {
  if (pending_.valid() || context_ || buildFailed_) return;
  // The text never changes and the trust outlives the build (it is never
  // destroyed once installed; otherwise its destructor waits for it).
  // The worker settles a copy of the completion from the event loop, which
  // holds its state even when this trust is gone by then.
  pending_ = std::async(std::launch::async, [this, gate = buildGate(), built = built_] {
    if (gate) gate();
    std::optional<QSslConfiguration> context = buildContext();
    if (QCoreApplication* application = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(
          application, [built]() mutable { built.complete(); }, Qt::QueuedConnection);
    }
    return context;
  });
  // The installed trust is never destroyed, so nothing else would wait for
  // its build: a program ending mid-build must not tear the TLS library
  // down under the worker.
  if (this == installedTrust() && QCoreApplication::instance() != nullptr) {
    qAddPostRoutine([] {
      if (WindowsTlsTrust* trust = installedTrust(); trust && trust->pending_.valid()) {
        trust->pending_.wait();
      }
    });
  }
}

void WindowsTlsTrust::prepareAfterFirstFrame() {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) {
    prepareInBackground();
    return;
  }
  // A request that needs the context before then starts the build itself
  // (whenReady). The watch goes with the trust, and what waits with it.
  if (firstFrameWatch_) return;
  firstFrameWatch_ = std::make_unique<QObject>();
  afterFirstFrame(firstFrameWatch_.get(), [this] { prepareInBackground(); });
}

bool WindowsTlsTrust::ready() const {
  // The worker settles `built_` as its last step, a moment before its
  // result is handed over: taking it then waits only for the hand-over.
  return context_ || buildFailed_ || built_.isDone() ||
         (pending_.valid() &&
          pending_.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
}

QCoro::Task<> WindowsTlsTrust::whenReady() {
  if (ready()) co_return;
  if (QCoreApplication::instance() == nullptr) {
    context();
    co_return;
  }
  prepareInBackground();
  const Completion<> built = built_;
  co_await built;
}

std::optional<QSslConfiguration> WindowsTlsTrust::context() {
  if (!context_ && !buildFailed_) {
    context_ = pending_.valid() ? pending_.get() : buildContext();
    buildFailed_ = !context_;
  }
  return context_;
}

void WindowsTlsTrust::setExtraRootsForTesting(const QList<QSslCertificate>& roots) {
  extraRoots() = roots;
}

void WindowsTlsTrust::setBuildGateForTesting(std::function<void()> gate) {
  buildGate() = std::move(gate);
}

QCoro::Task<> awaitTrustFor(const QUrl& url) {
  WindowsTlsTrust* trust = WindowsTlsTrust::installed();
  if (trust == nullptr || url.scheme() == QLatin1String("http") || trust->ready()) co_return;
  co_await trust->whenReady();
}

std::unique_ptr<QNetworkAccessManager> createHttpClient() {
  return std::make_unique<TrustedNetworkAccessManager>();
}

}  // namespace tarnwick::app
