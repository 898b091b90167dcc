#include "runner/shell/tray_wiring.h"

#include <atomic>
#include <memory>
#include <utility>

#include "platform/debug_log.h"
#include "runner/fastmode/fast_mode_controller.h"
#include "runner/helper/helper_transport_adapter.h"
#include "runner/shell/app_window.h"
#include "runner/shell/close_hint.h"
#include "runner/shell/window_channel.h"
#include "runner/tray/qt_tray_desktop.h"
#include "runner/tray/tray_channel_host.h"
#include "runner/tray/tray_icon.h"
#include "runner/tray/tray_labels.h"

namespace tarnwick::runner {
namespace {

// Published after creation and cleared before removal; the fast-mode stop
// completion reads it on its own thread.
std::atomic<TrayIcon*> gTray{nullptr};

// The window's question at a close, answered by the tray.
class WindowTrayLink final : public WindowTray {
 public:
  explicit WindowTrayLink(TrayIcon& tray) : tray_(tray) {}
  int onWindowClose() override { return tray_.trayOnWindowClose(); }
  static_assert(kTrayCloseHides == kWindowCloseHides &&
                kTrayCloseHidesAfterHint == kWindowCloseHidesAfterHint);

 private:
  TrayIcon& tray_;
};

// The helper client's status words, handed to the tray from its threads.
class HelperStatusLink final : public HelperStatusSink {
 public:
  explicit HelperStatusLink(TrayIcon& tray) : tray_(tray) {}
  void showHelperStatusText(const std::string& word, bool startInFlight) override {
    tray_.showHelperStatusText(word, startInFlight);
  }
  void requestTrayRefresh() override { tray_.requestTrayRefresh(); }

 private:
  TrayIcon& tray_;
};

// On the thread of the fast-mode stop.
void ReportTrayFastModeOff(const FastModeResult& result) {
  platform::DebugLog("托盘:界面没响应,托盘自己关了快速模式:" + result.code);
  if (TrayIcon* tray = gTray.load()) tray->trayFastModeStopped(result.ok && result.code != "not_on");
}

// The icon's fate, once the desktop's notification area is known: the
// first add often fails only because the area's answer is still on its way.
void LogTrayIconSettled(bool shown) {
  if (shown) {
    platform::DebugLog("托盘图标已建好");
  } else {
    platform::DebugLog("★托盘图标没建出来(关窗将直接退出)");
  }
}

TrayCallbacks MakeCallbacks(AppWindow& window, HelperTransportAdapter* helper,
                            std::function<void()> quit,
                            const std::shared_ptr<TrayChannelHost>& host) {
  TrayCallbacks callbacks;
  callbacks.showMainWindow = [&window] { window.showFromOutside(); };
  callbacks.isAppAlive = [host] { return host->isAppAlive(); };
  callbacks.askAppDisconnect = [host] { host->invokeTrayMethod(kTrayDisconnectCommand); };
  callbacks.stopFastModeWithoutApp = [] { FastModeStopAsync(&ReportTrayFastModeOff); };
  callbacks.requestHelperStop = [helper] { return helper != nullptr && helper->requestStopAsync(); };
  callbacks.requestHelperStatus = [helper] {
    return helper != nullptr && helper->requestStatusAsync();
  };
  callbacks.quitApplication = std::move(quit);
  callbacks.askAppConnect = [host] { host->invokeTrayMethod(kTrayConnectCommand); };
  callbacks.askAppPickWay = [host](bool fast) {
    host->invokeTrayMethodBool(kTrayPickWayCommand, fast);
  };
  callbacks.askAppPickNode = [host](int index) {
    host->invokeTrayMethodInt(kTrayPickNodeCommand, index);
  };
  callbacks.readCloseHintShown = &ReadCloseHintShown;
  callbacks.writeCloseHintShown = &WriteCloseHintShown;
  callbacks.showCloseHintInWindow = [](std::function<void(bool shown)> done) {
    ProcessWindowChannel().showCloseHint(std::move(done));
  };
  callbacks.isWindowOnScreen = [&window] { return window.isVisible() && !window.isMinimized(); };
  callbacks.trayIconSettled = &LogTrayIconSettled;
  return callbacks;
}

}  // namespace

void StartTray(AppWindow& window, HelperTransportAdapter* helper, std::function<void()> quit) {
  // Live until the process ends.
  auto* desktop = new QtTrayDesktop();
  auto* tray = new TrayIcon(*desktop);
  desktop->attach(tray);
  const std::shared_ptr<TrayChannelHost> host = ProcessTrayChannelHost();
  LoadTrayLabels();
  // What becomes of the icon is logged once it is known (trayIconSettled).
  tray->createTrayIcon(MakeCallbacks(window, helper, std::move(quit), host));
  gTray.store(tray);
  host->setTrayForChannels(tray);
  if (helper != nullptr) helper->setStatusSink(std::make_shared<HelperStatusLink>(*tray));
  window.setTray(new WindowTrayLink(*tray));
}

void RunTrayMenuCommandForTesting(int id) {
  if (TrayIcon* tray = gTray.load()) tray->onMenuCommand(id);
}

void StopTray() {
  if (TrayIcon* tray = gTray.exchange(nullptr)) tray->removeTrayIcon();
}

}  // namespace tarnwick::runner
