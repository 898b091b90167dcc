#include "app/base/purchase_flow_launch.h"

#include <QDesktopServices>
#include <QRegularExpression>
#include <exception>

#include "app/base/diag_log.h"

namespace tarnwick::app {
namespace {

ExternalOpener& installedOpener() {
  static ExternalOpener opener;
  return opener;
}

QStringList& allowedAppSchemes() {
  static QStringList schemes;
  return schemes;
}

// Schemes that reach the local machine's files, run script in a browser or
// drive the desktop instead of going to a site or a payment app; refused
// even when a brand lists them.
bool refusedScheme(const QString& scheme) {
  if (scheme.startsWith(QLatin1String("ms-"))) return true;
  static const QStringList refused{
      QStringLiteral("file"),       QStringLiteral("data"),        QStringLiteral("javascript"),
      QStringLiteral("vbscript"),   QStringLiteral("about"),       QStringLiteral("blob"),
      QStringLiteral("filesystem"), QStringLiteral("view-source"), QStringLiteral("jar"),
      QStringLiteral("smb"),        QStringLiteral("nfs"),         QStringLiteral("res"),
      QStringLiteral("resource"),   QStringLiteral("chrome"),      QStringLiteral("mk"),
      QStringLiteral("its"),        QStringLiteral("shell"),       QStringLiteral("search"),
      QStringLiteral("search-ms"),  QStringLiteral("settings"),    QStringLiteral("vnd.ms-office"),
  };
  return refused.contains(scheme);
}

}  // namespace

QUrl externalLinkOf(const QString& text) {
  // RFC 3986 scheme; one letter would be a Windows drive ("C:\...").
  static const QRegularExpression schemePattern(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
  const QString trimmed = text.trimmed();
  if (!schemePattern.match(trimmed).hasMatch()) return {};
  const QUrl url(trimmed);
  if (!url.isValid()) return {};
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
    return url.host().isEmpty() ? QUrl() : url;
  }
  if (refusedScheme(scheme) || !allowedAppSchemes().contains(scheme)) return {};
  return url;
}

QCoro::Task<bool> launchExternal(QString url) {
  const QUrl link = externalLinkOf(url);
  if (!link.isValid()) {
    // The scheme only: the rest of a payment link may carry the order's token.
    const QString scheme = QUrl(url.trimmed()).scheme();
    DiagLog::add(QStringLiteral("打开链接: 拒绝(不是网页或支付应用的链接) scheme=") +
                 (scheme.isEmpty() ? QStringLiteral("(无)") : scheme.left(32)));
    co_return false;
  }
  bool opened = false;
  try {
    const ExternalOpener& opener = installedOpener();
    opened = opener ? opener(link) : QDesktopServices::openUrl(link);
  } catch (const std::exception&) {
    // An opener that fails to hand the link over (no handler) counts as not
    // taken, and is logged as such below.
    opened = false;
  }
  if (!opened) {
    DiagLog::add(QStringLiteral("打开链接: 系统没接手 scheme=") + link.scheme());
  }
  co_return opened;
}

void setPaymentAppSchemes(QStringList schemes) {
  for (QString& scheme : schemes) scheme = scheme.toLower();
  allowedAppSchemes() = std::move(schemes);
}

QStringList paymentAppSchemes() { return allowedAppSchemes(); }

void setExternalOpener(ExternalOpener opener) { installedOpener() = std::move(opener); }

ScopedExternalOpener::ScopedExternalOpener(ExternalOpener opener)
    : previous_(std::move(installedOpener())) {
  installedOpener() = std::move(opener);
}

ScopedExternalOpener::~ScopedExternalOpener() { installedOpener() = std::move(previous_); }

}  // namespace tarnwick::app
