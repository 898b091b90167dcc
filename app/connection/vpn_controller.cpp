/*
 * Runs the app's VPN connection: it holds the nodes, the selection, the mode and the way of
 * connecting, and carries out requests to connect, disconnect and switch mode. The requests are
 * coroutines, so other calls can run while they wait; they keep the controller alive through a
 * shared pointer and afterwards look again at disposed_ and at counters such as stopGen_. A stop
 * raises that counter, which is how a connect still on its way learns that it was overtaken. Fast
 * mode has its own steps, while the TUN way is reached through hooks_. Once start has been called,
 * a periodic tick polls the way in use and extends the speed history.
 */
#include "app/connection/vpn_controller.h"

#include <exception>

#include "app/async/spawn.h"
#include "app/base/diag_log.h"
#include "app/base/diag_log_file.h"
#include "app/base/store.h"
#include "app/base/update_reconnect_marker.h"
#include "app/base/win_prefs.h"
#include "app/connection/controller_words.h"
#include "app/connection/mode_name.h"
#include "app/connection/vpn_bridge.h"
#include "app/l10n/app_loc.h"
#include "app/net/share_link.h"
#include "app/nodes/kernel_config.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

// Also the spacing of the speed history, since a tick ends by adding one sample to it.
constexpr auto kTickPeriod = 1s;

using namespace controller_words;

// Flushing at once keeps the line even if the process ends during the connect or disconnect that
// follows.
void logAndFlush(const QString& line) {
  DiagLog::add(line);
  DiagLogFile::flush();
}

// Clears the busy mark of a connect request however the request ends.
class BusyScope {
 public:
  // The function must not be empty: the destructor calls it unchecked, and an exception leaving a
  // destructor ends the program.
  explicit BusyScope(std::function<void()> end) : end_(std::move(end)) {}
  ~BusyScope() { end_(); }
  // A copy would run the end function a second time and could clear the mark of a later request.
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  std::function<void()> end_;
};

}  // namespace

// The hooks are filled in a second step because weak_from_this and shared_from_this work only once
// a shared_ptr owns the object, which is not yet so inside the constructor.
std::shared_ptr<VpnController> VpnController::create(VpnControllerDeps deps,
                                                     VpnControllerHooks hooks) {
  std::shared_ptr<VpnController> controller(new VpnController(std::move(deps), std::move(hooks)));
  controller->fillOwnHooks();
  return controller;
}

VpnController::VpnController(VpnControllerDeps deps, VpnControllerHooks hooks)
    : scheduler_(deps.scheduler),
      vpn_(deps.vpn),
      brand_(std::move(deps.brand)),
      hooks_(std::move(hooks)),
      pickEndpoint_(std::move(deps.pickEndpoint)),
      ctlClient_(deps.http, deps.scheduler),
      accountEpoch_(Store::accountEpoch()),
      ruleSetAssets_(std::move(deps.ruleSetAssets)) {
  // Begins as completed, so a connect made before start() does not wait for a load that nobody has
  // begun.
  modeLoad_.complete();
}

VpnController::~VpnController() = default;

void VpnController::start() {
  if (disposed_) return;
  // The controller owns the timer, so a strong pointer in the callback would keep the controller
  // alive through its own member.
  const std::weak_ptr<VpnController> weak = weak_from_this();
  tickTimer_ = scheduler_.periodic(kTickPeriod, [weak] {
    if (const auto self = weak.lock()) spawn(self->tick(), QStringLiteral("vpn tick"));
  });
  if (hooks_.onStart) hooks_.onStart();
  spawn(prepareRuleSets(), QStringLiteral("vpn rule sets"));
  spawn(loadWay(), QStringLiteral("vpn load way"));
  spawn(loadAutoReconnect(), QStringLiteral("vpn load auto-reconnect"));
  // Put in place before loadMode is spawned, so a connect from here on waits for the stored mode.
  // Copies of a Completion share their state: loadMode completes its copy and thereby releases
  // those waiting on modeLoad_.
  Completion<> modeLoaded;
  modeLoad_ = modeLoaded;
  spawn(loadMode(modeLoaded), QStringLiteral("vpn load mode"));
  spawn(ensureLocalState(), QStringLiteral("vpn local state"));
}

