#pragma once

// Hands a link to the system's default handler: web pages to the browser,
// payment-app links (alipays:, weixin: ...) to the app registered for them.
//
// It is the one place where the application opens a link outside itself.
// Web pages (http and https with a host) always go; a link of any other
// scheme goes only when the brand names that scheme as a payment app's
// (setPaymentAppSchemes; none by default), and never when it reaches local
// files, runs script or drives the desktop (file:, data:, javascript:,
// vbscript:, ms-..., shell: ...), whatever the brand says. Links without a
// scheme and text that does not parse as a link are refused. The purchase
// flow, the website opener and the screens all come here.
//
// Tests install an ExternalOpener so no browser is started.

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <functional>

namespace tarnwick::app {

// True when the system took the link.
using ExternalOpener = std::function<bool(const QUrl& url)>;

// Opens `url` with the system's default handler; false when it is refused
// here or the system does not take it. Never throws.
QCoro::Task<bool> launchExternal(QString url);

// The link launchExternal would hand over, or an invalid QUrl when it
// refuses the text.
QUrl externalLinkOf(const QString& text);

// The payment-app schemes the brand allows (lower case, without ":");
// set once at start-up.
void setPaymentAppSchemes(QStringList schemes);
QStringList paymentAppSchemes();

// Replaces the system's opener (an empty function: the system's again).
void setExternalOpener(ExternalOpener opener);

// Installs an opener for its own lifetime.
class ScopedExternalOpener {
 public:
  explicit ScopedExternalOpener(ExternalOpener opener);
  ~ScopedExternalOpener();
  ScopedExternalOpener(const ScopedExternalOpener&) = delete;
  ScopedExternalOpener& operator=(const ScopedExternalOpener&) = delete;

 private:
  ExternalOpener previous_;
};

}  // namespace tarnwick::app
