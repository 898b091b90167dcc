#include "app/net/windows_tls_trust.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslSocket>
#include <stdexcept>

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
    if (WindowsTlsTrust* trust = WindowsTlsTrust::installed()) {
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
  QFile file(QString::fromLatin1(kAssetPath));
  if (!file.open(QIODevice::ReadOnly)) {
    throw std::runtime_error("built-in root certificates not found");
  }
  // Lives as long as the process: clients made at any time consult it.
  installedTrust() = new WindowsTlsTrust(QString::fromLatin1(file.readAll()));
  installedTrust()->prepareInBackground();
  return *installedTrust();
}

WindowsTlsTrust* WindowsTlsTrust::installed() { return installedTrust(); }

WindowsTlsTrust::WindowsTlsTrust(QString pemText) : pemText_(std::move(pemText)) {}

QList<QByteArray> WindowsTlsTrust::pemBlocks() const {
  static const QRegularExpression block(
      QStringLiteral("-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----"),
      QRegularExpression::DotMatchesEverythingOption);
  QList<QByteArray> blocks;
  for (auto it = block.globalMatch(pemText_); it.hasNext();) {
    blocks.append(it.next().captured(0).toUtf8());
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
  pending_ = std::async(std::launch::async, [this] { return buildContext(); });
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

std::unique_ptr<QNetworkAccessManager> createHttpClient() {
  return std::make_unique<TrustedNetworkAccessManager>();
}

}  // namespace tarnwick::app