// The flag goes up before the hooks run, so nothing they set off emits changed() any more, and
// coroutines that resume later see it and back out.
void VpnController::dispose() {
  if (disposed_) return;
  disposed_ = true;
  if (hooks_.onDispose) hooks_.onDispose();
  tickTimer_.cancel();
  cancelAutoReconnect(true);
}

void VpnController::notify() {
  if (!disposed_) emit changed();
}

void VpnController::setMessage(const QString& text, MsgKind kind) {
  message_ = text;
  messageText_ = nullptr;
  msgKind_ = text.isEmpty() ? MsgKind::none : kind;
  notify();
}

// Keeps the function so that message() can form the text anew at each read. The first result is
// stored as well, as the mark by which message() notices that message_ has been overwritten since.
void VpnController::setMessage(std::function<QString()> text, MsgKind kind) {
  messageTextSet_ = text ? text() : QString();
  message_ = messageTextSet_;
  messageText_ = std::move(text);
  msgKind_ = message_.isEmpty() ? MsgKind::none : kind;
  notify();
}

QString VpnController::message() const {
  // A step that wrote another text since replaced it.
  if (messageText_ && message_ == messageTextSet_) return messageText_();
  return message_;
}

// Any state other than the three tested, an empty one included, reads as disconnected.
QString VpnController::statusText() const {
  if (status_ == kConnected) return L().connected();
  if (status_ == kConnecting) return L().vpnStatusConnecting();
  if (status_ == u"disconnecting") return L().vpnStatusDisconnecting();
  return L().vpnStatusDisconnected();
}

QString VpnController::nodeNameAt(int index) const {
  return indexInList(index) ? nodes_[index].name : QString();
}

QString VpnController::nodeName() const {
  return indexInList(selected_) ? nodes_[selected_].name : L().vpnNoNodeYet();
}

// Worked out on first use and kept until setNodes clears it. Code that changes nodes_ elsewhere
// has to clear it too, or the tags would still describe the old list.
const QStringList& VpnController::nodeTags() const {
  if (!nodeTags_) nodeTags_ = KernelConfig::tagsFor(nodes_);
  return *nodeTags_;
}

// Gives the name of the node the running configuration was made with, if the selection has since
// moved to another. Nodes are compared by the key of their link and not by position, so a node
// that only moved within the list still matches.
std::optional<QString> VpnController::runningNodeIfStale() const {
  if (status_ != kConnected || !snapshot_.selKey || !snapshot_.selName || !indexInList(selected_)) {
    return std::nullopt;
  }
  // Asked at every tick while connected: the key is worked out again only
  // for another link.
  const QString& link = nodes_[selected_].link;
  if (!selectedKey_ || selectedKey_->first != link) selectedKey_.emplace(link, ShareLink::connKeyOf(link));
  if (selectedKey_->second == *snapshot_.selKey) return std::nullopt;
  return snapshot_.selName;
}

QString VpnController::wayLogName() const {
  return way_ == kFast ? QStringLiteral("快速模式") : QStringLiteral("虚拟网卡");
}

// List and selection change together before the single notify, so a listener does not see the new
// list with the old index. The index is not checked here; nodeName and connect test it with
// indexInList.
void VpnController::setNodes(QList<ProxyNode> nodes, int selected) {
  nodes_ = std::move(nodes);
  nodeTags_.reset();
  selected_ = selected;
  notify();
}

void VpnController::setSelected(int index) {
  selected_ = index;
  notify();
}

// ---- start-up loads ----

