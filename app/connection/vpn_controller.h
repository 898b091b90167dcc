#pragma once

// The application's one connection controller. It connects the computer to
// the selected server in one of two ways ("fast": the runner runs the proxy
// core as a local proxy behind the system proxy; "tun": the helper service
// runs it with a virtual adapter), keeps the status, routing mode, message
// line and traffic rates, and emits changed() after every change; the home
// page, the nodes page and the tray push listen to it.
//
// Everything runs on the UI thread as asynchronous steps; nothing locks.
// Each step captures the generation counters it depends on and drops its
// result when one moved (a user stop wins over a start still in flight).
//
// Lifetime: the controller is held by std::shared_ptr (create()), and every
// suspended step holds it too, so a step that resumes after its owner let
// go never touches freed memory; after dispose() each step returns at its
// next resumption without touching the runner, the store or the network.
//
// The plan gate, the node list, latency work and the other neighbours come
// in through VpnControllerHooks; a hook that is not set does nothing. The
// TUN way and auto-reconnect are the controller's own and fill their hooks
// unless the creator set them (tests replace them to watch the calls).

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/async/completion.h"
#include "app/async/scheduler.h"
#include "app/base/brand_config.h"
#include "app/base/node.h"
#include "app/connection/connect_result.h"
#include "app/connection/core_controller_client.h"
#include "app/connection/fast_tick.h"
#include "app/connection/running_snapshot.h"
#include "app/nodes/custom_rules.h"

namespace tarnwick::app {

class HttpTransport;
class VpnBridge;
struct KernelBuildOptions;

// What later parts of the connection plug in. Every hook is optional.
struct VpnControllerHooks {
  // The plan gate: a plan status when connecting is blocked.
  std::function<QCoro::Task<std::optional<PlanStatus>>()> planGate;
  // Waits until the clock has been measured, before a connect.
  std::function<QCoro::Task<>()> clockWait;
  // Cancels single-server retests, with the reason for the log.
  std::function<void(const QString& reason)> cancelRetests;
  // Auto-reconnect: schedule the next attempt, cancel the chain, and the
  // connection is up.
  std::function<void(const QString& why, const QString& shortWhy)> scheduleAutoReconnect;
  std::function<void(bool quiet)> cancelAutoReconnect;
  std::function<void()> noteConnectedForAutoReconnect;
  // The TUN way: its connect, its part of the tick, its live mode change,
  // and stopping the mode sync.
  std::function<QCoro::Task<ConnectResult>()> connectViaNative;
  std::function<QCoro::Task<>()> tickTun;
  std::function<QCoro::Task<>(QString mode)> setModeTun;
  std::function<void()> stopModeSync;
  // Mode sync after a (re)connect: arm it, and run one step while it still
  // owes tries.
  std::function<void()> armModeSync;
  std::function<void()> modeSyncStep;
  // The tunnel went down after it had been up: drop the latency results of
  // servers whose machines changed meanwhile.
  std::function<void()> dropStaleDelays;
  // Run first in every tick (daily refresh, latency expiry, waiting hints).
  std::function<void()> beforeTick;
  // Run by start() after the tick timer is up (heartbeat, rule sets, node
  // list load and the start-up pick).
  std::function<void()> onStart;
  // Run by dispose() (latency round, retests, heartbeat).
  std::function<void()> onDispose;

  // Server selection: the node list keeps a server picked during a load
  // selected once the load ends.
  std::function<void(int index)> noteSelected;
};

struct VpnControllerDeps {
  Scheduler& scheduler;
  VpnBridge& vpn;
  // The transport to the core's controller on loopback: the program gives
  // it a LoopbackHttpTransport, which keeps one connection open between the
  // requests of a second and starts no thread.
  HttpTransport& http;
  BrandConfig brand;
  // The core controller's endpoint for the next fast-way connection.
  std::function<std::optional<CtlEndpoint>(QString* error)> pickEndpoint = pickCtlEndpoint;
  // Where the built-in rule sets are read from at start.
  QString ruleSetAssets = QStringLiteral(":/assets/rulesets/");
};

struct ConnectRequest {
  bool fromAutoReconnect = false;
  std::optional<quint64> entryStopGen;
  std::optional<quint64> entryAutoOffGen;
};

class VpnController : public QObject, public std::enable_shared_from_this<VpnController> {
  Q_OBJECT

