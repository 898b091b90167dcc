/*
 * Drives what happens when the user or the tray asks the home page to connect, disconnect, change
 * server or change way, and supplies texts the page draws. The steps are coroutines: each one that
 * needs members after a wait holds a QPointer to this object and looks at it first. A connect runs
 * from toggle() through connectFromIdle() to connectAndReport(), and can branch to a plan dialog
 * or to recoverNoNodes(), which may lead back into the connect. The flags preConnecting_,
 * recovering_ and wayPicking_ keep a second run of the same phase from starting. Changes of the
 * connection arrive in onControllerChanged(), which updates the tray and rebuilds the page.
 */
#include "app/screens/home/home_page_state.h"

#include <QDir>
#include <QGuiApplication>
#include <QWidget>
#include <exception>

#include "app/async/current_scheduler.h"
#include "app/async/spawn.h"
#include "app/async/with_timeout.h"
#include "app/base/diag_log.h"
#include "app/connection/tray_bridge.h"
#include "app/l10n/app_loc.h"
#include "app/panel/plan_format.h"
#include "app/screens/home/cards/home_format.h"
#include "app/screens/home/cards/info_cards.h"
#include "app/screens/plan_alerts/plan_alert_dialog.h"
#include "app/ui/glass_dialog.h"
#include "app/ui/overlay_routes.h"
#include "platform/folders.h"