QCoro::Task<> VpnController::loadWay() {
  const auto self = shared_from_this();
  const QString stored = co_await WinPrefs::getConnectWay();
  if (disposed_) co_return;
  way_ = stored;
  co_await refreshFastStatus();
  if (disposed_) co_return;
  // What is actually running wins over the stored choice, which is corrected to match.
  if (fastRunning_ && way_ != kFast) {
    way_ = kFast;
    spawn(WinPrefs::setConnectWay(kFast), QStringLiteral("vpn store way"));
    DiagLog::add(QStringLiteral("开机发现快速模式还开着,界面按实际状态显示"));
    notify();
    co_return;
  }
  // The reverse case: fast mode is stored but not running. If the tunnel is up or coming up, the
  // way becomes TUN; with neither running, the stored choice stands.
  if (!fastRunning_ && way_ == kFast) {
    const std::optional<QString> tunnel = co_await vpn_.status();
    if (disposed_) co_return;
    if (tunnel && (*tunnel == kConnected || *tunnel == kConnecting)) {
      way_ = kTun;
      spawn(WinPrefs::setConnectWay(kTun), QStringLiteral("vpn store way"));
      DiagLog::add("开机发现虚拟网卡隧道还开着(" + *tunnel + "),界面按实际状态显示虚拟网卡");
    }
  }
  notify();
}

QCoro::Task<> VpnController::loadMode(Completion<> done) {
  const auto self = shared_from_this();
  const QString stored = co_await Store::getMode();
  // setMode raises modeChosen_, so a choice made while this load was waiting is not overwritten by
  // the older stored one.
  if (!disposed_ && !modeChosen_ && stored != mode_) {
    mode_ = stored;
    notify();
  }
  // Completed after a dispose too, as a connect may still be waiting on it.
  done.complete();
}

QCoro::Task<> VpnController::loadAutoReconnect() {
  const auto self = shared_from_this();
  const bool on = co_await Store::getAutoReconnect();
  if (!disposed_) autoReconnect_ = on;
}

// The first caller starts the load and later ones wait on the same completion, so the files are
// read once. When it is already complete, the wait ends at once.
QCoro::Task<> VpnController::ensureLocalState() {
  if (!localStateLoad_) {
    localStateLoad_.emplace();
    spawn(loadLocalState(*localStateLoad_), QStringLiteral("vpn local state"));
  }
  const Completion<> load = *localStateLoad_;
  co_await load;
}

QCoro::Task<> VpnController::loadLocalState(Completion<> done) {
  const auto self = shared_from_this();
  try {
    QList<CustomRule> rules = co_await CustomRules::load();
    const bool on = co_await Store::getCustomRulesOn();
    if (!disposed_) {
      customRules_ = std::move(rules);
      customRulesOn_ = on;
      const std::optional<Store::Json> stored = co_await Store::getRunningSnapshot();
      // A snapshot that already has nodesFp stays, so the stored one does not replace a newer one
      // taken while this load was waiting.
      if (stored && !disposed_ && !snapshot_.nodesFp) snapshot_.adopt(*stored);
    }
  } catch (const std::exception& e) {
    DiagLog::add(QStringLiteral("本地状态读取失败:") + QString::fromUtf8(e.what()));
  }
  // Reached after a failed read as well. Otherwise a connect waiting in ensureLocalState would
  // hang instead of going on with the defaults.
  notify();
  done.complete();
}

// ---- running snapshot ----

void VpnController::noteRunningConfig() {
  snapshot_ = RunningSnapshot::of(nodes_, selected_,
                                  customRulesOn_ ? customRules_ : QList<CustomRule>());
  ++runningSelectionGen_;
  attemptConfigNoted_ = true;
  // Marks the snapshot as not yet stored. persistRunning writes it and clears the mark; a
  // disconnect before that throws it away.
  snapshotDirty_ = true;
}

void VpnController::forgetRunningAttempt() {
  snapshot_ = RunningSnapshot();
  ++runningSelectionGen_;
  snapshotDirty_ = false;
}

