// VpnController: switching the connect way and the routing mode.
//
// A way switch stops the old way completely before the new one is stored;
// a core or tunnel that will not go down keeps the old way, so the two ways
// never run at once. A mode change must reach the running core: in the fast
// way through the core's controller (or a restart, vpn_controller.cpp), in
// the TUN way through "setMode", re-sent after every (re)connect until the
// core confirms it (mode sync), because the helper may apply the stored
// configuration's mode when it brings the tunnel up.

#include "app/async/spawn.h"
#include "app/base/diag_log.h"
#include "app/base/win_prefs.h"
#include "app/connection/controller_words.h"
#include "app/connection/mode_name.h"
#include "app/connection/vpn_bridge.h"
#include "app/connection/vpn_controller.h"
#include "app/connection/win_strings.h"
#include "app/l10n/app_loc.h"

namespace tarnwick::app {
namespace {

using namespace controller_words;

constexpr int kModeSyncTries = 3;
constexpr int kModeSyncExtraTries = 10;

QString wayName(const QString& way) {
  return way == kFast ? QStringLiteral("快速模式") : QStringLiteral("虚拟网卡");
}

}  // namespace

QCoro::Task<std::optional<QString>> VpnController::setWinWay(
    QString way, std::function<QCoro::Task<>()> reconnect) {
  const auto self = shared_from_this();
  const QString target = way == kFast ? kFast : kTun;
  if (target == way_) co_return std::nullopt;
  if (busy_) {
    DiagLog::add("连接还在进行中,不换连接方式(想换成" + wayName(target) + ")");
    co_return L().vpnSwitchWayWhileConnecting();
  }

  const bool wasConnected = way_ == kFast ? fastRunning_ : connected();
  cancelAutoReconnect(true);
  clearAutoReconnectMessage();
  stopping_ = true;
  dropSeen_ = false;
  ++stopGen_;
  startAwaitingUp_ = false;
  // A user disconnect during the switch moves it past this value.
  quint64 expectedUserGen = ++userDisconnectGen_;

  if (way_ == kFast) {
    const FastModeResult stopped = co_await vpn_.fastModeDisable();
    if (disposed_) co_return std::nullopt;
    co_await refreshFastStatus();
    if (disposed_) co_return std::nullopt;
    if (fastRunning_) {
      notify();
      co_return WinStrings::failure(stopped.code, stopped.detail);
    }
  } else if (wasConnected) {
    expectedUserGen = ++userDisconnectGen_;
    co_await internalDisconnect();
    if (disposed_) co_return std::nullopt;
    const bool down = co_await tunnelReallyDown();
    if (disposed_) co_return std::nullopt;
    if (!down) {
      notify();
      co_return L().vpnTunNotDownYet();
    }
  }

  way_ = target;
  spawn(WinPrefs::setConnectWay(target), QStringLiteral("vpn store way"));
  status_ = kDisconnected;
  connectedSince_.reset();
  upRate_ = 0;
  downRate_ = 0;
  notify();
  DiagLog::add("连接方式切到 " + wayName(target));

  if (wasConnected) {
    if (userDisconnectGen_ == expectedUserGen) {
      DiagLog::add("切换前是连着的,自动从" + wayName(target) + "重新连");
      if (reconnect) co_await reconnect();
    } else {
      DiagLog::add(QStringLiteral("换路途中用户点了断开,不替他连回去"));
    }
  }
  co_return std::nullopt;
}

// ---- the TUN way's mode ----

QCoro::Task<> VpnController::setModeTunnel(QString mode) {
  const auto self = shared_from_this();
  const std::optional<QString> reply = co_await vpn_.setMode(mode);
  if (disposed_) co_return;
  if (reply && *reply == u"fail" && status_ == kConnected && way_ != kFast) {
    DiagLog::add("切模式「" + mode + "」:原生回 fail,接下来几拍再补发");
    armModeSync();
  }
  setMessage(L().vpnSwitchedToMode(arg::ModeName{modeName(mode)}));
}

void VpnController::armModeSync() {
  ++modeSyncGen_;
  modeSyncTries_ = kModeSyncTries;
  modeSyncExtra_ = 0;
}

void VpnController::stopModeSync() {
  ++modeSyncGen_;
  modeSyncTries_ = 0;
}

void VpnController::modeSyncStep() {
  // One step per tick; a step still waiting for the stored mode counts.
  if (modeSyncTries_ <= 0 || modeSyncWaiting_) return;
  spawn(runModeSyncStep(), QStringLiteral("vpn mode sync"));
}

QCoro::Task<> VpnController::runModeSyncStep() {
  const auto self = shared_from_this();
  modeSyncWaiting_ = true;
  const Completion<> modeLoaded = modeLoad_;
  co_await modeLoaded;
  modeSyncWaiting_ = false;
  if (disposed_ || way_ == kFast || status_ != kConnected || modeSyncTries_ <= 0) co_return;
  if (modeSyncTries_ == kModeSyncTries && modeSyncExtra_ == 0) {
    DiagLog::add("连接后对齐模式:「" + mode_ + "」");
  }
  --modeSyncTries_;
  const quint64 gen = modeSyncGen_;
  const QString sent = mode_;
  const std::optional<QString> reply = co_await vpn_.setMode(sent);
  if (disposed_ || modeSyncGen_ != gen) co_return;
  if (reply && *reply == u"ok" && sent == mode_) {
    modeSyncTries_ = 0;
  } else if (reply && *reply == u"fail" && modeSyncTries_ == 0 &&
             modeSyncExtra_ < kModeSyncExtraTries) {
    ++modeSyncExtra_;
    modeSyncTries_ = 1;
  }
}

}  // namespace tarnwick::app
