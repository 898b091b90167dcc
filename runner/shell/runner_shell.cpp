#include "runner/shell/runner_shell.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/engine.h"
#include "platform/debug_log.h"
#include "platform/folders.h"
#include "platform/instance_messages.h"
#include "platform/main_thread_poster.h"
#include "platform/process_environment.h"
#include "platform/single_instance.h"
#include "platform/system_info.h"
#include "platform/termination_signals.h"
#include "platform/text_util.h"
#include "runner/fastmode/crash_restore.h"
#include "runner/fastmode/fast_mode_controller.h"
#include "runner/fastmode/sysproxy_backup.h"
#include "runner/fastmode/sysproxy_turn.h"
#include "runner/helper/brand_id.h"
#include "runner/helper/helper_names.h"
#include "runner/helper/helper_transport_adapter.h"
#include "runner/shell/app_window.h"
#include "runner/shell/quit_for_upgrade.h"
#include "runner/shell/runner_switches.h"
#include "runner/shell/secret_channel.h"
#include "runner/shell/shell_names.h"
#include "runner/shell/tray_wiring.h"
#include "runner/shell/window_channel.h"
#include "runner/shell/window_decisions.h"
#include "runner/vpn_channel/runner_services.h"

namespace tarnwick::runner {
namespace {

// The one helper client of the process, written once before the window
// exists; none when its names cannot be formed.
HelperTransportAdapter* gHelper = nullptr;

std::string ResultLine(const SysProxyResult& result) { return result.code + " " + result.detail; }

void LogIdentity() {
  const std::string user = platform::CurrentUserName();
  platform::DebugLog("本次运行身份:" + (user.empty() ? std::string("(查不到)") : user) +
                     (platform::IsProcessElevated() ? "(管理员身份)" : "(普通身份)"));
}

[[noreturn]] void TerminateWithRestore() {
  // An uncaught exception: give the user's proxy back before the abort that
  // follows takes its usual course.
  EmergencyProxyRestore();
  std::abort();
}

void SetWebViewDataFolder() {
  const std::string base = platform::LocalAppDataDir();
  if (base.empty()) return;
  const std::string product = platform::JoinPath(base, platform::kProductFolderName);
  const std::string folder = platform::JoinPath(product, kWebViewDataFolderName);
  platform::EnsureDir(product);
  const platform::OpResult made = platform::EnsureDir(folder);
  if (!platform::IsDirectory(folder)) {
    platform::DebugLog("⚠️ 建不出内嵌浏览器数据目录 " + folder + "(err=" + std::to_string(made.err) +
                       ")—— 不设 WEBVIEW2_USER_DATA_FOLDER,让它退回默认位置");
    return;
  }
  const std::uint32_t error =
      platform::SetProcessEnvironment(std::string(kWebViewDataFolderEnv), folder);
  if (error == 0) {
    platform::DebugLog("内嵌浏览器数据目录:" + folder);
  } else {
    platform::DebugLog("⚠️ 内嵌浏览器数据目录设不上(err=" + std::to_string(error) +
                       ")—— 它会退回到 exe 旁边,普通用户权限下可能起不来");
  }
}

HelperTransportAdapter* MakeHelperTransport() {
  HelperPipeOptions options;
  std::string error;
  if (!HelperPipeNameUtf8(kBuiltInBrandId, &options.endpoint, &error) ||
      !HelperServiceNameUtf8(kBuiltInBrandId, &options.serviceName, &error)) {
    platform::DebugLog("★算不出管道名/服务名:" + error);
    return nullptr;
  }
  const std::string endpoint = options.endpoint;
  const std::string service = options.serviceName;
  auto* adapter = new HelperTransportAdapter(std::move(options));
  platform::DebugLog("管道客户端已就绪:" + endpoint + " / 服务 " + service);
  adapter->logStartupProbeInBackground();
  return adapter;
}

WindowRect FirstWindowRect() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return InitialWindowRect(false, {}, 1.0, kDefaultWindowRect);
  // Qt gives the work area in logical pixels; the rule reads it in physical
  // ones with the screen's scale beside it.
  const double scale = screen->devicePixelRatio();
  const QRect work = screen->availableGeometry();
  const WindowRect physical{static_cast<int>(work.x() * scale), static_cast<int>(work.y() * scale),
                            static_cast<int>(work.width() * scale),
                            static_cast<int>(work.height() * scale)};
  return InitialWindowRect(!work.isEmpty(), physical, scale, kDefaultWindowRect);
}

QStringList ToQStringList(const std::vector<std::string>& args) {
  QStringList list;
  for (const std::string& arg : args) list.append(QString::fromStdString(arg));
  return list;
}

// A later start's request to see the window, taken once the window shows:
// a process on its way out (or a main thread that does not come to it in
// time) refuses it, and the later start asks again or, once this process
// has ended, takes its place. Server thread.
bool ShowForLaterStart(platform::MainThreadPoster& poster, AppWindow& window) {
  struct Answer {
    std::mutex mutex;
    std::condition_variable settled;
    std::optional<bool> shown;
  };
  const auto answer = std::make_shared<Answer>();
  const auto quitting = [] { return ProcessSessionEnding().ending(); };
  if (quitting()) return false;
  const bool posted = poster.post([&window, answer, quitting] {
    const bool show = !quitting();
    if (show) {
      platform::DebugLog("又启动了一次:把主窗口叫到前面");
      window.showFromOutside();
    }
    std::lock_guard<std::mutex> lock(answer->mutex);
    answer->shown = show;
    answer->settled.notify_all();
  });
  if (!posted) return false;
  // The quit path sets the flag on the main thread without waking this one:
  // looked at between short waits.
  const std::int64_t start = platform::SteadyMs();
  std::unique_lock<std::mutex> lock(answer->mutex);
  while (!answer->shown && !quitting() &&
         platform::SteadyMs() - start < kLaterStartAnswerLimitMs) {
    answer->settled.wait_for(lock, std::chrono::milliseconds(kLaterStartAnswerPollMs));
  }
  return answer->shown.value_or(false);
}

// Messages from later starts and from the installer, taken on the main
// thread; the server and the poster live until the process ends.
void ServeInstanceMessages(AppWindow& window) {
  auto* poster = new platform::MainThreadPoster;
  const std::uint32_t ownUid = platform::ProcessUserId();
  std::uint32_t error = 0;
  auto server = platform::InstanceMessageServer::Start(
      kInstanceName,
      [poster, ownUid, &window](const std::string& message, const platform::PeerIdentity& sender) {
        if (!IsTrustedInstanceSender(sender.known, sender.userId, ownUid)) {
          platform::DebugLog("★拒收别的用户发来的实例消息:uid=" +
                             (sender.known ? std::to_string(sender.userId) : std::string("?")) +
                             " pid=" + std::to_string(sender.processId));
          return true;
        }
        if (message == kShowWindowMessage) return ShowForLaterStart(*poster, window);
        if (message == kQuitForUpgradeMessage) {
          poster->post([&window] { window.onQuitForUpgradeMessage(); });
        }
        return true;
      },
      &error);
  if (server == nullptr) {
    platform::DebugLog("★实例消息端点建不出来(err=" + std::to_string(error) +
                       "):第二次启动和安装器都找不到这个窗口");
    return;
  }
  server.release();
}

// A way out's restore, the desktop first (an end-of-session restore wrote
// the store alone, and the restore then finds nothing of ours there to put
// back), in the system proxy's turn.
SysProxyResult RestoreOnTheWayOut() {
  const SysProxyTurn turn;
  ResynchroniseDesktopProxy();
  return SysProxyRestore(FastModeHintPorts(), RestoreTrust::kEvidence);
}

[[noreturn]] void ExitSequence() {
  // Whichever way the loop ended, a start still connecting gives up now
  // rather than hold the stop below.
  OnQuitting();
  StopTray();
  if (gHelper != nullptr) gHelper->shutdownHelperClient();
  const FastModeResult stopped = FastModeStop(false);
  platform::DebugLog("快速模式退出收尾:" + stopped.code + " " + stopped.detail);
  const SysProxyResult restored = RestoreOnTheWayOut();
  platform::DebugLog("系统代理退出还原:" + ResultLine(restored));
  if (!restored.ok) {
    EmergencyProxyRestore();
    platform::DebugLog(
        "★系统代理没能还原干净。用户自救办法:打开桌面的网络代理设置,把代理改回「关闭」"
        "(或你原来的设置)。(多半是桌面的设置写不进去,或者别的程序又把它改了)");
  }
  // No destructors: the work lanes, the helper workers and the engine are
  // still running and own objects that an orderly teardown would pull from
  // under them.
  std::fflush(nullptr);
  std::_Exit(0);
}

// The application object of the runner. An exception that escapes an event
// handler must not end the process: it is reported as a critical message,
// which the application module's hook writes to its diagnostic log.
class RunnerApplication final : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
      qCritical("%s", error.what());
    } catch (...) {
      qCritical("unknown exception in an event handler");
    }
    return false;
  }
};

