/*
 * Decides from an address and a few flags what a web view does with a navigation, and supplies the
 * block page check and the page scripts. The navigation rules lower-case the scheme, try the cases
 * they know and end in Refuse, so a scheme that no branch names is turned away. Nothing is kept
 * between calls.
 */
#include "app/webview/web_rules.h"

#include "app/net/net_client.h"

namespace tarnwick::app {
namespace {

constexpr int kBlockTextLimit = 2000;

bool isWebScheme(const QString& scheme) {
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

int effectivePort(const QUrl& url) {
  return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

NavigationVerdict verdict(NavigationVerdict::Kind kind, QUrl external = {}) {
  return NavigationVerdict{kind, std::move(external)};
}

}  // namespace

QUrl gatewayRootPage(const QString& base) {
  const QUrl url(base.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || !isWebScheme(url.scheme().toLower()) || url.host().isEmpty()) return {};
  QUrl root;
  root.setScheme(url.scheme().toLower());
  root.setHost(url.host());
  // port() is -1 when the address names none, and setting -1 leaves the port out of the result.
  root.setPort(url.port());
  root.setPath(QStringLiteral("/"));
  return root;
}

bool sameWebOrigin(const QUrl& a, const QUrl& b) {
  if (!a.isValid() || !b.isValid()) return false;
  const QString scheme = a.scheme().toLower();
  if (!isWebScheme(scheme) || scheme != b.scheme().toLower()) return false;
  if (a.host().isEmpty() || a.host().compare(b.host(), Qt::CaseInsensitive) != 0) return false;
  return effectivePort(a) == effectivePort(b);
}

bool looksLikeBlockPage(const QString& pageText) {
  return looksBlocked(pageText.left(kBlockTextLimit));
}

// The title follows the body, so a body of 2000 characters or more pushes it out. The slice
// matches kBlockTextLimit.
QString blockProbeScript() {
  return QStringLiteral(
      "(function () {\n"
      "  var body = document.body ? (document.body.innerText || '') : '';\n"
      "  return (body + ' ' + (document.title || '')).slice(0, 2000);\n"
      "})();");
}

// The sender is looked up at each message, not when this script runs, so it may be installed
// later.
QString gatePrelude() {
  return QStringLiteral(
      "if (!(window.Gate && typeof window.Gate.postMessage === 'function')) {\n"
      "  window.Gate = {\n"
      "    postMessage: function (message) {\n"
      "      try { window.__tarnwickGateSend(String(message)); } catch (e) {}\n"
      "    }\n"
      "  };\n"
      "}");
}

bool isInEngineScheme(const QString& scheme) {
  const QString s = scheme.toLower();
  return s == QLatin1String("about") || s == QLatin1String("data") || s == QLatin1String("blob");
}

NavigationVerdict hiddenPageNavigation(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (isWebScheme(scheme) && url.isValid()) return verdict(NavigationVerdict::Kind::Allow);
  // Narrower than the chat's rule: about:srcdoc, for example, is refused here.
  if (scheme == QLatin1String("about") && url.path() == QLatin1String("blank"))
    return verdict(NavigationVerdict::Kind::Allow);
  return verdict(NavigationVerdict::Kind::Refuse);
}

NavigationVerdict chatNavigation(const QUrl& url, bool mainFrame, bool loading) {
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("qvext")) {
    // The rest after "qvext:" is the address the page asked to open.
    const QString rest = url.toString(QUrl::FullyEncoded).mid(6);
    const QUrl target(rest, QUrl::StrictMode);
    if (!rest.isEmpty() && target.isValid() && isWebScheme(target.scheme().toLower()) &&
        !target.host().isEmpty()) {
      return verdict(NavigationVerdict::Kind::OpenExternal, target);
    }
    return verdict(NavigationVerdict::Kind::Refuse);
  }
  if (isWebScheme(scheme)) {
    // The same main-frame address is allowed while loading is true and goes outside once it is
    // false.
    if (!mainFrame || loading) return verdict(NavigationVerdict::Kind::Allow);
    return verdict(NavigationVerdict::Kind::OpenExternal, url);
  }
  if (isInEngineScheme(scheme)) return verdict(NavigationVerdict::Kind::Allow);
  return verdict(NavigationVerdict::Kind::Refuse);
}

QUrl chatNewWindowTarget(const QUrl& url) {
  if (url.isValid() && isWebScheme(url.scheme().toLower()) && !url.host().isEmpty()) return url;
  return {};
}

}  // namespace tarnwick::app
