#pragma once

// The hidden page of the panel gateway's web fallback.
//
// While the gateway's WebFallbackSignal is up, the root of the UI mounts one
// of these; it has no visible part. It loads the root page of one panel base
// after another (the gateway's order, its selected base first) until one
// loads on the base's own origin without a block page, then reports the page
// ready, and from then on runs the gateway's request scripts in it. Every
// base failing counts as one pass: exhaustion is reported, and up to three
// more passes follow 5 s apart.
//
//   auto* page = new WindowsGatewayWeb(brand.apiBaseUrls, host);
//   page->start();
//   ...
//   delete page;  // unmounts: timers stop, the gateway lets go of the port
//
// The gateway's scripts, the Gate object they report through and the web
// channel carrying the reports live in a JavaScript world of their own, so
// the panel site's scripts can neither see the login the requests carry
// (through a wrapped fetch) nor post answers of their own. Scripts run only
// while the page shows the bound base's origin. A ready page that sets out
// for another origin (a panel home page that moves on by script) is held
// back, is no longer ready, and the walk goes on with the next base.
//
// UI thread only; timers come from scheduler().

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "app/async/scheduler.h"
#include "app/panel/gateway_web_port.h"
#include "app/webview/base_walk.h"

class QWebChannel;
class QWebEngineLoadingInfo;
class QWebEnginePage;
class QWidget;

namespace tarnwick::app {

class WindowsGatewayWeb;

// The hidden page's port: the gateway runs its request scripts through it.
class WindowsWebPort final : public GatewayWebPort {
 public:
  explicit WindowsWebPort(WindowsGatewayWeb& view) : view_(view) {}
  void runJavaScript(const QString& script) override;

 private:
  WindowsGatewayWeb& view_;
};

class WindowsGatewayWeb : public QObject {
  Q_OBJECT

 public:
  // The JavaScript world of the gateway's scripts.
  static constexpr int kGateWorld = 11;

  WindowsGatewayWeb(QStringList bases, QObject* parent = nullptr);
  // Unmounts: stops the timers, releases the port and closes the page.
  ~WindowsGatewayWeb() override;

  // Boots the page and starts loading the first base.
  void start();

  bool ready() const { return ready_; }
  // The engine page, once booted (tests look at it).
  QWebEnginePage* page() const { return page_; }
  // The page's navigation check: a main-frame navigation is about to start;
  // false refuses it.
  bool allowMainFrame(const QUrl& url);

 signals:
  // A navigation the page was not allowed to make.
  void navigationRefused(const QUrl& url);

 private:
  friend class WindowsWebPort;

  void fail(const QString& reason);
  QStringList urls() const;
  void load(const QString& base, const QUrl& root);
  void tryNext();
  void onLoading(const QWebEngineLoadingInfo& info);
  void onFinished(const QUrl& url);
  void evalNoWait(const QString& script);

  QStringList bases_;
  QWebEnginePage* page_ = nullptr;
  QWebChannel* channel_ = nullptr;
  QObject* handler_ = nullptr;
  QUrl boundRoot_;
  bool ready_ = false;
  bool disposed_ = false;
  BaseWalk walk_;
  TimerHandle loadTimer_;
  TimerHandle readyTimer_;
  TimerHandle resumeTimer_;
  WindowsWebPort port_{*this};
};

// Makes and starts a WindowsGatewayWeb owned by `host` (what the root gate
// mounts while the gateway's signal is up, through buildGatewayWeb in
// web_views.h); deleting it unmounts it.
QObject* mountGatewayWeb(const QStringList& bases, QWidget* host);

}  // namespace tarnwick::app
