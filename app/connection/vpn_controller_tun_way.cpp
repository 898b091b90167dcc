// VpnController: the TUN way. The helper service runs the proxy core with a
// virtual adapter; the controller hands it the configuration with "start"
// and then follows the tunnel on every tick (vpn_controller_tun_tick.cpp).
// "start" only says the helper took the configuration, not that the
// tunnel is up.

#include "app/async/spawn.h"
#include "app/async/with_timeout.h"
#include "app/base/diag_log.h"
#include "app/connection/controller_words.h"
#include "app/connection/native_text.h"
#include "app/connection/vpn_bridge.h"
#include "app/connection/vpn_controller.h"
#include "app/l10n/app_loc.h"
#include "app/net/clock_skew.h"
#include "app/net/share_link.h"
#include "app/nodes/kernel_config.h"
#include "platform/folders.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

// Above the runner's own 160 s budget for "start", so the runner's answer
// (and its failure code) normally arrives first.
constexpr auto kStartLimit = 170s;
// The same limit as kStartLimit, as a number for the timeout message; change both together.
constexpr int kStartLimitSeconds = 170;
// Twelve polls have eleven gaps of 500 ms between them, so the wait lasts about 5.5 s plus the
// time the status calls take.
constexpr int kDownPolls = 12;
constexpr auto kDownPollGap = 500ms;

using namespace controller_words;

}  // namespace

// Fills only the hooks that are still empty, so one set beforehand keeps its place, and calling
// this again changes nothing.
void VpnController::fillOwnHooks() {
  // The hooks live in the controller, so `this` outlives every call of them;
  // each member coroutine holds the controller for its own run.
  VpnControllerHooks& h = hooks_;
  if (!h.connectViaNative) h.connectViaNative = [this] { return connectViaNative(); };
  if (!h.tickTun) h.tickTun = [this] { return tickTun(); };
  if (!h.scheduleAutoReconnect) {
    h.scheduleAutoReconnect = [this](const QString& why, const QString& shortWhy) {
      scheduleAutoReconnect(why, shortWhy);
    };
  }
  if (!h.cancelAutoReconnect) h.cancelAutoReconnect = [this](bool quiet) {
    cancelAutoReconnectChain(quiet);
  };
  if (!h.noteConnectedForAutoReconnect) {
    h.noteConnectedForAutoReconnect = [this] { noteConnectedForAutoReconnect(); };
  }
  if (!h.setModeTun) h.setModeTun = [this](QString mode) { return setModeTunnel(std::move(mode)); };
  if (!h.armModeSync) h.armModeSync = [this] { armModeSync(); };
  if (!h.modeSyncStep) h.modeSyncStep = [this] { modeSyncStep(); };
  if (!h.stopModeSync) h.stopModeSync = [this] { stopModeSync(); };
}

// Turns exceptions from the builder into an empty result with the reason in *error, which must not
// be null. On success *error is left untouched.
std::optional<QString> VpnController::buildCoreConfig(int selected,
                                                     const KernelBuildOptions& options,
                                                     QString* error) const {
  try {
    return KernelConfig::buildMulti(nodes_, selected, clockCorrectionMs(), ruleSetDir_, options);
  } catch (const KernelConfigError& e) {
    *error = e.message();
  } catch (const std::exception& e) {
    *error = QString::fromUtf8(e.what());
  }
  return std::nullopt;
}

QString VpnController::nativeStartFailureTextFor(const QString& code, const QString& message) {
  return NativeText::winFailure(code, message, QStringLiteral("start"));
}

ConnectResult VpnController::failTunConfig(const QString& error, bool noted) {
  return configFailed(QStringLiteral("连接失败(配置):"), error, noted);
}