 public:
  static constexpr int kHistorySamples = 40;
  // The one "switchNode" after an accepted start aligns the core with the
  // selected server once the helper has had a moment to bring it up.
  static constexpr std::chrono::milliseconds kSwitchAfterStart{2500};

  static std::shared_ptr<VpnController> create(VpnControllerDeps deps,
                                               VpnControllerHooks hooks = {});
  ~VpnController() override;

  // Starts the 1-second tick and the start-up loads; once, by the owner.
  void start();
  // Stops the timers; steps in flight drop their results afterwards.
  void dispose();
  bool disposed() const { return disposed_; }

  // Notifies the listeners unless disposed.
  void notify();
  void setMessage(const QString& text, MsgKind kind = MsgKind::other);
  // A message read again from L() each time it is asked for, so it follows
  // a language switch for as long as it stands.
  void setMessage(std::function<QString()> text, MsgKind kind);

  // Requests.
  QCoro::Task<ConnectResult> connect(ConnectRequest request = {});
  QCoro::Task<> disconnect();
  void markUserStopping();
  QCoro::Task<bool> stopForLogout();
  QCoro::Task<bool> disconnectAndConfirmDown();
  QCoro::Task<> setMode(QString mode);

  // The fast way.
  QCoro::Task<ConnectResult> connectFast(quint64 entryStopGen,
                                         std::optional<quint64> autoOffGen = std::nullopt);
  // Stops and starts the core again with the current selection and mode;
  // `successMessage` gives the message shown when that worked.
  QCoro::Task<> restartFast(std::function<QString()> successMessage, bool forMode = false);
  QCoro::Task<bool> fastHotSwitchMode(int attempts = 1);
  QCoro::Task<> disconnectFast();
  QCoro::Task<> refreshFastStatus();
  QCoro::Task<> tickFast();
  // Samples the traffic into the rates; the caller tells of them.
  QCoro::Task<bool> fetchStatsFromCtl();

  // One tick: the way's part of it, then one history sample.
  QCoro::Task<> tick();

  // The TUN way (vpn_controller_tun_way.cpp).
  QCoro::Task<ConnectResult> connectViaNative();
  // Up to 12 "status" polls 500 ms apart: true at the first "disconnected".
  QCoro::Task<bool> tunnelReallyDown();
  static QString nativeStartFailureTextFor(const QString& code, const QString& message);
  // The TUN part of the tick and its connect watch (vpn_controller_tun_tick.cpp).
  QCoro::Task<> tickTun();

  // Auto-reconnect (vpn_controller_auto_reconnect.cpp).
  void setAutoReconnect(bool on);
  void scheduleAutoReconnect(const QString& why = {}, const QString& shortWhy = {});
  void cancelAutoReconnectChain(bool quiet = true);
  void noteConnectedForAutoReconnect();
  int reconnectAttempts() const { return reconnectAttempts_; }
  bool autoReconnectPending() const { return autoReconnectTimer_.isActive(); }
  bool reconnectAttemptRunning() const { return reconnectAttemptRunning_; }

  // The node list and the selection, as the node-list loader sets them.
  void setNodes(QList<ProxyNode> nodes, int selected);
  void setSelected(int index);

  // The running snapshot.
  QCoro::Task<> ensureLocalState();
  void noteRunningConfig();
  void forgetRunningAttempt();
  void persistRunning();

