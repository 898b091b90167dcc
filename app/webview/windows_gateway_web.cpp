#include "app/webview/windows_gateway_web.h"

#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWidget>
#include <chrono>

#include "app/async/current_scheduler.h"
#include "app/base/diag_log.h"
#include "app/panel/airport_gateway.h"
#include "app/webview/engine_scripts.h"
#include "app/webview/web_rules.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kLoadLimit = 12s;
constexpr auto kReadyDelay = 1s;

// Receives the Gate object's messages over the web channel.
class GateHandler final : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  Q_INVOKABLE void postMessage(const QString& message) {
    AirportGateway::instance().onMessage(message);
  }
};

class GatePage final : public QWebEnginePage {
 public:
  GatePage(QWebEngineProfile* profile, WindowsGatewayWeb* view)
      : QWebEnginePage(profile, view), view_(view) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
    if (hiddenPageNavigation(url).kind == NavigationVerdict::Kind::Allow)
      return !isMainFrame || view_->allowMainFrame(url);
    DiagLog::add(QStringLiteral("网关: 隐藏网页不放行的地址 ") + url.scheme() + QLatin1Char(':'));
    emit view_->navigationRefused(url);
    return false;
  }

 private:
  WindowsGatewayWeb* view_;
};

// Runs in the gate world at every page's creation, after the web channel's
// client: the sender behind Gate.postMessage, which holds messages until the
// channel is up.
const QString kGateSetup = QStringLiteral(
    "(function () {\n"
    "  if (window.__tarnwickGateSend) return;\n"
    "  var queue = [];\n"
    "  var target = null;\n"
    "  window.__tarnwickGateSend = function (message) {\n"
    "    if (target) target.postMessage(message); else queue.push(message);\n"
    "  };\n"
    "  new QWebChannel(qt.webChannelTransport, function (channel) {\n"
    "    target = channel.objects.Gate;\n"
    "    while (queue.length) target.postMessage(queue.shift());\n"
    "  });\n"
    "})();");

}  // namespace

WindowsGatewayWeb::WindowsGatewayWeb(QStringList bases, QObject* parent)
    : QObject(parent),
      bases_(std::move(bases)),
      walk_([this] { return urls(); },
            [this](const QString& base, const QUrl& root) { load(base, root); },
            [] { AirportGateway::instance().markWebExhausted(); }) {}

WindowsGatewayWeb::~WindowsGatewayWeb() {
  disposed_ = true;
  walk_.stop();
  loadTimer_.cancel();
  readyTimer_.cancel();
  resumeTimer_.cancel();
  AirportGateway::instance().releaseWeb(&port_);
  delete page_;
  page_ = nullptr;
}

void WindowsGatewayWeb::start() {
  if (page_ || disposed_) return;
  const auto bootstrap = channelScript(QStringLiteral("tarnwick-gate"), kGateWorld, kGateSetup);
  if (!bootstrap) {
    fail(QStringLiteral("无界面网页框起不来:") + QStringLiteral("no web channel library"));
    return;
  }
  page_ = new GatePage(QWebEngineProfile::defaultProfile(), this);
  page_->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
  handler_ = new GateHandler(this);
  channel_ = new QWebChannel(this);
  channel_->registerObject(QStringLiteral("Gate"), handler_);
  page_->setWebChannel(channel_, kGateWorld);
  page_->scripts().insert(*bootstrap);

  connect(page_, &QWebEnginePage::loadingChanged, this,
          [this](const QWebEngineLoadingInfo& info) { onLoading(info); });
  walk_.next();
}

void WindowsGatewayWeb::fail(const QString& reason) {
  DiagLog::add(QStringLiteral("网关: ⚠️ ") + reason +
               QStringLiteral("(网页兜底不可用,退回普通请求)"));
  AirportGateway::instance().markWebExhausted();
}

QStringList WindowsGatewayWeb::urls() const {
  const QStringList ordered = AirportGateway::instance().orderedBases();
  return ordered.isEmpty() ? bases_ : ordered;
}

void WindowsGatewayWeb::load(const QString& base, const QUrl& root) {
  if (!page_) return;
  AirportGateway::instance().bind(&port_, base);
  boundRoot_ = root;
  page_->load(root);
  loadTimer_.cancel();
  loadTimer_ = scheduler().singleShot(kLoadLimit, [this] {
    if (!ready_) tryNext();
  });
}

void WindowsGatewayWeb::tryNext() {
  if (!ready_) walk_.next();
}

void WindowsGatewayWeb::onLoading(const QWebEngineLoadingInfo& info) {
  // While the walk is about to go on, what is left of the refused
  // navigation is no news.
  if (ready_ || disposed_ || resumeTimer_.isActive()) return;
  switch (loadEnd(info)) {
    case LoadEnd::Page:
      onFinished(info.url());
      break;
    case LoadEnd::Failed:
      tryNext();
      break;
    case LoadEnd::Pending:
      break;  // a load replaced by the next one ends stopped: nothing to do
  }
}

void WindowsGatewayWeb::onFinished(const QUrl& url) {
  // A page that ended up on another origin (a redirect away from the panel)
  // cannot carry the panel's requests: it counts as a block page.
  if (!sameWebOrigin(url, boundRoot_)) {
    DiagLog::add(QStringLiteral("网关: 隐藏网页落到了别的站点,换下一个地址"));
    tryNext();
    return;
  }
  const QPointer<WindowsGatewayWeb> self(this);
  page_->runJavaScript(blockProbeScript(), kGateWorld, [self, url](const QVariant& result) {
    if (!self || self->ready_ || self->disposed_) return;
    if (!sameWebOrigin(url, self->boundRoot_)) return;  // a newer load took over
    // A probe that failed counts as not blocked.
    if (looksLikeBlockPage(result.toString())) {
      self->tryNext();
      return;
    }
    self->ready_ = true;
    self->walk_.stop();
    self->loadTimer_.cancel();
    self->readyTimer_ = scheduler().singleShot(kReadyDelay, [view = self.data()] {
      if (!view->disposed_) AirportGateway::instance().markReady();
    });
  });
}

bool WindowsGatewayWeb::allowMainFrame(const QUrl& url) {
  if (!ready_ || disposed_ || sameWebOrigin(url, boundRoot_)) return true;
  // The gateway's requests would follow the page to a site that is not the
  // panel and die there: hold the page back and look for another base.
  DiagLog::add(QStringLiteral("网关: 隐藏网页要离开面板站点,换下一个地址"));
  ready_ = false;
  readyTimer_.cancel();
  // Not from inside the engine's navigation check.
  resumeTimer_ = scheduler().singleShot(0ms, [this] {
    if (!disposed_) walk_.resume();
  });
  return false;
}

void WindowsWebPort::runJavaScript(const QString& script) { view_.evalNoWait(script); }

void WindowsGatewayWeb::evalNoWait(const QString& script) {
  if (!page_) return;
  // The request carries the login: it runs only on the bound panel origin.
  if (!sameWebOrigin(page_->url(), boundRoot_)) return;
  page_->runJavaScript(gatePrelude() + QLatin1Char('\n') + script, kGateWorld);
}

QObject* mountGatewayWeb(const QStringList& bases, QWidget* host) {
  auto* view = new WindowsGatewayWeb(bases, host);
  view->start();
  return view;
}

}  // namespace tarnwick::app

#include "windows_gateway_web.moc"