// Builds the configuration, sends "start" and arms the watch that the ticks carry on.
// ConnectStarted means "no failure to report": it is also returned when the user stopped meanwhile
// or the controller was disposed, so it doesn't prove that a tunnel exists.
QCoro::Task<ConnectResult> VpnController::connectViaNative() {
  const auto self = shared_from_this();
  const bool automatic = fromAutoReconnect_;
  const int entrySelected = selected_;
  const QString name = nodeNameAt(entrySelected);
  const QString builtMode = mode_;
  const QList<CustomRule> rules = customRulesOn_ ? customRules_ : QList<CustomRule>();

  KernelBuildOptions options;
  options.mode = builtMode;
  options.winDnsGuard = false;
  options.customRules = rules;
  QString error;
  const std::optional<QString> built = buildCoreConfig(entrySelected, options, &error);
  // `noted` is false because noteRunningConfig() hasn't run yet; the exception path after "start"
  // passes true.
  if (!built) co_return failTunConfig(error, false);
  const QString config = *built;
  noteRunningConfig();

  QString started = "连接:节点=" + name + " 共" + QString::number(nodes_.size()) + "个 模式=" +
                    builtMode + " DNS守卫=关";
  if (!rules.isEmpty()) started += " 自定义规则=" + QString::number(rules.size()) + "条";
  DiagLog::add(started);
  DiagLog::add(
      QStringLiteral("⚠️ 虚拟网卡模式:geo 分流数据由安装程序放进 ") +
      QString::fromStdString(platform::ProductProgramDataDir()) +
      QStringLiteral(
          "/geo,界面这边传的 geo_dir "
          "会被小助手丢弃。那个目录要是空的,国内网站会【全部走机场】,而内核不会报任何错。"));

  setMessage(L().vpnConnectingNode(arg::ServerName{name}), MsgKind::connecting);
  // These resets come before "start" because ticks go on while it is awaited. A leftover stopping_
  // would make the new attempt look like a requested stop, and a leftover lastSeenConnected_ or
  // dropSeen_ would turn the old tunnel's end into a lost connection.
  stopping_ = false;
  startAwaitingUp_ = false;
  if (hooks_.stopModeSync) hooks_.stopModeSync();
  lastSeenConnected_ = false;
  dropSeen_ = false;

  // Compared after the await on each path that reports a failure from "start" or arms the watch: a
  // different value means the user stopped meanwhile.
  const quint64 entryStop = stopGen_;
  bool inTime = false;
  try {
    QCoro::Task<> start = automatic ? vpn_.startAuto(config) : vpn_.start(config);
    inTime = co_await withTimeout(std::move(start), kStartLimit, scheduler_);
  } catch (const PlatformCallError& e) {
    attemptStartedAt_.reset();
    if (disposed_) co_return ConnectStarted{};
    forgetRunningAttempt();
    DiagLog::add("连接失败(原生):" + e.code() + " " + e.message());
    // After a stop by the user the error is just the consequence, so it is logged and no failure
    // is shown or returned.
    if (stopGen_ != entryStop) {
      DiagLog::add("连接:这次连接途中用户已经停过(" + e.code() + "),按断开收尾,不报失败");
      co_return ConnectStarted{};
    }
    const QString text = nativeStartFailureTextFor(e.code(), e.message());
    setMessage(L().vpnStartFailedWhy(arg::Reason{text}));
    co_return ConnectFailed{text, true, e.code()};
  } catch (const std::exception& e) {
    attemptStartedAt_.reset();
    if (disposed_) co_return ConnectStarted{};
    co_return failTunConfig(QString::fromUtf8(e.what()), true);
  }
  if (disposed_) co_return ConnectStarted{};

  if (!inTime) {
    attemptStartedAt_.reset();
    forgetRunningAttempt();
    if (stopGen_ != entryStop) {
      DiagLog::add(QStringLiteral(
          "连接:这次连接途中用户已经停过,start 随后超时 —— 按断开收尾,不报失败"));
      co_return ConnectStarted{};
    }
    const QString text = L().vpnStartTimeoutWindows(arg::Seconds{kStartLimitSeconds});
    DiagLog::add(QStringLiteral("连接失败:start 调用超时(原生一直没回复)"));
    setMessage(L().vpnConnectFailedWhy(arg::Reason{text}));
    co_return ConnectFailed{text, true, QStringLiteral("start_timeout")};
  }

  // "start" went through although the user had stopped, so the tunnel may come up with nobody
  // wanting it. It is stopped again before the watch gets armed.
  if (stopGen_ != entryStop) {
    DiagLog::add(QStringLiteral(
        "连接:start 在飞时用户已经停过,start 却成功了 —— 补发一次断开,不留没人管的隧道"));
    co_await vpn_.stop();
    co_return ConnectStarted{};
  }

  startAwaitingUp_ = true;
  // Starts the clock for connectWatch() at acceptance, not at the click, so time spent inside
  // "start" doesn't count towards the 3 s and 75 s limits.
  attemptStartedAt_ = scheduler_.steadyMs();
  stillTryingShown_ = false;
  sawDisconnectingInAttempt_ = false;
  // Read again rather than taken from entrySelected: the user may have picked another node while
  // "start" was pending, and the switch below moves the tunnel to that one.
  const int index = selected_;
  const QString tag = nodeTags().value(index);
  spawn(switchNodeAfterStart(index, tag, runningSelectionGen_),
        QStringLiteral("vpn switch after start"));
  co_return ConnectStarted{};
}