  // Getters.
  const QString& status() const { return status_; }
  bool connected() const { return status_ == u"connected" || status_ == u"connecting"; }
  QString statusText() const;
  const QString& way() const { return way_; }
  const QString& mode() const { return mode_; }
  const QString& coreMode() const { return coreMode_; }
  QString message() const;
  MsgKind msgKind() const { return msgKind_; }
  bool busy() const { return busy_; }
  bool stopping() const { return stopping_; }
  bool userDisconnected() const { return userDisconnected_; }
  QString nodeName() const;
  // The outbound tag of every node, in list order.
  const QStringList& nodeTags() const;
  // The name of the server the connection really uses when it is not the
  // selected one; nothing otherwise.
  std::optional<QString> runningNodeIfStale() const;
  const QList<ProxyNode>& nodes() const { return nodes_; }
  int selected() const { return selected_; }
  std::optional<qint64> connectedSince() const { return connectedSince_; }
  std::optional<qint64> attemptStartedAt() const { return attemptStartedAt_; }
  qint64 upRate() const { return upRate_; }
  qint64 downRate() const { return downRate_; }
  QList<qint64> upHistory() const { return upHistory_; }
  QList<qint64> downHistory() const { return downHistory_; }
  QList<CustomRule> customRules() const { return customRules_; }
  const QString& ruleSetDir() const { return ruleSetDir_; }
  bool fastStatusKnown() const { return fastStatusKnown_; }
  bool fastRunning() const { return fastRunning_; }
  int fastPort() const { return fastPort_; }
  bool proxyIsOurs() const { return proxyIsOurs_; }
  const QString& exitKind() const { return exitKind_; }
  int ctlPort() const { return ctl_.port; }
  bool ctlRefused() const { return ctlRefused_; }
  const RunningSnapshot& runningSnapshot() const { return snapshot_; }
  bool snapshotDirty() const { return snapshotDirty_; }
  bool attemptConfigNoted() const { return attemptConfigNoted_; }
  // The account epoch when the controller was made; account data is
  // stored only while it is still the store's current one.
  qint64 accountEpoch() const { return accountEpoch_; }
  quint64 stopGen() const { return stopGen_; }
  quint64 userDisconnectGen() const { return userDisconnectGen_; }
  quint64 autoOffGen() const { return autoOffGen_; }
  quint64 runningSelectionGen() const { return runningSelectionGen_; }
  quint64 fastRestartGen() const { return fastRestartGen_; }
  bool autoReconnect() const { return autoReconnect_; }

  // The rule-set folder handed to the configuration builder as its geo folder.
  void setRuleSetDir(QString dir) { ruleSetDir_ = std::move(dir); }

  // ---- Server selection, custom rules and rule sets (vpn_controller_select.cpp) ----

  // Selects server `index`; while connected, moves the running connection
  // to it: live ("switchNode") in the TUN way when the running
  // configuration holds that server, else by a reconnect with a fresh
  // configuration; by a restart of the core in the fast way.
  QCoro::Task<> select(int index, bool byUser = true);
  // Whether picking `index` now takes a reconnect (asked by the pickers).
  bool pickNeedsReconnect(int index) const;
  // Connected, nothing in flight, and no idea which servers the running
  // configuration holds (found running at start, no snapshot stored).
  bool runningListUnknown() const;
  // The user picked a server by hand; the start-up pick stays away.
  bool userPicked() const { return userPicked_; }
  // A disconnect-and-connect-again (home page, server switch) is in flight.
  bool reconnecting() const { return reconnecting_; }
  void setReconnecting(bool on);
  // Stores the custom rules and their switch; true when the running
  // connection was built with other rules.
  QCoro::Task<bool> saveCustomRules(QList<CustomRule> rules, bool on);
  QCoro::Task<bool> setCustomRulesOn(bool on);
  bool rulesDifferFromRunning() const;
  bool customRulesOn() const { return customRulesOn_; }
  // Writes the built-in rule sets through the runner and learns their folder.
  QCoro::Task<> prepareRuleSets();
  // The text for a connect the plan gate refused.
  static QString planBlockText(const PlanStatus& status);

  // ---- Way and mode switching (vpn_controller_switch.cpp) ----