// The single instance: true when this start is the one that runs. A later
// start hands over to the running instance, which shows its window; while
// nobody takes the request (the instance is on its way out, or not serving
// yet), it waits for the instance to end and then runs itself.
bool TakeInstanceFromEarlierStart() {
  const std::int64_t start = platform::SteadyMs();
  bool waitLogged = false;
  while (true) {
    std::uint32_t lockError = 0;
    if (platform::AcquireInstanceLock(kInstanceName, &lockError) !=
        platform::InstanceLock::kHeldElsewhere) {
      return true;
    }
    const std::uint32_t sent = platform::SendInstanceMessage(kInstanceName, kShowWindowMessage);
    if (sent == 0) return false;
    if (platform::SteadyMs() - start >= kLaterStartWaitMs) {
      platform::DebugLog("★已在运行的那个一直没接下「显示窗口」(err=" + std::to_string(sent) +
                         "),这次启动就此作罢");
      return false;
    }
    if (!waitLogged) {
      platform::DebugLog("已在运行的那个没接下「显示窗口」(err=" + std::to_string(sent) +
                         "):多半正在退出,等它走了再启动");
      waitLogged = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kLaterStartPollMs));
  }
}

}  // namespace


bool IsTrustedInstanceSender(bool senderKnown, std::uint32_t senderUid, std::uint32_t ownUid) {
  return senderKnown && (senderUid == ownUid || senderUid == 0);
}