void VpnController::persistRunning() {
  snapshotDirty_ = false;
  if (disposed_) return;
  // The store drops the write when the account changed since construction.
  spawn(Store::saveRunningSnapshot(snapshot_.toJson(), accountEpoch_),
        QStringLiteral("vpn store running snapshot"));
}

// ---- auto-reconnect seams ----

void VpnController::clearAutoReconnectMessage() {
  if (msgKind_ == MsgKind::autoReconnect) setMessage(QString(), MsgKind::none);
}

void VpnController::cancelAutoReconnect(bool quiet) {
  if (hooks_.cancelAutoReconnect) hooks_.cancelAutoReconnect(quiet);
}

// Tells an automatic attempt whether to give up. The setting alone is not enough: if it was
// switched off and on again meanwhile, autoReconnect_ is true, but the counter no longer equals
// the number the attempt began with.
bool VpnController::autoSwitchedOff(quint64 entryAutoOffGen) {
  if (disposed_) return true;
  if (autoReconnect_ && autoOffGen_ == entryAutoOffGen) return false;
  clearAutoReconnectMessage();
  DiagLog::add(QStringLiteral("自动重连:这一发途中设置里关掉了自动重连,收手"));
  notify();
  return true;
}

// ---- connect and disconnect requests ----

QCoro::Task<ConnectResult> VpnController::connect(ConnectRequest request) {
  const auto self = shared_from_this();
  // A caller that began earlier can pass the number it saw then, so a stop made before this call
  // counts as well. If it saw 4 and a disconnect has made it 5, the check further down finds them
  // unequal and sends no start.
  const quint64 entryStop = request.entryStopGen.value_or(stopGen_);
  entryStopGen_ = entryStop;
  const quint64 entryAutoOff = request.entryAutoOffGen.value_or(autoOffGen_);
  // An automatic attempt must not cancel the very reconnect it belongs to.
  if (!request.fromAutoReconnect) cancelAutoReconnect(true);
  logAndFlush("▶ 用户点了连接:方式=" + wayLogName() + " 节点=" +
              (indexInList(selected_) ? nodes_[selected_].name : QStringLiteral("(未选)")) +
              " 节点数=" + QString::number(nodes_.size()));

  if (hooks_.planGate) {
    const std::optional<PlanStatus> blocked = co_await hooks_.planGate();
    if (disposed_) co_return ConnectStarted{};
    if (blocked) co_return ConnectPlanBlocked{*blocked};
  }
  if (nodes_.isEmpty()) co_return ConnectNoNodes{};
  // Waits on a copy, because start() can put another completion into modeLoad_ in the meantime.
  const Completion<> modeLoaded = modeLoad_;
  co_await modeLoaded;
  if (disposed_) co_return ConnectStarted{};
  if (hooks_.clockWait) {
    co_await hooks_.clockWait();
    if (disposed_) co_return ConnectStarted{};
  }
  // Tested after the waits above, with no pause before busy_ is set, so two requests that waited
  // side by side cannot both get through.
  if (busy_) {
    setMessage(L().vpnConnectingPleaseWait(), MsgKind::connecting);
    co_return ConnectStarted{};
  }

  busy_ = true;
  attemptConfigNoted_ = false;
  busySince_ = scheduler_.steadyMs();
  progressHint_ = 0;
  notify();
  spawn(logConflicts(), QStringLiteral("vpn conflict log"));
  // Runs at whichever co_return below ends the request. It may use this because self was declared
  // earlier and is therefore destroyed later.
  const BusyScope busyScope([this] {
    busy_ = false;
    busySince_.reset();
    notify();
  });

  co_await ensureLocalState();
  fromAutoReconnect_ = request.fromAutoReconnect;
  // Catches a stop that came during the waits; without it the start would go out after the user's
  // disconnect.
  if (stopGen_ != entryStop) {
    DiagLog::add(
        QStringLiteral("连接:还没发 start 用户就停了(点了断开 / 换了连接方式 / 退出登录),这次不连"));
    co_return ConnectStarted{};
  }
  if (disposed_) {
    DiagLog::add(QStringLiteral("连接:控制器已销毁或账号已经切换,这次不连"));
    co_return ConnectStarted{};
  }
  if (request.fromAutoReconnect && (entryAutoOff != autoOffGen_ || !autoReconnect_)) {
    DiagLog::add(
        QStringLiteral("连接:自动重连那一发还没发 start,设置里就关掉了自动重连,这次不连"));
    clearAutoReconnectMessage();
    co_return ConnectStarted{};
  }
  userDisconnected_ = false;
  if (way_ == kFast) {
    co_return co_await connectFast(entryStop, request.fromAutoReconnect
                                                  ? std::optional<quint64>(entryAutoOff)
                                                  : std::nullopt);
  }
  if (!hooks_.connectViaNative) co_return ConnectStarted{};
  // Awaiting the attempt here, instead of handing its task on, keeps busyScope alive and the
  // request busy until the attempt has ended.
  co_return co_await hooks_.connectViaNative();
}

