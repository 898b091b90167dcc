#include "runner/shell/app_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPointer>

#include "bridge/engine.h"
#include "platform/debug_log.h"
#include "runner/fastmode/fast_mode_controller.h"
#include "runner/shell/window_decisions.h"

namespace tarnwick::runner {

AppWindow::AppWindow(EngineStarter starter)
    : starter_(std::move(starter)), sessionEnding_([] { OnSessionEnding(); }) {
  hideAfterHint_.setSingleShot(true);
  connect(&hideAfterHint_, &QTimer::timeout, this, [this] {
    if (!quitRequested_) QWidget::hide();
  });
}

AppWindow::~AppWindow() = default;

bool AppWindow::onCreate() {
  delete engine_;
  engine_ = new bridge::Engine(this, this);
  // The window first appears together with the application's first frame,
  // so the user never sees it empty; started in the tray, not at all. Asked
  // for before the application starts, so the window shows before any frame
  // action of the application's own runs.
  QPointer<AppWindow> self(this);
  engine_->runAtNextFrame([self] {
    if (self != nullptr && !self->startHidden_) self->showNormalWindow();
  });
  return !starter_ || starter_(*engine_);
}

void AppWindow::invokeQuitHandlerOnce() {
  if (quitInvoked_) return;
  quitInvoked_ = true;
  quitHandler_();
}

void AppWindow::requestQuit() {
  quitRequested_ = true;
  if (quitInvoked_) return;
  if (quitHandler_) {
    invokeQuitHandlerOnce();
  } else {
    close();
  }
}

void AppWindow::onQuitForUpgradeMessage() {
  platform::DebugLog("收到安装器「升级前请退出」(--quit-for-upgrade):走托盘「退出」那条正常路");
  requestQuit();
}

void AppWindow::onEndSession(bool sessionEnds, std::uint32_t flags) {
  const std::uint16_t word = EndSessionDecision(sessionEnds, flags, quitRequested_);
  if ((word & 0x00FF) != 0) {
    if (sessionEnding_) sessionEnding_();
    platform::DebugLog("注销/关机:系统代理已兜底还原");
  }
  if ((word & 0xFF00) != 0) {
    platform::DebugLog("系统请求退出(会话结束或收到终止信号):走托盘「退出」那条正常路");
    quitRequested_ = true;
    if (!quitInvoked_) {
      if (quitHandler_) {
        invokeQuitHandlerOnce();
      } else {
        close();
      }
    }
  }
}

void AppWindow::showFromOutside() {
  // Asked to be seen: a hide still waiting after the close hint is dropped.
  hideAfterHint_.stop();
  if (isMinimized()) {
    showNormal();
  } else {
    show();
  }
  raise();
  activateWindow();
}

void AppWindow::closeEvent(QCloseEvent* event) {
  const int answer = !quitRequested_ && tray_ != nullptr ? tray_->onWindowClose() : -1;
  if (answer == kWindowCloseHidesAfterHint) {
    // The application shows the close hint in the window: it hides once
    // the user had a moment to read it.
    hideAfterHint_.start(closeHintMs_);
    event->ignore();
    return;
  }
  const bool hide = answer == kWindowCloseHides;
  hideAfterHint_.stop();
  if (CloseDecision(quitRequested_, hide) == 0) {
    // The application keeps running behind the tray icon.
    QWidget::hide();
    event->ignore();
    return;
  }
  quitRequested_ = true;
  if (quitHandler_) {
    // The quit path hides the window and ends the process; the window
    // itself is never destroyed in a normal run.
    invokeQuitHandlerOnce();
    event->ignore();
    return;
  }
  event->accept();
  if (quitOnDestroy_) QCoreApplication::quit();
}

}  // namespace tarnwick::runner