  // Switches the connect way to "fast" (anything else means "tun"): stops
  // the old way, stores the new one and, when the user was connected, runs
  // `reconnect` (the home page's connect toggle) unless the user pressed
  // disconnect meanwhile. A text for the user when the way was not switched.
  QCoro::Task<std::optional<QString>> setWinWay(QString way,
                                                std::function<QCoro::Task<>()> reconnect);
  // Mode sync of the TUN way: re-sends the mode after each (re)connect until
  // the core confirms it.
  void armModeSync();
  void stopModeSync();
  void modeSyncStep();
  int modeSyncTries() const { return modeSyncTries_; }
  int modeSyncExtra() const { return modeSyncExtra_; }

 signals:
  void changed();

 private:
  VpnController(VpnControllerDeps deps, VpnControllerHooks hooks);

  QCoro::Task<> loadWay();
  QCoro::Task<> loadMode(Completion<> done);
  QCoro::Task<> loadAutoReconnect();
  QCoro::Task<> loadLocalState(Completion<> done);
  QCoro::Task<> logConflicts();
  QCoro::Task<> internalDisconnect();
  QCoro::Task<ConnectResult> restartInsideConnect(quint64 entryStopGen,
                                                  std::optional<quint64> autoOffGen,
                                                  bool selectionChanged);
  QCoro::Task<ConnectResult> failFastStart(const QString& code, const QString& detail);
  ConnectResult failConfig(const QString& error, bool noted);
  // A configuration that could not be built or handed over, in either way:
  // the attempt ends, the log line starts with `logPrefix`.
  ConnectResult configFailed(const QString& logPrefix, const QString& error, bool noted);
  void prepareCtlEndpoint();
  void revertModeToCore(bool quiet);
  void showKeepOld(const QString& code, const QString& detail);
  // The auto-off check of an auto-reconnect attempt: true when it must stop.
  bool autoSwitchedOff(quint64 entryAutoOffGen);
  void clearAutoReconnectMessage();
  void cancelAutoReconnect(bool quiet);
  void recordHistorySample();
  QString nodeNameAt(int index) const;
  QString wayLogName() const;
  bool indexInList(int index) const { return index >= 0 && index < nodes_.size(); }

  // Sets the unset hooks of the TUN way and auto-reconnect to the
  // controller's own steps (vpn_controller_tun_way.cpp).
  void fillOwnHooks();
  // Stamps the firing of a tick on the boot clock (vpn_controller_auto_reconnect.cpp).
  void noteTickFired();
  // No tick fired for more than 3 s (machine asleep, event loop stalled):
  // nothing was observed in between.
  bool heartbeatGap() const;

  // The core configuration for server `selected` of the node list, or
  // nothing with the reason in `error` when it cannot be built.
  std::optional<QString> buildCoreConfig(int selected, const KernelBuildOptions& options,
                                         QString* error) const;

  // The TUN way.
  ConnectResult failTunConfig(const QString& error, bool noted);
  QCoro::Task<> switchNodeAfterStart(int index, QString tag, quint64 selectionGen);
  void noteRunningSelection(int index);
  void updateTunWaitingHint();
  QCoro::Task<> connectWatch(QString status);
  QCoro::Task<> judgeDrop(bool sawConnectedBefore);
  void reportStillTrying();
  QCoro::Task<> reportFailedAttempt();
  QCoro::Task<> sampleTunTraffic();

  // Server selection and switching.
  QCoro::Task<> reconnectForNewNode(QString name);
  QList<CustomRule> rulesInEffect() const;
  QCoro::Task<> setModeTunnel(QString mode);
  QCoro::Task<> runModeSyncStep();

  // Auto-reconnect.
  QCoro::Task<> runReconnectAttempt(int attempt, std::optional<qint64> waitingSince);
  void waitForOwnLateTunnel(int attempt, std::optional<qint64> waitingSince);
  void continueReconnectChain(const QString& why, const QString& shortWhy);
  void armReconnectTimer(std::chrono::milliseconds delay, int attempt,
                         std::optional<qint64> waitingSince, bool gapCheck);
  // The auto-off check after an attempt's connect returned.
  bool autoSwitchedOffAfter(quint64 entryAutoOffGen, const ConnectResult& result);

