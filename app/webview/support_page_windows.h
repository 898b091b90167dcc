#pragma once

// The support chat: its own window with the chat service's hosted page in a
// web view. After each load of the page it injects the account facts and
// the opening script (support_chat.h); the page answers through two notices
// only, "crispReady" and "crispDidReset". When the page does not come up in
// time, fails, or the user asks, the same page opens in the system browser
// instead; when even that fails, a panel shows the address to copy.
//
//   spawn(SupportEntry::open(brand), "support chat");   // web_views.h; reads the account
//
// Navigation: the chat page and its redirects load while the chat is still
// loading; afterwards main-frame web navigations go to the system browser
// through launchExternal, sub-frames load in the view, the engine's own
// schemes (about:, data:, blob:) load, and every other scheme is refused.
// New windows the page asks for open in the system browser.
//
// Texts and colours are fixed (the same in every language and palette).
// UI thread only; timers come from scheduler().

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "app/async/scheduler.h"
#include "app/webview/support_chat.h"

class QLabel;
class QWebEngineLoadingInfo;
class QWebEnginePage;
class QWebEngineView;

namespace tarnwick::app {

class SupportPageWindows : public QWidget {
  Q_OBJECT

 public:
  explicit SupportPageWindows(SupportChatSetup setup, QWidget* parent = nullptr);
  ~SupportPageWindows() override;

  bool loading() const { return loading_; }
  bool chatReady() const { return ready_; }
  bool webViewRemoved() const { return webViewRemoved_; }
  // Set when the system browser could not open the page either.
  QUrl failedAddress() const { return failedAddress_; }
  // The engine page while the web view is there (tests look at it).
  QWebEnginePage* page() const;

  // Opens the page in the system browser instead (single-flight).
  void fallBackToBrowser(const QString& reason);

  // The page's two notices.
  void onCrispReady(bool ok);
  void onCrispDidReset();

 signals:
  void navigationRefused(const QUrl& url);
  void readyChanged();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  class Page;
  friend class Page;

  void buildWebView();
  void onLoading(const QWebEngineLoadingInfo& info);
  void restartTimer(std::chrono::milliseconds limit, QString logLine, QString reason);
  void updateLayers();
  QCoro::Task<> runFallback(QString reason);
  void openExternal(const QUrl& url);

  SupportChatSetup setup_;
  QWebEngineView* view_ = nullptr;
  QWidget* failurePanel_ = nullptr;
  QWidget* loadingCover_ = nullptr;
  QLabel* addressLabel_ = nullptr;
  QLabel* copiedNotice_ = nullptr;
  bool loading_ = true;
  bool webViewRemoved_ = false;
  bool fallingBack_ = false;
  bool ready_ = false;
  bool shownOnce_ = false;
  QUrl failedAddress_;
  TimerHandle timer_;
  TimerHandle copiedTimer_;
};

// Opens the chat window for `setup` as a top-level window, deleted when
// closed.
QWidget* openSupportChat(SupportChatSetup setup);

}  // namespace tarnwick::app