// Moves the fresh tunnel to the chosen node after a delay. The selection generation was captured
// when the task was spawned; any noteRunningSelection() since then raises it, and this older
// request gives up.
QCoro::Task<> VpnController::switchNodeAfterStart(int index, QString tag, quint64 selectionGen) {
  const auto self = shared_from_this();
  co_await scheduler_.sleep(kSwitchAfterStart);
  if (disposed_ || runningSelectionGen_ != selectionGen) co_return;
  // The node list may have changed during the sleep, so the index counts only if it still carries
  // the same tag.
  if (!indexInList(index) || tag.isEmpty() || nodeTags().value(index) != tag) co_return;
  // Looks the node up in the running configuration by tag and connection key. Without a match the
  // tunnel doesn't know this node and no switch is sent.
  const std::optional<QString> runningTag =
      snapshot_.runningTagFor(tag, ShareLink::connKeyOf(nodes_[index].link));
  if (!runningTag) co_return;
  const QString reply = co_await vpn_.switchNode(*runningTag);
  if (disposed_ || reply != u"ok" || runningSelectionGen_ != selectionGen || !indexInList(index)) {
    co_return;
  }
  // The key is computed anew because the list could change during the call. The selection is
  // recorded only if the running tag still stands for this node's connection.
  const QString key = ShareLink::connKeyOf(nodes_[index].link);
  if (snapshot_.tagKeys.value(*runningTag) == key) noteRunningSelection(index);
}

// Raising the generation is what cancels a pending switchNodeAfterStart(), so a newer choice isn't
// overwritten by an older one. An index outside the list changes nothing.
void VpnController::noteRunningSelection(int index) {
  if (!indexInList(index)) return;
  snapshot_.noteSelection(nodes_[index]);
  ++runningSelectionGen_;
  persistRunning();
}

// True needs an explicit "disconnected"; a missing answer compares unequal and just costs one
// poll. False means "not confirmed within the polls", or that the controller was disposed, and not
// that the tunnel is up.
QCoro::Task<bool> VpnController::tunnelReallyDown() {
  const auto self = shared_from_this();
  for (int poll = 1; poll <= kDownPolls; ++poll) {
    if (co_await vpn_.status() == kDisconnected) co_return true;
    if (disposed_) co_return false;
    // No pause after the last poll, as nothing would be asked after it.
    if (poll < kDownPolls) co_await scheduler_.sleep(kDownPollGap);
  }
  co_return false;
}

}  // namespace tarnwick::app
