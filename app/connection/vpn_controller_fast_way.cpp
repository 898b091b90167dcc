// VpnController: the fast way. The runner starts the proxy core as a local
// proxy and points the system proxy at it ("fastModeEnable"), ends it
// ("fastModeDisable") and reports on it ("fastModeStatus"); the controller
// talks to the running core through the core's own loopback controller for
// live mode changes and traffic counters.

#include "app/async/spawn.h"
#include "app/base/diag_log.h"
#include "app/base/store.h"
#include "app/connection/controller_words.h"
#include "app/connection/mode_name.h"
#include "app/connection/native_text.h"
#include "app/connection/vpn_bridge.h"
#include "app/connection/vpn_controller.h"
#include "app/connection/win_strings.h"
#include "app/l10n/app_loc.h"
#include "app/nodes/kernel_config.h"

namespace tarnwick::app {
namespace {

using namespace controller_words;
const QString kAlreadyOn = QStringLiteral("already_on");
// An exitKind_ equal to this marks a core that ended because a stop was asked for; tickFast then
// treats the stop as the user's own and schedules no reconnect.
const QString kAsked = QStringLiteral("asked");
// Bounds the loop in fastHotSwitchMode, where the wanted mode can change again during each await.
constexpr int kHotSwitchRounds = 3;
constexpr int kHotSwitchAttemptsInConnect = 6;
constexpr int kRateLogEvery = 10;

QString notKnownNote(bool known) {
  return known ? QString() : QStringLiteral(",而且没问出状态");
}

QString detailNote(const QString& detail) {
  return detail.isEmpty() ? QString() : " 原话:" + detail;
}

}  // namespace

// Runs before the configuration is built, because the new core is given the port and secret chosen
// here. A failed pick doesn't stop the connect: ctl_ falls back to a default endpoint, and the
// methods that talk to the controller give up when its port is below 1. The meter is reset so that
// the new core's totals are not measured against the last core's.
void VpnController::prepareCtlEndpoint() {
  ctlMeter_.reset();
  QString error;
  const std::optional<CtlEndpoint> endpoint = pickEndpoint_ ? pickEndpoint_(&error) : std::nullopt;
  if (!endpoint) {
    ctl_ = CtlEndpoint();
    DiagLog::add("快速模式:挑控制口失败 " + error + " —— 这次取不到上下行速度,不影响连接");
    return;
  }
  ctl_ = *endpoint;
  DiagLog::add("快速模式:控制口 127.0.0.1:" + QString::number(ctl_.port) + "(取上下行速度用)");
}

// `noted` says whether noteRunningConfig() has already run for this attempt; connectFast passes
// false because building the configuration comes first.
ConnectResult VpnController::failConfig(const QString& error, bool noted) {
  status_ = kDisconnected;
  return configFailed(QStringLiteral("快速模式失败(配置):"), error, noted);
}

// Leaves status_ alone, so the caller sets it, as failConfig does. The log gets the raw error,
// while the message and the result carry the text from NativeText.
ConnectResult VpnController::configFailed(const QString& logPrefix, const QString& error,
                                          bool noted) {
  attemptStartedAt_.reset();
  if (noted) forgetRunningAttempt();
  DiagLog::add(logPrefix + error);
  const QString text = NativeText::forDetail(error, QStringLiteral("配置"));
  setMessage(L().vpnConfigError(arg::Error{text}));
  return ConnectFailed{text, false, QStringLiteral("config_error")};
}

// Reached only after noteRunningConfig(), so the noted attempt is forgotten without asking, unlike
// in configFailed.
QCoro::Task<ConnectResult> VpnController::failFastStart(const QString& code,
                                                        const QString& detail) {
  status_ = kDisconnected;
  attemptStartedAt_.reset();
  forgetRunningAttempt();
  const QString text = WinStrings::failure(code, detail);
  DiagLog::add("快速模式失败(" + code + "):" + detail);
  setMessage(L().vpnConnectFailedWhy(arg::Reason{text}), MsgKind::failed);
  co_return ConnectFailed{text, true, code};
}

// entryStopGen is the value of stopGen_ when the caller began; a different value after an await
// means a stop came in between, and the attempt is dropped. ConnectStarted is also returned for
// dropped attempts and for a restart that kept the old core, so it doesn't prove that a connection
// is up: status_ tells that.
QCoro::Task<ConnectResult> VpnController::connectFast(quint64 entryStopGen,
                                                      std::optional<quint64> autoOffGen) {
  // Keeps the controller alive across the awaits below. It may still be disposed meanwhile, hence
  // the disposed_ checks after them.
  const auto self = shared_from_this();
  prepareCtlEndpoint();
  if (stopGen_ != entryStopGen || disposed_ || (autoOffGen && autoSwitchedOff(*autoOffGen))) {
    co_return ConnectStarted{};
  }

  // Selection and mode are copied here because both can change while the runner works; the copies
  // are compared with the members once the core is up.
  const int entrySelected = selected_;
  const QString name = nodeNameAt(entrySelected);
  const QString builtMode = mode_;
  const QList<CustomRule> rules = customRulesOn_ ? customRules_ : QList<CustomRule>();
  KernelBuildOptions options;
  options.mode = builtMode;
  options.ctlPort = ctl_.port;
  options.ctlSecret = ctl_.secret;
  options.customRules = rules;
  QString error;
  const std::optional<QString> built = buildCoreConfig(entrySelected, options, &error);
  if (!built) co_return failConfig(error, false);
  const QString config = *built;
  noteRunningConfig();

  QString started = "快速模式:起内核 节点=" + name + " 共" + QString::number(nodes_.size()) +
                    "个 模式=" + builtMode;
  if (!rules.isEmpty()) started += " 自定义规则=" + QString::number(rules.size()) + "条";
  DiagLog::add(started);
  if (ruleSetDir_.isEmpty()) {
    DiagLog::add(QStringLiteral(
        "⚠️ 这次连接【不带】国内直连规则(分流数据没准备好),所有流量都走机场。"));
  }

  // tickFast reads stopping_ as a stop that was asked for, so a value left over from the previous
  // core would keep a real failure of this one from being reconnected.
  stopping_ = false;
  status_ = QStringLiteral("connecting");
  setMessage(L().vpnConnectingNodeFast(arg::ServerName{name}), MsgKind::connecting);

  FastModeResult result = co_await vpn_.fastModeEnable(config);
  if (disposed_) co_return ConnectStarted{};
  if (result.ok && result.code == kAlreadyOn && stopGen_ == entryStopGen) {
    // An older core is still alive: the runner kept it, so neither this
    // configuration nor its controller port and secret are live. Replace it
    // once; a second "already_on" is a failure, not a connection.
    DiagLog::add(QStringLiteral(
        "快速模式:旧内核还在跑(already_on),这次的配置没生效 —— 先关掉再开一次"));
    co_await vpn_.fastModeDisable();
    if (disposed_) co_return ConnectStarted{};
    if (stopGen_ != entryStopGen) co_return ConnectStarted{};
    result = co_await vpn_.fastModeEnable(config);
    if (disposed_) co_return ConnectStarted{};
    if (result.code == kAlreadyOn) result.ok = false;
  }
  // The runner's own status has the last word: a result that says ok still counts as a failure
  // when no running core is reported.
  co_await refreshFastStatus();
  if (disposed_ || stopGen_ != entryStopGen) co_return ConnectStarted{};
  if (!result.ok || !fastRunning_) co_return co_await failFastStart(result.code, result.detail);

  // Must follow refreshFastStatus(), which overwrites fastPort_ with the port from the status.
  if (result.port > 0) fastPort_ = result.port;
  status_ = kConnected;
  if (snapshotDirty_) persistRunning();
  if (!connectedSince_) connectedSince_ = scheduler_.steadyMs();
  setMessage(L().vpnConnectedFast(arg::Port{fastPort_}), MsgKind::connected);
  DiagLog::add("快速模式:已开,端口 " + QString::number(fastPort_));
  // Takes the mode the configuration was built with, not mode_, which may have moved on. The
  // difference between the two is what asks for the live switch below.
  coreMode_ = builtMode;

  bool modeInOrder = mode_ == coreMode_;
  if (!modeInOrder) {
    modeInOrder = co_await fastHotSwitchMode(kHotSwitchAttemptsInConnect);
    if (disposed_) co_return ConnectStarted{};
  }
  if (stopGen_ != entryStopGen) co_return ConnectStarted{};
  // select() returns early while busy_, leaving a new pick to this check. With entry selection 0,
  // a pick of 1 during the start restarts the core; going to 1 and back to 0 does not. An index
  // outside the list is ignored.
  const bool selectionChanged = selected_ != entrySelected && indexInList(selected_);
  if (modeInOrder && !selectionChanged) co_return ConnectStarted{};

  QString changed = QStringLiteral("快速模式:连接中途改了");
  if (selectionChanged) changed += "线路「" + nodeNameAt(selected_) + "」";
  if (!modeInOrder) {
    if (selectionChanged) changed += QStringLiteral("和");
    changed += "模式「" + mode_ + "」(控制口没切过去)";
  }
  DiagLog::add(changed + " —— 按最新的重起一次");
  // This calls connectFast again, which may find yet another change and come back here. The same
  // entryStopGen is handed on, so one stop ends the whole chain.
  co_return co_await restartInsideConnect(entryStopGen, autoOffGen, selectionChanged);
}

// Replaces the core that connectFast has just started, when the selection or the mode changed
// meanwhile and could not be applied live.
QCoro::Task<ConnectResult> VpnController::restartInsideConnect(quint64 entryStopGen,
                                                               std::optional<quint64> autoOffGen,
                                                               bool selectionChanged) {
  const auto self = shared_from_this();
  if (autoOffGen && autoSwitchedOff(*autoOffGen)) co_return ConnectStarted{};
  stopping_ = true;
  const FastModeResult stopped = co_await vpn_.fastModeDisable();
  if (disposed_) co_return ConnectStarted{};
  co_await refreshFastStatus();
  if (disposed_ || stopGen_ != entryStopGen) co_return ConnectStarted{};
  stopping_ = false;
  // Only a status that is known and says "not running" allows a new start; an unknown status is
  // treated as the old core still running.
  if (fastStatusKnown_ && !fastRunning_) {
    status_ = kDisconnected;
    co_return co_await connectFast(entryStopGen, autoOffGen);
  }
  status_ = kConnected;
  DiagLog::add("快速模式:要重起时旧内核没停下来(" + stopped.code + notKnownNote(fastStatusKnown_) +
               "),维持原样");
  // When only the mode changed, revertModeToCore gives the message. Otherwise it stays quiet and
  // showKeepOld names the server still in use.
  if (!selectionChanged) {
    revertModeToCore(false);
  } else {
    revertModeToCore(true);
    showKeepOld(stopped.code, stopped.detail);
  }
  co_return ConnectStarted{};
}

// Takes the name from the running snapshot, since selected_ already holds the new pick. Setting
// restartOutcomeSet_ keeps restartFast from replacing this message with its success text.
void VpnController::showKeepOld(const QString& code, const QString& detail) {
  restartOutcomeSet_ = true;
  const QString why = WinStrings::failure(code, detail);
  if (snapshot_.selName) {
    setMessage(L().vpnFastSwitchFailedKeepOld(arg::PreviousServer{*snapshot_.selName},
                                              arg::Reason{why}));
  } else {
    setMessage(L().vpnFastSwitchFailedKeepOldUnnamed(arg::Reason{why}));
  }
}

// Brings the shown mode back to the one the core runs. If the user asked for "Global" and the core
// stayed on another mode, mode_ returns to that one, is stored, and the message names both. If
// they already agree, the switch is reported as done. `quiet` leaves out the message because the
// caller shows its own.
void VpnController::revertModeToCore(bool quiet) {
  if (mode_ != coreMode_) {
    restartOutcomeSet_ = true;
    const QString wanted = mode_;
    mode_ = coreMode_;
    // The mode the user asked for may already be in the store, so the reverted one is written too.
    spawn(Store::saveMode(mode_), QStringLiteral("vpn store mode"));
    DiagLog::add("快速模式:「" + wanted + "」没切过去,界面改回内核实际的「" + coreMode_ + "」");
    if (quiet) {
      notify();
    } else {
      setMessage(L().vpnModeNotApplied(arg::RequestedMode{modeName(wanted)},
                                       arg::ActiveMode{modeName(coreMode_)}));
    }
  } else if (!quiet) {
    setMessage(L().vpnSwitchedToMode(arg::ModeName{modeName(mode_)}));
  }
}

// busy_ is held throughout: tickFast then doesn't refresh the status, and select() leaves a new
// pick to the connect in flight. successMessage is a function because it is called only at the
// end, when it can name the latest selection.
QCoro::Task<> VpnController::restartFast(std::function<QString()> successMessage, bool forMode) {
  const auto self = shared_from_this();
  busy_ = true;
  ++fastRestartGen_;
  attemptConfigNoted_ = false;
  restartOutcomeSet_ = false;
  const quint64 entryStopGen = stopGen_;
  const int entrySelected = selected_;
  setMessage(L().vpnFastSwitching());
  stopping_ = true;
  try {
    const FastModeResult stopped = co_await vpn_.fastModeDisable();
    if (disposed_) co_return;
    co_await refreshFastStatus();
    if (disposed_) co_return;
    if (stopGen_ == entryStopGen) {
      stopping_ = false;
      if (fastRunning_ || !fastStatusKnown_) {
        status_ = kConnected;
        DiagLog::add("快速模式:切换时旧内核没停下来(" + stopped.code +
                     notKnownNote(fastStatusKnown_) + "),维持原样" + detailNote(stopped.detail));
        // A pick made during a mode change also failed to take effect, so even then the message is
        // about the server.
        if (forMode && selected_ == entrySelected) {
          revertModeToCore(false);
        } else {
          revertModeToCore(true);
          showKeepOld(stopped.code, stopped.detail);
        }
        notify();
      } else {
        notify();
        const ConnectResult result = co_await connectFast(entryStopGen);
        if (disposed_) co_return;
        // ConnectStarted alone is not enough here: the old core may have been kept, with its own
        // message already set, or a stop may have come.
        if (std::holds_alternative<ConnectStarted>(result) && !restartOutcomeSet_ &&
            stopGen_ == entryStopGen && successMessage) {
          setMessage(successMessage());
        }
      }
    }
  } catch (const std::exception& e) {
    // The exception ends here so that busy_ is still cleared below; left set, it would keep
    // tickFast from refreshing the status.
    DiagLog::add(QStringLiteral("快速模式:重起出错 ") + QString::fromUtf8(e.what()));
  }
  busy_ = false;
  notify();
}

// Tries to bring the running core to mode_ without a restart; false tells the caller that a
// restart is needed. If the user picks a second mode during round one, coreMode_ becomes the first
// and round two sends the second.
QCoro::Task<bool> VpnController::fastHotSwitchMode(int attempts) {
  const auto self = shared_from_this();
  for (int round = 0; round < kHotSwitchRounds; ++round) {
    if (mode_ == coreMode_) co_return true;
    if (ctlRefused_ || ctl_.port < 1) co_return false;
    std::function<QString()> currentMode = [this] { return mode_; };
    const CoreControllerClient::SwitchOutcome outcome =
        co_await ctlClient_.switchMode(ctl_, std::move(currentMode), attempts);
    if (disposed_) co_return false;
    if (outcome.status != CoreControllerClient::Switch::switched) {
      // Only an outright refusal is remembered, and further calls then return false at once. A
      // controller that merely gave no answer is tried again at the next change.
      if (outcome.status == CoreControllerClient::Switch::refused) ctlRefused_ = true;
      co_return false;
    }
    coreMode_ = outcome.mode;
  }
  co_return mode_ == coreMode_;
}

QCoro::Task<> VpnController::disconnectFast() {
  const auto self = shared_from_this();
  status_ = QStringLiteral("disconnecting");
  setMessage(L().vpnDisconnecting());
  const FastModeResult stopped = co_await vpn_.fastModeDisable();
  if (disposed_) co_return;
  co_await refreshFastStatus();
  if (disposed_) co_return;
  connectedSince_.reset();
  upRate_ = 0;
  downRate_ = 0;
  // An unknown status counts as still running, so the user is never told "disconnected" without
  // the runner confirming it.
  if (fastRunning_ || !fastStatusKnown_) {
    status_ = kConnected;
    message_ = L().vpnDisconnectFailedWhy(arg::Reason{WinStrings::failure(stopped.code,
                                                                          stopped.detail)});
    msgKind_ = MsgKind::other;
    DiagLog::add("快速模式:关不掉(" + stopped.code + notKnownNote(fastStatusKnown_) + ")" +
                 detailNote(stopped.detail));
  } else {
    status_ = kDisconnected;
    message_ = L().vpnDisconnected();
    msgKind_ = MsgKind::other;
  }
  notify();
}

// fastRunning_ means something only together with fastStatusKnown_, so callers that act on a
// stopped core check both.
QCoro::Task<> VpnController::refreshFastStatus() {
  const auto self = shared_from_this();
  const FastModeStatus status = co_await vpn_.fastModeStatus();
  if (disposed_) co_return;
  fastStatusKnown_ = status.known;
  fastRunning_ = status.running;
  fastPort_ = status.port;
  proxyIsOurs_ = status.proxyIsOurs;
  exitKind_ = status.exitKind;
}

// One heartbeat of the fast way: reads the runner's status, lets fastTickDecision choose what to
// show, then handles reconnecting and traffic rates. A tick that starts while another is still
// waiting does nothing.
QCoro::Task<> VpnController::tickFast() {
  if (fastTickBusy_) co_return;
  const auto self = shared_from_this();
  fastTickBusy_ = true;
  // Clears the flag on every way out, early co_returns included. It refers to a member, so `self`
  // must be declared before it and thus be released after it.
  struct ClearBusy {
    bool& flag;
    ~ClearBusy() { flag = false; }
  } clearBusy{fastTickBusy_};

  // Must be read before the refresh overwrites it: a core seen running before and stopped after is
  // what may start a reconnect. previousExit is kept for the same reason.
  const bool ranBefore = fastRunning_;
  const bool stopAsked = stopping_ || vpn_.stopRequestedRecently();
  const QString previousExit = exitKind_;
  const bool gap = heartbeatGap();
  if (!busy_) {
    co_await refreshFastStatus();
    if (disposed_) co_return;
  }

  const bool nativeStop = !busy_ && fastStatusKnown_ && !fastRunning_ && exitKind_ == kAsked;
  // exitKind_ keeps its value on later ticks, so comparing it with the previous one logs and
  // cancels only once.
  if (nativeStop && previousExit != kAsked) {
    DiagLog::add(QStringLiteral(
        "快速模式:托盘「断开」在界面没响应时由原生兜底关掉了,按用户断开处理,不自动重连"));
    clearAutoReconnectMessage();
    cancelAutoReconnect(true);
  }

  const FastTickView view = fastTickDecision({msgKind_, message_, proxyIsOurs_, fastRunning_,
                                              busy_, status_, stopAsked || nativeStop, ranBefore});
  if (!view.unchanged) {
    status_ = view.status;
    message_ = view.message;
    msgKind_ = view.message.isEmpty() ? MsgKind::none : view.kind;
    if (!view.logLine.isEmpty()) {
      DiagLog::add(view.logLine +
                   (exitKind_.isEmpty() ? QString() : "(exitKind=" + exitKind_ + ")"));
    }
    if (status_ == kConnected) {
      if (!connectedSince_) connectedSince_ = scheduler_.steadyMs();
      if (hooks_.noteConnectedForAutoReconnect) hooks_.noteConnectedForAutoReconnect();
    } else {
      connectedSince_.reset();
      stopping_ = false;
      // Reconnecting is considered only for a core that was running, is now known to have gone,
      // and was not asked to stop. A kill by another program is checked first and a heartbeat gap
      // second; both cancel, and only what remains is scheduled.
      if (ranBefore && fastStatusKnown_ && !stopAsked && !nativeStop) {
        if (exitKind_ == u"killed") {
          message_ = L().vpnFastKernelKilled();
          msgKind_ = MsgKind::failed;
          DiagLog::add(QStringLiteral("快速模式:内核被其他程序结束(core_killed),按规定不自动重连"));
          cancelAutoReconnect(true);
        } else if (gap) {
          DiagLog::add(QStringLiteral(
              "自动重连:心跳断过一截(我们没看见中间发生了什么),这次不重连"));
          cancelAutoReconnect(true);
        } else if (hooks_.scheduleAutoReconnect) {
          hooks_.scheduleAutoReconnect(QString(), QString());
        }
      }
    }
    if (status_ == kConnected) {
      const bool sampled = co_await fetchStatsFromCtl();
      if (disposed_) co_return;
      // Without a reading the old rates would stay on show as if traffic were still flowing, so
      // they go to zero.
      if (!sampled) {
        upRate_ = 0;
        downRate_ = 0;
      }
    } else {
      upRate_ = 0;
      downRate_ = 0;
    }
  }
  notify();
}

// True means the core's controller answered, not that there is a new rate: when the meter yields
// none, upRate_ and downRate_ keep their values.
QCoro::Task<bool> VpnController::fetchStatsFromCtl() {
  const auto self = shared_from_this();
  if (ctl_.port < 1) co_return false;
  const std::optional<CtlTraffic> totals = co_await ctlClient_.traffic(ctl_);
  if (disposed_ || !totals) co_return false;
  const std::optional<TrafficRateMeter::Rates> rates =
      ctlMeter_.add(totals->upTotal, totals->downTotal, scheduler_.steadyMs());
  if (!rates) co_return true;
  upRate_ = rates->up;
  downRate_ = rates->down;
  if (++ctlSampleCount_ % kRateLogEvery == 0) {
    DiagLog::add("上下行: 上行 " + QString::number(upRate_) + "B/s 下行 " +
                 QString::number(downRate_) + "B/s(取自快速模式控制口)");
  }
  // The tick that asked tells of the new rates with the rest of its news.
  co_return true;
}

}  // namespace tarnwick::app