void QuitApplication(AppWindow& window) {
  // First: a start still connecting gives up at once instead of holding the
  // system proxy's turn the restore below waits for on this thread, and a
  // later start's request to see the window is refused from now on.
  OnQuitting();
  window.hide();
  const SysProxyResult restored = RestoreOnTheWayOut();
  platform::DebugLog("退出收尾·先还原系统代理:" + ResultLine(restored));
  if (gHelper != nullptr) gHelper->shutdownHelperClient();
  QCoreApplication::exit(0);
}

int RunnerMain(int argc, char** argv, const ApplicationEntry& application) {
  const std::vector<std::string> args = ArgumentsFromArgv(argc, argv);
  switch (RunModeOf(args)) {
    case RunMode::kRestoreSysproxy: {
      const bool instanceRuns = platform::ProbeInstanceLock(kInstanceName) != 0;
      const int code = RunRestoreSysproxyMode(instanceRuns);
      // Without a running instance no core of ours runs on fast mode's
      // configuration: what a killed run left goes with its proxy.
      if (!instanceRuns) RemoveCoreConfig();
      return code;
    }
    case RunMode::kQuitForUpgrade: return RunQuitForUpgrade();
    case RunMode::kApplication: break;
  }

  LogIdentity();
  // A later start waits with the signals' usual ends: it holds nothing yet.
  if (!TakeInstanceFromEarlierStart()) return 0;
  // Before anything can take the user's proxy: a polite end that comes
  // during the start waits in the pipe for the way out below.
  platform::CatchTerminationSignals();

  InstallCrashTimeRestore();
  std::set_terminate(&TerminateWithRestore);
  // Before any thread exists: the environment is not safe to change later.
  SetWebViewDataFolder();

  // No Qt::AA_ShareOpenGLContexts: the module shares OpenGL contexts when it
  // opens its web views, so a start without them loads no OpenGL stack.
  RunnerApplication qt(argc, argv);
  // The window hides to the tray and the quit path ends the loop itself.
  QApplication::setQuitOnLastWindowClosed(false);

  // No core of this instance runs yet: a configuration left by a run that
  // never reached its way out goes before anything else.
  RemoveCoreConfig();
  SysProxyStartupHeal();

  const bool startHidden = HasTraySwitch(args);
  const QStringList appArguments = ToQStringList(StripTraySwitch(args));

  gHelper = MakeHelperTransport();

  // Lives until the process ends, as does this frame (the process ends
  // without leaving it), so the starter may refer to `window`: it runs inside
  // createHostWindow, once `window` is set.
  AppWindow* window = nullptr;
  window = new AppWindow([&application, appArguments, &window](bridge::Engine& engine) {
    if (!StartVpnChannel(engine, gHelper)) return false;
    RegisterWindowChannel(engine, window);
    RegisterSecretChannel(engine);
    if (application) application(engine, appArguments);
    return true;
  });
  window->setStartHidden(startHidden);
  window->setQuitHandler([window] { QuitApplication(*window); });
  StartTray(*window, gHelper, [window] { QuitApplication(*window); });

  if (!window->createHostWindow(QString::fromUtf8(kMainWindowTitle.data(),
                                                  static_cast<int>(kMainWindowTitle.size())),
                                FirstWindowRect())) {
    StopTray();
    if (gHelper != nullptr) gHelper->shutdownHelperClient();
    // Work lanes may already run: leave without destructors here too.
    std::fflush(nullptr);
    std::_Exit(1);
  }
  ServeInstanceMessages(*window);
  // How a Linux session, a service manager, `kill` or Ctrl+C in the
  // terminal ends a program: the session is ending and the application is
  // asked to close. Signals caught since the start are taken now.
  platform::RouteTerminationSignals(
      [window](int) { window->onEndSession(true, kEndSessionCloseApp); });

  window->setQuitOnDestroy(true);
  QApplication::exec();
  ExitSequence();
}

}  // namespace tarnwick::runner
