/*
 * Signs the user out: stops the connection, wipes the account's stored state and calls back to the
 * caller. runLogout asks first, runLogoutForAuthLost closes the open overlays instead, and both go
 * through performLogout into doLogout. The connection is stopped before anything is wiped, and a
 * lost login whose tunnel may still run keeps its data. The flag for the lost-login notice and the
 * single flight are shared by the whole process.
 */
#include "app/screens/sign_in/logout_flows.h"

#include "app/async/single_flight.h"
#include "app/async/spawn.h"
#include "app/base/diag_log.h"
#include "app/base/store.h"
#include "app/connection/vpn_controller.h"
#include "app/l10n/app_loc.h"
#include "app/panel/airport_gateway.h"
#include "app/panel/auth_lost.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/toasts.h"
#include "app/webview/support_chat.h"

namespace tarnwick::app {

namespace {

// Written when a logout completes, so an ordinary logout also clears a notice that nobody has
// taken.
bool noticePending = false;

SingleFlight<bool>& logoutInFlight() {
  static SingleFlight<bool> flight;
  return flight;
}

// Each step's failure is logged and the next one runs.
QCoro::Task<> ignoringFailure(QCoro::Task<> step, const char* what) {
  try {
    co_await step;
  } catch (...) {
    DiagLog::add(QStringLiteral("退出登录:") + QLatin1String(what) + QStringLiteral("出错(忽略):") +
                 describeException(std::current_exception()));
  }
}

// Gives false only when a lost login is kept because the tunnel did not confirm its stop. The
// parameters are taken by value, as the coroutine outlives the caller's own copies.
QCoro::Task<bool> doLogout(QPointer<QWidget> context, std::function<void()> onLoggedOut,
                           bool authLost, std::shared_ptr<VpnController> controller) {
  // The snack-bar host outlives the page that asked: the note of a logout
  // whose connection may still run shows on the sign-in page.
  const QPointer<SnackBarHost> snacks = context ? SnackBarHost::of(context) : nullptr;
  WaitingDialog waiting = pushWaiting(context);
  try {
    // Tasks are awaited by name inside the try block: GCC 12 destroys an
    // awaited temporary there twice.
    bool down = true;
    // Without a controller there is nothing to stop, and `down` stays true.
    if (controller) {
      QCoro::Task<bool> stopping = controller->stopForLogout();
      down = co_await stopping;
    }
    if (authLost && !down) {
      DiagLog::add(QStringLiteral(
          "登录失效:隧道没确认断下来,先不清登录(不然登录页上没有入口能关掉它),下次再试"));
      waiting.dismiss();
      co_return false;
    }
    if (!down) {
      DiagLog::add(QStringLiteral("退出登录:连接没确认断下来,用户要退照样退(登录页上关不掉它)"));
    }
    AirportGateway::instance().reprobe();
    SupportBridge::reset();
    // Its steps swallow their own failures, so clearAuth is still reached. A failure of clearAuth
    // itself skips the callback and reaches the caller.
    QCoro::Task<> forgetting = forgetAccountTunnelState();
    co_await forgetting;
    QCoro::Task<> clearing = Store::clearAuth();
    co_await clearing;
    waiting.dismiss();
    AuthLost::clearPending();
    // Set before the callback, so a page built inside it can already take the notice.
    noticePending = authLost;
    if (onLoggedOut) onLoggedOut();
    if (!down && snacks) snacks->replace(L().meLogoutConnectionMayRun());
    co_return true;
  } catch (...) {
    waiting.dismiss();
    throw;
  }
}

}  // namespace

QCoro::Task<> runLogout(QWidget* context, std::function<void()> onLoggedOut,
                        std::shared_ptr<VpnController> controller) {
  // The page may be destroyed while the dialog is open; the guarded pointer then reads null and
  // the logout is dropped.
  const QPointer<QWidget> place(context);
  const std::optional<bool> confirmed = co_await showGlassDialog<bool>(
      context, [](OverlayRoute* route) {
        return new GlassDialog(
            L().meLogout(), GlassDialog::text(L().meLogoutConfirm()),
            {new GlassDialogAction(L().cancel(), [route] { route->pop(false); }),
             new GlassDialogAction(L().meLogoutAction(), [route] { route->pop(true); }, false,
                                   true)});
      });
  // A dialog closed without an answer counts as a cancel.
  if (!confirmed.value_or(false) || !place) co_return;
  co_await performLogout(place, std::move(onLoggedOut), std::move(controller));
}

QCoro::Task<bool> runLogoutForAuthLost(QWidget* context, std::function<void()> onLoggedOut,
                                       std::shared_ptr<VpnController> controller) {
  if (!context) co_return false;
  if (RootPageStack* stack = RootPageStack::of(context)) {
    const QList<OverlayRoute*> routes = stack->routes();
    // Walks a local copy, since remove() may change the stack's own list. It runs before
    // performLogout, which puts up the waiting overlay.
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) (*it)->remove();
  }
  co_return co_await performLogout(context, std::move(onLoggedOut), std::move(controller), true);
}

QCoro::Task<bool> performLogout(QWidget* context, std::function<void()> onLoggedOut,
                                std::shared_ptr<VpnController> controller, bool authLost) {
  // Moves out of its captures, so it can serve for one call only.
  return logoutInFlight().run([place = QPointer<QWidget>(context), onLoggedOut = std::move(onLoggedOut),
                               authLost, controller = std::move(controller)]() mutable {
    return doLogout(place, std::move(onLoggedOut), authLost, std::move(controller));
  });
}

QCoro::Task<> forgetAccountTunnelState() {
  co_await ignoringFailure(Store::forgetNativeSavedConfig(), "忘记系统里存的配置");
  co_await ignoringFailure(Store::clearRunningSnapshot(), "清运行快照");
  co_await ignoringFailure(Store::clearAccountNodes(), "清账号节点");
}

bool authLostNoticePending() { return noticePending; }

// Reads and clears in one step, so the notice is handed out once.
bool takeAuthLostNotice() { return std::exchange(noticePending, false); }

void resetLogoutFlowsForTest() { noticePending = false; }

void WaitingDialog::dismiss() {
  // May be called again after the route is gone, as doLogout's catch block can do.
  if (route_ && route_->isActive()) route_->remove();
}

WaitingDialog pushWaiting(QWidget* context) {
  RootPageStack* stack = context ? RootPageStack::of(context) : nullptr;
  // With no page or stack the handle is empty, and dismissing it does nothing.
  if (!stack) return WaitingDialog(nullptr);
  return WaitingDialog(pushBusyRoute(stack, L().meDisconnecting(), L().homeDisconnectingWait()));
}

}  // namespace tarnwick::app