QCoro::Task<> VpnController::logConflicts() {
  const auto self = shared_from_this();
  const QStringList conflicts = co_await vpn_.detectNetworkConflicts();
  if (disposed_ || conflicts.isEmpty()) co_return;
  logAndFlush("网络冲突诊断(点连接时): " + conflicts.join(QStringLiteral(" | ")));
}

// Sets the marks of a user's own disconnect before the shared work. disconnectAndConfirmDown calls
// internalDisconnect directly and leaves these marks as they are.
QCoro::Task<> VpnController::disconnect() {
  const auto self = shared_from_this();
  ++userDisconnectGen_;
  userDisconnected_ = true;
  spawn(in_app_update::clearReconnectMarker(), QStringLiteral("clear update reconnect marker"));
  co_await internalDisconnect();
}

QCoro::Task<> VpnController::internalDisconnect() {
  const auto self = shared_from_this();
  if (hooks_.cancelRetests) hooks_.cancelRetests(QStringLiteral("断开"));
  QString state;
  if (attemptStartedAt_) {
    state = QString::number((scheduler_.steadyMs() - *attemptStartedAt_) / 1000) +
            QStringLiteral("秒前开始连的");
  } else if (status_ == kConnected) {
    // The status both ways keep; the TUN watch's own flag never sees fast mode.
    state = QStringLiteral("(已连上,不在建连中)");
  } else {
    state = QStringLiteral("(没在连,空点了一下)");
  }
  logAndFlush("■ 用户点了断开:" + state + " 方式=" + wayLogName());

  attemptStartedAt_.reset();
  stopping_ = true;
  dropSeen_ = false;
  startAwaitingUp_ = false;
  if (snapshotDirty_) forgetRunningAttempt();
  if (hooks_.stopModeSync) hooks_.stopModeSync();
  // Raised before the first pause, so a connect that is waiting sees the stop as soon as it
  // resumes.
  ++stopGen_;
  cancelAutoReconnect(false);
  clearAutoReconnectMessage();

  if (way_ == kFast) {
    co_await disconnectFast();
    co_return;
  }
  const bool confirmed = co_await vpn_.stop();
  if (disposed_) co_return;
  connectedSince_.reset();
  setMessage(confirmed ? L().vpnDisconnected() : L().vpnDisconnectUnconfirmed());
}

// Changes flags and counters without a pause and sends no stop to the runner; stopForLogout does
// that afterwards.
void VpnController::markUserStopping() {
  userDisconnected_ = true;
  spawn(in_app_update::clearReconnectMarker(), QStringLiteral("clear update reconnect marker"));
  if (hooks_.cancelRetests) hooks_.cancelRetests(QStringLiteral("用户停止连接"));
  attemptStartedAt_.reset();
  stopping_ = true;
  ++stopGen_;
  ++userDisconnectGen_;
  startAwaitingUp_ = false;
  dropSeen_ = false;
}