namespace tarnwick::app {

namespace {

bool isMoving(const QString& status) {
  return status == u"connecting" || status == u"disconnecting";
}

// "connecting" counts as up, so a toggle() during a connect attempt goes to disconnect() instead
// of starting a second attempt.
bool isUp(const QString& status) { return status == u"connected" || status == u"connecting"; }

// Steps started from stored callbacks (tray hooks, the way switch's
// reconnect) take their guard as a parameter, so nothing of the callback
// object is needed once the step is suspended.
QCoro::Task<> toggleFor(QPointer<HomePageState> state) {
  // The page may be gone by the time a stored callback runs; the step then ends without doing
  // anything.
  if (state) co_await state->toggle();
}

}  // namespace

// Gives the log path as text for the user, with the home folder shortened: with home "/home/u",
// "/home/u/.local/share/Tarnwick/fastmode/core.log" becomes
// "~/.local/share/Tarnwick/fastmode/core.log". The result is for display, since "~" is not
// expanded by file functions.
QString fastCoreLogShown() {
  // The runner's fast mode keeps the core's log as "fastmode/core.log" in
  // the product's per-user data folder.
  const std::string product = platform::ProductLocalDir();
  if (product.empty()) return QStringLiteral("~/.local/share/Tarnwick/fastmode/core.log");
  QString path = QString::fromStdString(product) + QStringLiteral("/fastmode/core.log");
  const QString home = QDir::homePath();
  // The slash added to the home folder keeps "/home/u" from matching "/home/user2/...". A home of
  // "/" leaves the path whole.
  if (home != QStringLiteral("/") && path.startsWith(home + QLatin1Char('/'))) {
    path.replace(0, home.size(), QStringLiteral("~"));
  }
  return path;
}

// A native-side failure gets the message, a blank line and a hint that depends on the way; any
// other failure is worded as a retry text around the message. coreLog matters only for a
// native-side failure of the fast way.
QString connectFailedBodyFor(const QString& message, bool nativeSide, bool fastWay,
                             const QString& coreLog) {
  if (nativeSide) {
    return message + QStringLiteral("\n\n") +
           (fastWay ? L().homeGrantHintWinFast(arg::Path{coreLog})
                    : L().homeGrantHintWinTun());
  }
  return L().homeConnectFailedRetry(arg::Reason{message});
}

HomePageState::HomePageState(HomePageDeps deps, QWidget* page, std::function<void()> rebuild)
    : deps_(std::move(deps)), page_(page), rebuild_(std::move(rebuild)) {
  // 1. The shell's connection, or one of the page's own.
  ownsController_ = !deps_.connection;
  // makeConnection must be set when no connection is passed in. Only a connection made here is
  // started by the constructor and disposed by the destructor; a passed one belongs to the shell.
  connection_ = ownsController_ ? deps_.makeConnection(deps_.config) : deps_.connection;
  // 2. The listener.
  listener_ = QObject::connect(connection_.get(), &ScreenConnection::changed, this,
                               &HomePageState::onControllerChanged);
  // 3. An own controller starts here.
  if (ownsController_) connection_->start();
  // 4. The subscription updater, for the shell to hand to the nodes page.
  if (deps_.registerSubUpdate) deps_.registerSubUpdate(subUpdater());
  // 5. The tray's hooks, then the first model.
  if (deps_.tray) {
    // The hooks hold a guarded pointer because the tray keeps them for longer than one call.
    QPointer<HomePageState> self(this);
    TrayCallbacks hooks;
    // The outer lambda is no coroutine; it calls an inner one without captures and passes the
    // guard by value. Parameters are copied into the coroutine frame, while captures stay in the
    // closure and would be lost if the hook were destroyed during a wait. The other three hooks
    // follow the same pattern.
    hooks.onConnect = [self]() -> QCoro::Task<> {
      return [](QPointer<HomePageState> s) -> QCoro::Task<> {
        if (s) co_await s->trayConnect();
      }(self);
    };
    hooks.onDisconnect = [self]() -> QCoro::Task<> {
      return [](QPointer<HomePageState> s) -> QCoro::Task<> {
        if (s) co_await s->trayDisconnect();
      }(self);
    };
    hooks.onPickNode = [self](int index) -> QCoro::Task<> {
      return [](QPointer<HomePageState> s, int i) -> QCoro::Task<> {
        if (s) co_await s->trayPickNode(i);
      }(self, index);
    };
    hooks.onPickWay = [self](bool fast) -> QCoro::Task<> {
      return [](QPointer<HomePageState> s, bool f) -> QCoro::Task<> {
        if (s) co_await s->trayPickWay(f);
      }(self, fast);
    };
    deps_.tray->attach(this, std::move(hooks));
  }
  // Gives the tray its first state without waiting for the connection to report a change.
  pushTray();
  // 6. Without panel bases nothing more.
  if (connection_->airportMode()) startPanelChecks();
}

HomePageState::~HomePageState() {
  // Disposal, in order: the plan check's timer, lifecycle notifications,
  // the tray hooks (the runner hears that the application is gone), the
  // controller listener, an own controller.
  planHealthTimer_.cancel();
  // qGuiApp is null once the application object is gone, and there is then nothing left to
  // disconnect from.
  if (qGuiApp) QObject::disconnect(qGuiApp, nullptr, this, nullptr);
  if (deps_.tray) deps_.tray->detach(this);
  // Comes before dispose(), so a change reported while the own connection shuts down cannot call
  // into an object that is being destroyed.
  QObject::disconnect(listener_);
  if (ownsController_) connection_->dispose();
}

// ---------------------------------------------------------------- toggle

QCoro::Task<> HomePageState::toggle() {
  // Both locals live in the coroutine frame: conn stays usable across the waits even if the page
  // goes, and self tells whether it has gone.
  QPointer<HomePageState> self(this);
  const auto conn = connection_;
  const QString status = conn->status();
  if (status == u"disconnecting") {
    conn->setMessage(L().homeDisconnectingWait());
    co_return;
  }
  // During a reconnect a press can end an attempt that is already up or connecting. Between the
  // two halves of the reconnect it only explains the wait, so no second connect starts beside it.
  if (conn->reconnecting()) {
    if (isUp(status)) {
      co_await conn->disconnect();
    } else {
      conn->setMessage(L().homeSubReconnecting());
    }
    co_return;
  }
  if (isUp(status)) {
    co_await conn->disconnect();
    co_return;
  }
  // Disconnected: one pre-connect phase at a time. The recovery's own
  // connect runs inside the phase it belongs to.
  if (preConnecting_) co_return;
  // Stays set for the whole phase, including its dialogs, so another press while still
  // disconnected does nothing.
  preConnecting_ = true;
  QCoro::Task<> phase = connectFromIdle();
  std::exception_ptr failure;
  try {
    co_await phase;
  } catch (...) {
    // The exception is held back so that the flag is cleared on failure too; otherwise one
    // throwing connect would block every later one.
    failure = std::current_exception();
  }
  if (self) self->preConnecting_ = false;
  if (failure) std::rethrow_exception(failure);
}

// Expects the caller to hold preConnecting_. The plan is checked before the server list, so a
// blocked plan is reported as such even when the list is empty.
QCoro::Task<> HomePageState::connectFromIdle() {
  QPointer<HomePageState> self(this);
  const auto conn = connection_;
  const std::optional<PlanStatus> blocked = co_await conn->planBlockAfterRecheck();
  if (!self) co_return;
  if (blocked) {
    co_await showBlockedPlan(*blocked);
    co_return;
  }
  if (conn->nodes().isEmpty()) {
    co_await recoverNoNodes();
    co_return;
  }
  co_await connectAndReport();
}

// A dialog supplied through the dependencies takes precedence over the standard plan alert.
QCoro::Task<> HomePageState::showBlockedPlan(PlanStatus status) {
  if (!page_) co_return;
  if (deps_.showBlocked) {
    co_await deps_.showBlocked(page_, status);
    co_return;
  }
  co_await PlanAlertDialog::showBlocked(page_, deps_.onGoStore, status);
}

// Returns true only when the result is none of the three refusals handled here. The refusals are
// reported before it returns, so a caller need not show them again. fromReconnect changes the
// failure wording and ends the reconnect state when there are no servers.
QCoro::Task<bool> HomePageState::connectAndReport(bool fromReconnect) {
  QPointer<HomePageState> self(this);
  const auto conn = connection_;
  const ConnectResult result = co_await conn->connect();
  if (!self) co_return false;
  if (const auto* failed = std::get_if<ConnectFailed>(&result)) {
    if (fromReconnect) {
      co_await tellUser(L().homeSubReconnectFailedTitle(),
                        L().homeSubReconnectFailedBody(arg::Reason{failed->message}));
    } else {
      co_await tellUser(L().homeConnectFailedTitle(),
                        connectFailedBodyFor(failed->message, failed->nativeSide,
                                             conn->way() == u"fast"));
    }
    co_return false;
  }
  if (const auto* blocked = std::get_if<ConnectPlanBlocked>(&result)) {
    co_await showBlockedPlan(blocked->status);
    co_return false;
  }
  if (std::holds_alternative<ConnectNoNodes>(result)) {
    // Must come before the recovery: that can end in toggle(), which would only show the
    // reconnecting message while this state is still set.
    if (fromReconnect) conn->setReconnecting(false);
    co_await recoverNoNodes();
    co_return false;
  }
  co_return true;
}

// ------------------------------------------------------- no-servers recovery

QCoro::Task<> HomePageState::recoverNoNodes(bool thenConnect) {
  QPointer<HomePageState> self(this);
  const auto conn = connection_;
  if (recovering_) {
    conn->setMessage(L().homeLoadingServersHint());
    co_return;
  }
  recovering_ = true;
  if (!conn->airportMode()) {
    // Without a panel there is no list to load here. The flag is cleared before the dialog is
    // awaited, so an open dialog does not hold the recovery.
    recovering_ = false;
    conn->setMessage(L().homeEnterSubUrlFirst());
    co_await tellUser(L().homeNoServersTitle(), L().homeNoServersBody());
    co_return;
  }
  // The loading dialog stays until the load ends or 45 s pass; neither the
  // shade nor Escape closes it.
  const std::function<void()> closeLoading =
      showBusy(L().homeLoadingServersTitle(), L().homeLoadingServersHint());
  QCoro::Task<std::optional<bool>> load = withTimeout(conn->loadNodes(false, true), kLoadLimit);
  std::optional<std::optional<bool>> loaded;
  try {
    loaded.emplace(co_await load);
  } catch (...) {
    // A failed load ends the wait like the time limit; the error state
    // below says what happened.
  }
  // Called before the check of self, so the loading dialog closes even if this object went away
  // during the load.
  closeLoading();
  if (!self) co_return;
  // Cleared before the follow-up steps, because the connect below may find the list empty again
  // and come back here; with the flag set it would stop at the loading hint.
  recovering_ = false;

  // Judged by the list itself and not by the load's answer, so servers present after a time-out or
  // an exception still count.
  const int count = int(conn->nodes().size());
  if (count > 0) {
    conn->setMessage(L().homeGotServers(arg::ServerCount{count}));
    if (thenConnect) {
      // Inside a pre-connect phase the connect belongs to it; started from
      // elsewhere the toggle takes the phase itself.
      if (preConnecting_) {
        // toggle() would return at once here, since preConnecting_ is already set.
        co_await connectFromIdle();
      } else {
        co_await toggle();
      }
    } else {
      openNodeSheet();
    }
    co_return;
  }
  conn->setMessage(L().homeNoServersAvailable());
  const NodeError error = conn->nodeError();
  // Only an empty list raises the question of a missing plan; a locked or otherwise failed load
  // says nothing about the plan.
  if (error == NodeError::empty) {
    const bool noPlan = co_await looksLikeNoPlan();
    if (!self) co_return;
    if (noPlan) {
      co_await tellNoPlan();
      co_return;
    }
    co_await tellUser(L().homeAccountNoServersTitle(), L().homeAccountNoServersBody());
  } else if (error == NodeError::locked) {
    co_await tellUser(L().homeLoadServersFailedTitle(), conn->lockedMessage());
  } else {
    co_await tellUser(L().homeLoadServersFailedTitle(), L().homeLoadServersFailedBody());
  }
}

QCoro::Task<bool> HomePageState::looksLikeNoPlan() {
  QPointer<HomePageState> self(this);
  const auto conn = connection_;
  const std::optional<AirportSession> session = conn->session();
  // The stored record is only a first filter and can be out of date, for instance just after a
  // purchase. "No plan" is concluded only if a freshly loaded record says so too.
  if (!session || !planHasNone(*session)) co_return false;
  // Awaited by name into an emplace: a temporary awaited inside a try block
  // is miscompiled by GCC 12 (destroyed twice).
  std::optional<std::optional<bool>> answer;
  QCoro::Task<std::optional<bool>> refresh =
      withTimeout(conn->refreshSubscriptionNow(false), kPlanRefreshLimit);
  try {
    answer.emplace(co_await refresh);
  } catch (...) {
    answer.reset();
  }
  // An exception leaves answer empty, and an answer without a bool counts as false as well, so
  // only a plain true leads on to the fresh record.
  const bool refreshed = answer && answer->value_or(false);
  if (!self) co_return false;
  if (refreshed) {
    // Read again on purpose: session above is a copy taken before the refresh.
    const std::optional<AirportSession> fresh = conn->session();
    co_return fresh && planHasNone(*fresh);
  }
  DiagLog::add(QStringLiteral("没套餐提示: 拉不到新数据,不下这个结论(改说那句含糊的)"));
  co_return false;
}

QCoro::Task<> HomePageState::tellNoPlan(std::optional<QString> body) {
  if (!page_) co_return;
  QPointer<HomePageState> self(this);
  // Decides both the default text and whether the store button exists, so the text does not point
  // to a button that is missing.
  const bool store = static_cast<bool>(deps_.onGoStore);
  const QString text = body ? *body : (store ? L().homeNoPlanBody() : L().homeNoPlanBodyPlain());
  const QString title = L().homeNoPlanTitle();
  const QString ok = L().ok();
  const QString goStore = L().homeNoPlanGoStore();
  // Task by name: GCC 12 destroys the captures of a lambda made inside a
  // co_await expression twice.
  QCoro::Task<std::optional<bool>> shown =
      showGlassDialog<bool>(page_, [=](OverlayRoute* route) {
        QList<QWidget*> actions{new GlassDialogAction(ok, [route] { route->pop(false); })};
        if (store) {
          actions.append(new GlassDialogAction(goStore, [route] { route->pop(true); }, true));
        }
        return new GlassDialog(title, GlassDialog::text(text), actions);
      });
  const std::optional<bool> go = co_await std::move(shown);
  // No value, as after closing by the shade, counts as false. The store opens only after the
  // dialog has ended and if this object still exists.
  if (self && go.value_or(false) && deps_.onGoStore) deps_.onGoStore();
}

// ---------------------------------------------------------------- tray

QCoro::Task<> HomePageState::trayConnect() {
  const auto conn = connection_;
  // A plain toggle() would disconnect if the connection were already up, for example after a click
  // in a tray menu that lags behind. So only an idle, disconnected state passes.
  if (conn->status() != u"disconnected" || conn->busy()) co_return;
  co_await toggle();
}

QCoro::Task<> HomePageState::trayDisconnect() {
  const auto conn = connection_;
  // Skips only when nothing at all is going on. With status "disconnected" but an automatic
  // reconnect pending, disconnect() is still called.
  if (conn->status() == u"disconnected" && !conn->busy() && !conn->reconnecting() &&
      !conn->autoReconnectPending()) {
    co_return;
  }
  co_await conn->disconnect();
}

QCoro::Task<> HomePageState::trayPickNode(int index) {
  const auto conn = connection_;
  // The index refers to the list the tray was last given. With 3 servers 0 to 2 pass and 3 is
  // ignored; during a refresh every pick is ignored, as positions may be about to change.
  if (index < 0 || index >= conn->nodes().size() || conn->subRefreshing() ||
      conn->nodesLoading()) {
    co_return;
  }
  co_await conn->select(index, true);
}

QCoro::Task<> HomePageState::trayPickWay(bool fast) {
  // Sharing pickWinWay() gives the tray the same guard against overlapping switches and the same
  // failure dialog.
  co_await pickWinWay(fast ? QStringLiteral("fast") : QStringLiteral("tun"));
}

int HomePageState::trayCheckedIndex(const QStringList& names) const {
  // A reported running server is looked up by name, because its old position may no longer hold.
  // If the list lacks it the result is -1: names A and B with C running give -1, so the stored
  // selection is not passed off as the running one.
  if (const std::optional<QString> running = connection_->runningNodeIfStale()) {
    return int(names.indexOf(*running));
  }
  return connection_->selected();
}

void HomePageState::pushTray() {
  if (!deps_.tray) return;
  const ScreenConnection& conn = *connection_;
  // Every notification pushes (the push is the tray's heartbeat too); the
  // names are listed anew only for a new list of servers.
  const QList<ProxyNode>& nodes = conn.nodes();
  // Comparing addresses is enough because trayNodes_ shares its data with the connection's QList.
  // While that share is held, a change to the other list detaches to a new buffer, and the old
  // address cannot be reused for a new list.
  if (nodes.constData() != trayNodes_.constData() || nodes.size() != trayNodes_.size()) {
    QStringList names;
    names.reserve(nodes.size());
    for (const ProxyNode& node : nodes) names.append(node.name);
    trayNames_ = std::move(names);
    trayNodes_ = nodes;
  }
  const bool canConnect = !trayNames_.isEmpty();
  const int selected = trayCheckedIndex(trayNames_);
  const bool refreshing = conn.subRefreshing() || conn.nodesLoading();
  const QString connStatus = TrayBridge::trayStatusFor(conn.busy(), conn.status());
  spawn(deps_.tray->push(canConnect, trayNames_, refreshing, selected, connStatus,
                         conn.way() == u"fast"),
        QStringLiteral("homePushTray"));
}

// ----------------------------------------------------- way, mode, rules

QCoro::Task<> HomePageState::pickWinWay(QString way) {
  if (wayPicking_) co_return;
  QPointer<HomePageState> self(this);
  const auto conn = connection_;
  wayPicking_ = true;
  std::optional<QString> error;
  std::exception_ptr failure;
  // The switch gets toggle() as a callback for its reconnect, bound to the guard so that it does
  // nothing once the page has gone.
  QCoro::Task<std::optional<QString>> switching =
      conn->setWinWay(way, [self] { return toggleFor(self); });
  try {
    error = co_await switching;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // Cleared before the rethrow and before the dialog, so neither a failure nor an open message
  // blocks the next switch.
  wayPicking_ = false;
  if (failure) std::rethrow_exception(failure);
  if (error) co_await tellUser(L().homeSwitchWayFailedTitle(), *error);
}

void HomePageState::setMode(const QString& mode) {
  spawn(connection_->setMode(mode), QStringLiteral("homeSetMode"));
}

void HomePageState::openRules() {
  if (page_ && deps_.openRules) deps_.openRules(page_, connection_);
}

void HomePageState::openNodeSheet() {
  if (!page_) return;
  // Done first, so the sheet opens without latency results that have expired.
  connection_->pruneExpiredLatency();
  if (deps_.openNodeSheet) {
    deps_.openNodeSheet(page_, connection_,
                        connection_->airportMode() ? subUpdater() : HomeSubUpdate{});
  }
}

// ---------------------------------------------------------------- dialogs

QCoro::Task<> HomePageState::tellUser(QString title, QString body) {
  if (!page_) co_return;
  co_await showInfoDialog(page_, std::move(body), std::move(title), L().ok());
}

// Three outcomes: true for the action button, false for cancel, and no value when there is no page
// or the dialog closes without an answer. Callers must keep the last two apart if the difference
// matters.
QCoro::Task<std::optional<bool>> HomePageState::askUser(QString title, QString body,
                                                        QString actionLabel) {
  if (!page_) co_return std::nullopt;
  // The declining button says cancel; the shade closes without an answer.
  const QString cancel = L().cancel();
  // Task by name, as in tellNoPlan.
  QCoro::Task<std::optional<bool>> shown =
      showGlassDialog<bool>(page_, [=](OverlayRoute* route) {
        return new GlassDialog(
            title, GlassDialog::text(body),
            {new GlassDialogAction(cancel, [route] { route->pop(false); }),
             new GlassDialogAction(actionLabel, [route] { route->pop(true); }, true)});
      });
  co_return co_await std::move(shown);
}

// Shows the dialog at once and returns the function that closes it. That function can always be
// called: it does nothing without a page stack, after the route has gone, or when called again on
// a removed route.
std::function<void()> HomePageState::showBusy(const QString& title, const QString& hint) {
  RootPageStack* stack = page_ ? RootPageStack::of(page_) : nullptr;
  if (!stack) return [] {};
  const QPointer<OverlayRoute> route = pushBusyRoute(stack, title, hint);
  return [route] {
    if (route && route->isActive()) route->remove();
  };
}

// ------------------------------------------------------------ notifications

void HomePageState::onControllerChanged() {
  pushTray();
  if (!clockRemeasured_) {
    // Set before the spawn, because a QCoro task starts running as soon as it is called and a
    // change reported from inside it would start a second measurement. The clock is thus measured
    // once per object, at the first notification.
    clockRemeasured_ = true;
    spawn(remeasureClock(), QStringLiteral("homeRemeasureClock"));
  }
  if (rebuild_) rebuild_();
}

QCoro::Task<> HomePageState::remeasureClock() {
  // The step needs nothing of the page: it runs on with copies.
  const auto measure = deps_.measureClock;
  const auto record = deps_.recordClockSkew;
  const auto hand = deps_.setClockOffsetMs;
  if (!measure) co_return;
  const std::optional<int> seconds = co_await measure();
  if (!seconds) {
    DiagLog::add(QStringLiteral("时钟: 公共授时没能给出可信结论,保持上次结论"));
    co_return;
  }
  if (record) record(*seconds);
  // The correction is the opposite of the measured skew: a clock 5 s behind gives -5 and so +5000
  // ms, one 3 s ahead gives 3 and so -3000 ms. The LL factor does the multiplication in 64 bits.
  const qint64 ms = -1000LL * *seconds;
  bool accepted = false;
  if (hand) accepted = co_await hand(ms);
  if (accepted) {
    DiagLog::add(QStringLiteral("时钟: 已把校正 ") + QString::number(ms) +
                 QStringLiteral("ms 下发给内核(正数=把慢了的钟往前补)"));
  } else {
    // The runner takes no offset; the correction goes into the core's
    // configuration at the next connect.
    DiagLog::add(QStringLiteral("时钟: 校正 ") + QString::number(ms) +
                 QStringLiteral("ms 已记下,下次连接时随内核配置生效"));
  }
}

// ------------------------------------------------------------ card values

bool HomePageState::busyState() const {
  // The plan recheck counts as busy because it runs before the status leaves "disconnected".
  return isMoving(connection_->status()) || connection_->planRechecking();
}

QString HomePageState::connectSubtitle() const {
  const QString status = connection_->status();
  if (status == u"connected") {
    // The duration is worked out at the moment of the call, so it advances only when the page asks
    // again.
    return L().homeDurationLabel() + QLatin1Char(' ') +
           formatDuration(connection_->connectedSince(), scheduler().wallMs());
  }
  if (status == u"connecting") return L().homeConnectingSub();
  return L().homeTagline();
}

QString HomePageState::rulesSourceValue() const {
  // Custom rules that are on but empty get the label without a number, so no count of 0 appears.
  if (!connection_->customRulesOn()) return L().homeRulesDefault();
  const int count = int(connection_->customRules().size());
  return count >= 1 ? L().homeRulesValueCustomN(arg::RuleCount{count}) : L().homeRulesCustom();
}

QString HomePageState::buttonLabel() const {
  const QString status = connection_->status();
  if (status == u"connected") return L().homeBtnDisconnect();
  if (status == u"disconnecting") return L().homeBtnDisconnecting();
  if (status == u"connecting") return L().homeBtnConnecting();
  // Any status not named above, "disconnected" included, offers to connect.
  return L().connect();
}

}  // namespace tarnwick::app
