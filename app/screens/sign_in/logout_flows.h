#pragma once

// Logging out: the user's choice from the settings page (runLogout, after a
// confirmation) and the automatic one after the panel dropped the login
// (runLogoutForAuthLost, from the main shell). Both end in one logout that
// runs at most once at a time:
//
//   waiting dialog, connection stop, panel re-probe, support-chat reset
//   mark, the account's tunnel state (saved native configuration, running
//   snapshot, account epoch and servers with the subscription key), then
//   the login (plan-alert mark, token, e-mail, account record and its time),
//   and last the flags and the caller's callback.
//
// A logout after a lost login whose connection cannot be confirmed down is
// held back: the login stays, so the shell (the only place that can stop
// the connection) stays reachable, and the next lost-login signal tries
// again. The user's own logout goes on all the same and says that the
// connection may still be running.
//
// UI thread only.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/ui/overlay_routes.h"


namespace tarnwick::app {

class VpnController;

// Asks first; logs out only when confirmed and `context` is still there.
QCoro::Task<> runLogout(QWidget* context, std::function<void()> onLoggedOut,
                        std::shared_ptr<VpnController> controller);

// Closes every route of the root page stack, then logs out as a lost login.
// False when `context` is gone or the logout was held back.
QCoro::Task<bool> runLogoutForAuthLost(QWidget* context, std::function<void()> onLoggedOut,
                                       std::shared_ptr<VpnController> controller);

// The shared logout: joins one already running (whose arguments then hold).
// True when it completed, false when it was held back; a failing clean-up
// step is rethrown and the callback is not called.
QCoro::Task<bool> performLogout(QWidget* context, std::function<void()> onLoggedOut,
                                std::shared_ptr<VpnController> controller, bool authLost = false);

// Forgets the saved native configuration, the running snapshot and the
// account's servers (with the account epoch); never fails.
QCoro::Task<> forgetAccountTunnelState();

// Set by a completed logout to whether it was for a lost login; the sign-in
// screen takes it once.
bool authLostNoticePending();
// Returns the flag and clears it.
bool takeAuthLostNotice();
void resetLogoutFlowsForTest();

// The waiting dialog of a logout: the busy dialog titled "Disconnecting".
class WaitingDialog {
 public:
  explicit WaitingDialog(OverlayRoute* route) : route_(route) {}
  // Takes the dialog off its stack when it is still there.
  void dismiss();
  OverlayRoute* route() const { return route_; }

 private:
  QPointer<OverlayRoute> route_;
};

// Pushes the waiting dialog (not dismissible) on the root page stack above
// `context`; a handle that does nothing without one.
WaitingDialog pushWaiting(QWidget* context);

}  // namespace tarnwick::app