  Scheduler& scheduler_;
  VpnBridge& vpn_;
  BrandConfig brand_;
  VpnControllerHooks hooks_;
  std::function<std::optional<CtlEndpoint>(QString*)> pickEndpoint_;
  CoreControllerClient ctlClient_;

  // Connection state.
  QString status_ = QStringLiteral("disconnected");
  QString way_ = QStringLiteral("tun");
  QString mode_ = QStringLiteral("Rule");
  bool modeChosen_ = false;
  Completion<> modeLoad_;
  QString message_;
  // The message's reading in L(), while message_ still holds the text it
  // gave when it was set.
  std::function<QString()> messageText_;
  QString messageTextSet_;
  MsgKind msgKind_ = MsgKind::none;
  bool busy_ = false;
  std::optional<qint64> busySince_;
  int progressHint_ = 0;
  std::optional<qint64> attemptStartedAt_;
  std::optional<qint64> connectedSince_;
  bool stopping_ = false;
  bool userDisconnected_ = false;
  quint64 entryStopGen_ = 0;
  bool fromAutoReconnect_ = false;
  bool disposed_ = false;
  qint64 accountEpoch_ = 0;
  bool lastSeenConnected_ = false;
  bool dropSeen_ = false;
  bool startAwaitingUp_ = false;
  bool stillTryingShown_ = false;
  bool sawDisconnectingInAttempt_ = false;
  bool seenConnected_ = false;

  // Fast way.
  bool fastStatusKnown_ = false;
  bool fastRunning_ = false;
  int fastPort_ = 0;
  bool proxyIsOurs_ = false;
  QString exitKind_;
  bool fastTickBusy_ = false;
  CtlEndpoint ctl_;
  QString coreMode_ = QStringLiteral("Rule");
  bool ctlRefused_ = false;
  bool restartOutcomeSet_ = false;

  // Traffic.
  qint64 upRate_ = 0;
  qint64 downRate_ = 0;
  QList<qint64> upHistory_;
  QList<qint64> downHistory_;
  TrafficRateMeter ctlMeter_;
  int ctlSampleCount_ = 0;

  // Auto-reconnect.
  bool autoReconnect_ = true;
  int reconnectAttempts_ = 0;
  TimerHandle autoReconnectTimer_;
  bool reconnectAttemptRunning_ = false;
  // Boot-clock stamps of the last two tick firings.
  std::optional<qint64> lastTickAt_;
  std::optional<qint64> previousTickAt_;

  // Node list, running snapshot and local state.
  QList<ProxyNode> nodes_;
  int selected_ = 0;
  mutable std::optional<QStringList> nodeTags_;  // for nodes_; dropped when the list changes
  // The selected node's link and its connection key, as last asked.
  mutable std::optional<std::pair<QString, QString>> selectedKey_;
  RunningSnapshot snapshot_;
  bool snapshotDirty_ = false;
  bool attemptConfigNoted_ = false;
  QList<CustomRule> customRules_;
  bool customRulesOn_ = false;
  std::optional<Completion<>> localStateLoad_;
  QString ruleSetDir_;

  // Generation counters.
  quint64 stopGen_ = 0;
  quint64 userDisconnectGen_ = 0;
  quint64 autoOffGen_ = 0;
  quint64 runningSelectionGen_ = 0;
  quint64 fastRestartGen_ = 0;

  TimerHandle tickTimer_;

  // Selection, way and mode switching.
  QString ruleSetAssets_;
  bool userPicked_ = false;
  bool reconnecting_ = false;
  int modeSyncTries_ = 0;
  int modeSyncExtra_ = 0;
  quint64 modeSyncGen_ = 0;
  bool modeSyncWaiting_ = false;  // a step waits for the stored mode
};

}  // namespace tarnwick::app