QCoro::Task<bool> VpnController::stopForLogout() {
  const auto self = shared_from_this();
  cancelAutoReconnect(true);
  clearAutoReconnectMessage();
  markUserStopping();
  if (way_ == kFast) {
    co_await disconnectFast();
    // An unknown status counts as not confirmed, so true means that fast mode is known to be off.
    co_return !disposed_ && fastStatusKnown_ && !fastRunning_;
  }
  // Fast mode's stop goes out in the other way too: with nothing running it
  // removes what a run that never reached its way out left of the core's
  // configuration, which holds the account's server secrets.
  co_await vpn_.fastModeDisable();
  if (disposed_) co_return false;
  co_await vpn_.stop();
  if (disposed_) co_return false;
  // The answer of stop() is not used; the polled status decides.
  co_return co_await vpn_.waitUntilDown();
}

QCoro::Task<bool> VpnController::disconnectAndConfirmDown() {
  const auto self = shared_from_this();
  co_await internalDisconnect();
  if (disposed_) co_return false;
  if (way_ == kFast) co_return fastStatusKnown_ && !fastRunning_;
  co_return co_await vpn_.waitUntilDown();
}

QCoro::Task<> VpnController::setMode(QString mode) {
  const auto self = shared_from_this();
  mode_ = mode;
  modeChosen_ = true;
  notify();
  spawn(Store::saveMode(mode), QStringLiteral("vpn store mode"));
  // With no connection, or while a request is busy, the choice is just stored and shown.
  if (status_ != kConnected || busy_) co_return;
  if (way_ != kFast) {
    if (hooks_.setModeTun) co_await hooks_.setModeTun(mode);
    co_return;
  }
  // Remembered before the hot switch: if either number differs afterwards, a stop or another
  // restart has taken over, and this call must not restart the core on top of it.
  const quint64 stopGen = stopGen_;
  const quint64 restartGen = fastRestartGen_;
  const bool switched = co_await fastHotSwitchMode(1);
  if (disposed_ || stopGen_ != stopGen || fastRestartGen_ != restartGen || busy_) co_return;
  if (!switched && mode_ != coreMode_) {
    // Copied because the text is formed later, when mode_ may already hold another choice.
    const QString wanted = mode_;
    // Named, not a temporary inside the co_await: GCC 12 mishandles
    // temporaries with destructors in a co_await expression.
    std::function<QString()> switched = [wanted] {
      return L().vpnSwitchedToMode(arg::ModeName{modeName(wanted)});
    };
    co_await restartFast(std::move(switched), true);
    co_return;
  }
  setMessage(L().vpnSwitchedToMode(arg::ModeName{modeName(mode_)}));
}

// ---- the tick ----

QCoro::Task<> VpnController::tick() {
  const auto self = shared_from_this();
  noteTickFired();
  try {
    if (hooks_.beforeTick) hooks_.beforeTick();
    if (way_ == kFast) {
      co_await tickFast();
    } else if (hooks_.tickTun) {
      co_await hooks_.tickTun();
    }
  } catch (const std::exception& e) {
    // The error ends here, so the history still gets its sample for this tick.
    DiagLog::add(QStringLiteral("心跳出错:") + QString::fromUtf8(e.what()));
  }
  recordHistorySample();
}

// Both lists grow and shrink together under the same limit, so they keep the same length and their
// entries belong to the same ticks.
void VpnController::recordHistorySample() {
  if (disposed_) return;
  downHistory_.append(downRate_);
  upHistory_.append(upRate_);
  while (downHistory_.size() > kHistorySamples) downHistory_.removeFirst();
  while (upHistory_.size() > kHistorySamples) upHistory_.removeFirst();
}

}  // namespace tarnwick::app
