// VpnController: the TUN way's part of the 1-second tick. The runner's
// "status" is the only source of the tunnel's state, so the tick adopts it,
// judges the connect attempt being watched, recognises a tunnel that went
// down without being asked to, and decides from the exit cause whether
// auto-reconnect may try again.
//
// Ticks are not serialised: one may start while the previous one still
// waits for "status". Exit causes that come back after a start or stop went
// out (the bridge's call counter moved) belong to an older tunnel and are
// dropped.

#include "app/connection/controller_words.h"
#include "app/async/spawn.h"
#include "app/base/diag_log.h"
#include "app/connection/native_text.h"
#include "app/connection/reconnect_codes.h"
#include "app/connection/vpn_bridge.h"
#include "app/connection/vpn_controller.h"
#include "app/l10n/app_loc.h"

namespace tarnwick::app {
namespace {

// "disconnected" this soon after the accepted start may still be the old
// tunnel's state; the attempt is judged only after it.
constexpr qint64 kJudgeAfterMs = 3000;
// Must stay equal to kStillTryingSeconds times 1000: this value triggers the notice, the other is
// the number shown in it. The log line in reportStillTrying() spells out 75 as well, so a change
// touches three places.
constexpr qint64 kStillTryingAfterMs = 75000;
constexpr int kStillTryingSeconds = 75;
constexpr qint64 kFirstHintAfterS = 15;
constexpr qint64 kSecondHintAfterS = 60;

using namespace controller_words;
const QString kDisconnecting = QStringLiteral("disconnecting");
const QString kAccountChanged = QStringLiteral("account_changed");

}  // namespace

// progressHint_ is a ladder from 0 to 2 that only climbs here, so each hint is set once per wait
// and later ticks don't overwrite a newer message with it. Seconds are whole: 14,999 ms counts as
// 14 and shows nothing yet.
void VpnController::updateTunWaitingHint() {
  if (way_ == kFast || !busy_ || !busySince_) return;
  const qint64 seconds = (scheduler_.steadyMs() - *busySince_) / 1000;
  // The longer wait is tested first and accepts step 0 too. If ticks stalled and the first one
  // arrives at 61 s, the step goes straight from 0 to 2 and the "first time" hint is skipped.
  if (seconds >= kSecondHintAfterS && progressHint_ <= 1) {
    progressHint_ = 2;
    setMessage(L().vpnWinConnectingStillWaiting(), MsgKind::connecting);
  } else if (seconds >= kFirstHintAfterS && progressHint_ == 0) {
    progressHint_ = 1;
    setMessage(L().vpnWinConnectingFirstTime(), MsgKind::connecting);
  }
}

// Adopts the runner's status first, then settles message, clock and mode sync, and hands the
// judging to connectWatch(). `self` keeps the controller alive across the awaits, while disposed_
// tells whether it may still be changed after each of them.
QCoro::Task<> VpnController::tickTun() {
  const auto self = shared_from_this();
  updateTunWaitingHint();
  const std::optional<QString> answer = co_await vpn_.status();
  if (disposed_) co_return;
  // Without an answer the last known status_ stays and nothing is judged, so one failed query
  // can't look like a dropped tunnel.
  if (!answer) {
    notify();
    co_return;
  }
  // Taken after the await, so it is the status adopted most recently, even if an overlapping tick
  // changed it while this one waited.
  const QString previous = status_;
  status_ = *answer;

  if (status_ == kConnected) {
    if (msgKind_ == MsgKind::connecting || msgKind_ == MsgKind::failed ||
        msgKind_ == MsgKind::autoReconnect) {
      message_ = L().connected();
      msgKind_ = MsgKind::connected;
    }
    // Set on the first connected tick only; setting it on each would restart the connection time
    // every second. The disconnected branch clears it.
    if (!connectedSince_) connectedSince_ = scheduler_.steadyMs();
    seenConnected_ = true;
    if (snapshotDirty_) persistRunning();
  } else if (status_ == kDisconnected) {
    // A failed or autoReconnect message is left standing, so the reason for a lost connection
    // stays readable through the disconnected ticks that follow.
    if (msgKind_ == MsgKind::connected || msgKind_ == MsgKind::connecting) {
      message_.clear();
      msgKind_ = MsgKind::none;
    }
    upRate_ = 0;
    downRate_ = 0;
    connectedSince_.reset();
    // seenConnected_ limits dropStaleDelays to one call per connected period; without it the hook
    // would run on each disconnected tick.
    if (seenConnected_) {
      seenConnected_ = false;
      if (hooks_.dropStaleDelays) hooks_.dropStaleDelays();
    }
  }

  if (status_ == kConnected) {
    // A restart between two ticks can read connected both times, with no change of status to
    // notice. startAwaitingUp_, set by connectViaNative() once "start" is accepted, makes the mode
    // sync get armed in that case too.
    if (startAwaitingUp_ || previous != kConnected) {
      startAwaitingUp_ = false;
      if (hooks_.armModeSync) hooks_.armModeSync();
    }
    if (hooks_.modeSyncStep) hooks_.modeSyncStep();
  } else {
    if (hooks_.stopModeSync) hooks_.stopModeSync();
    // Only connecting followed by disconnected ends the wait for the new tunnel. A plain
    // disconnected tick right after the start may still describe the old one, so the flag survives
    // it.
    if (status_ == kDisconnected && previous == kConnecting) startAwaitingUp_ = false;
  }

  // The rest of the tick works on this copy, because another tick may replace status_ while
  // connectWatch() is suspended.
  const QString seen = status_;
  co_await connectWatch(seen);
  if (disposed_) co_return;
  notify();
  if (seen == kConnected) {
    spawn(sampleTunTraffic(), QStringLiteral("vpn tun traffic"));
  } else if (seen == kDisconnected) {
    spawn(vpn_.stopMonitors(), QStringLiteral("vpn stop monitors"));
  }
}

QCoro::Task<> VpnController::sampleTunTraffic() {
  const auto self = shared_from_this();
  const VpnStats stats = co_await vpn_.stats();
  if (disposed_) co_return;
  upRate_ = stats.up;
  downRate_ = stats.down;
  notify();
}

// Compares this status with what earlier calls left in lastSeenConnected_ and dropSeen_, and picks
// at most one outcome: connected, drop, failed attempt or still trying. The status is passed by
// value so that it stays valid in the coroutine across suspensions.
QCoro::Task<> VpnController::connectWatch(QString status) {
  const auto self = shared_from_this();
  const bool stopAsked = stopping_ || vpn_.stopRequestedRecently();
  const bool sawConnectedBefore = lastSeenConnected_;
  // Updated before the first await, so an overlapping tick sees the edge as already used and
  // doesn't judge the same drop again.
  lastSeenConnected_ = status == kConnected;
  if (stopAsked) {
    dropSeen_ = false;
  } else if (status == kDisconnecting && sawConnectedBefore) {
    dropSeen_ = true;
  }
  if (status == kConnected || status == kConnecting) dropSeen_ = false;

  if (status == kConnected) {
    attemptStartedAt_.reset();
    stopping_ = false;
    if (hooks_.noteConnectedForAutoReconnect) hooks_.noteConnectedForAutoReconnect();
    co_return;
  }
  // stopAsked was read above, so this tick still counts as a requested stop although the flag is
  // cleared here.
  if (status == kDisconnected) stopping_ = false;

  const bool drop = status == kDisconnected && !stopAsked && (sawConnectedBefore || dropSeen_);
  if (drop) {
    co_await judgeDrop(sawConnectedBefore);
    co_return;
  }
  if (!attemptStartedAt_ || stopAsked) co_return;
  if (status == kDisconnecting) {
    sawDisconnectingInAttempt_ = true;
    co_return;
  }
  // Counted from the moment "start" was accepted. Disconnected at 2,500 ms is passed over, at
  // 3,500 ms it is reported as a failure; any other status that gets here leads to the notice once
  // 75,000 ms are exceeded.
  const qint64 elapsed = scheduler_.steadyMs() - *attemptStartedAt_;
  if (status == kDisconnected && elapsed > kJudgeAfterMs) {
    co_await reportFailedAttempt();
  } else if (elapsed > kStillTryingAfterMs && !stillTryingShown_) {
    reportStillTrying();
  }
}

// Asks for the core's exit first and falls back to the last error text only when the exit is
// unknown. dropSeen_ is cleared before the first await so that an overlapping tick doesn't start a
// second judgement.
QCoro::Task<> VpnController::judgeDrop(bool sawConnectedBefore) {
  const auto self = shared_from_this();
  dropSeen_ = false;
  const int seq = vpn_.callSeq();
  const NativeExit exit = co_await vpn_.lastExit();
  if (disposed_) co_return;
  if (stopping_ || vpn_.stopRequestedRecently() || vpn_.callSeq() != seq) co_return;

  if (exit.known && exit.crashed) {
    // An exit with unknown ownership counts as this app's own; only an explicit "not mine"
    // suppresses the message and the reconnect.
    if (!exit.mine.value_or(true)) {
      DiagLog::add("隧道停了:内核崩了(" + exit.code + "),但这条隧道不是本 App 起的,不重连");
      attemptStartedAt_.reset();
      co_return;
    }
    const QString text = NativeText::exitText(exit.code, exit.detail);
    message_ = L().vpnConnectionLostWhy(arg::Reason{text});
    msgKind_ = MsgKind::failed;
    DiagLog::add("连接已中断:内核退出 " + exit.code);
    attemptStartedAt_.reset();
    notify();
    if (ReconnectCodes::exitRetryable(exit.code)) {
      if (hooks_.scheduleAutoReconnect) {
        hooks_.scheduleAutoReconnect(text, NativeText::reconnectReason(exit.code));
      }
    } else {
      DiagLog::add("自动重连:内核退出原因是 " + exit.code + ",按规定不自动重连");
      cancelAutoReconnect(true);
    }
    co_return;
  }
  if (exit.known) {
    DiagLog::add(QStringLiteral("隧道停了:小助手说是被停的(不是崩溃),不报中断、不重连"));
    attemptStartedAt_.reset();
    co_return;
  }
  // With the exit unknown, only a direct step from connected to disconnected is reported. A drop
  // known just from "disconnecting" ends silently.
  if (!sawConnectedBefore) co_return;

  const QString errorText = co_await vpn_.lastError();
  if (disposed_) co_return;
  // Checked again because lastError() suspended once more; a start or stop in between makes the
  // answer belong to an older tunnel.
  if (stopping_ || vpn_.stopRequestedRecently() || vpn_.callSeq() != seq) co_return;
  const QString code = vpn_.lastErrorCode();
  if (code == kAccountChanged) {
    attemptStartedAt_.reset();
    cancelAutoReconnect(true);
    setMessage(L().vpnDisconnected());
    co_return;
  }
  message_ = errorText.isEmpty() ? L().vpnConnectionLost()
                                 : L().vpnConnectionLostWhy(arg::Reason{errorText});
  msgKind_ = MsgKind::failed;
  DiagLog::add(message_);
  attemptStartedAt_.reset();
  notify();
  // Tested before the code, so a revoked permission ends the chain even when the code by itself
  // could be retried.
  if (vpn_.lastErrorRevoked()) {
    DiagLog::add(QStringLiteral("自动重连:这次是用户自己关的 VPN,不重连"));
    cancelAutoReconnect(true);
  } else if (ReconnectCodes::androidErrorRetryable(code)) {
    if (hooks_.scheduleAutoReconnect) {
      hooks_.scheduleAutoReconnect(errorText, NativeText::reconnectReason(code));
    }
  } else {
    DiagLog::add("自动重连:安卓失败原因是 " + code + ",再试也没用,不重连");
    cancelAutoReconnect(true);
  }
}

// Only informs: attemptStartedAt_ stays set, so a later "disconnected" is still judged as a failed
// attempt. connectViaNative() clears stillTryingShown_ for the next attempt.
void VpnController::reportStillTrying() {
  stillTryingShown_ = true;
  DiagLog::add(QStringLiteral("连接看门狗:75 秒仍未连上"));
  setMessage(L().vpnStillTrying(arg::Seconds{kStillTryingSeconds}), MsgKind::connecting);
}

QCoro::Task<> VpnController::reportFailedAttempt() {
  const auto self = shared_from_this();
  // Cleared before the first await; otherwise the next tick, arriving while the causes are being
  // fetched, would report the same attempt again.
  attemptStartedAt_.reset();
  startAwaitingUp_ = false;
  forgetRunningAttempt();

  const int seq = vpn_.callSeq();
  const QString errorText = co_await vpn_.lastError();
  if (disposed_) co_return;
  const NativeExit exit = co_await vpn_.lastExit();
  if (disposed_) co_return;
  if (stopping_ || vpn_.callSeq() != seq) {
    DiagLog::add(QStringLiteral(
        "连接失败的原因问回来时用户已经停过 / 起了新的一发,不再报、不续排"));
    co_return;
  }
  const QString errorCode = vpn_.lastErrorCode();
  if (errorCode == kAccountChanged) {
    cancelAutoReconnect(true);
    setMessage(L().vpnDisconnected());
    co_return;
  }

  const bool ownCrash = exit.known && exit.crashed && exit.mine.value_or(true);
  // A known exit decides alone: a clean stop or another owner's crash counts as stopped elsewhere.
  // Only when it is unknown does a "disconnecting" seen during the attempt stand in as evidence.
  const bool stoppedElsewhere = exit.known ? !ownCrash : sawDisconnectingInAttempt_;
  QString text;
  if (ownCrash) {
    text = NativeText::exitText(exit.code, exit.detail);
  } else {
    text = errorText.isEmpty() ? L().vpnConnectFailedGeneric() : errorText;
  }
  message_ = L().vpnConnectFailedWhy(arg::Reason{text});
  msgKind_ = MsgKind::failed;
  DiagLog::add("连接失败:" + text +
               (exit.known ? "(小助手:" + exit.toLogText() + ")" : QString()));
  notify();

  const bool chainRunning = reconnectAttempts_ > 0;
  const bool revoked = vpn_.lastErrorRevoked();
  if (!revoked && !stoppedElsewhere) {
    // The code must come from the same source as the shown text: the core's exit code for an own
    // crash, otherwise the bridge's error code.
    const bool retryable = ownCrash ? ReconnectCodes::exitRetryable(exit.code)
                                    : ReconnectCodes::androidErrorRetryable(errorCode);
    if (retryable) {
      // Only a running chain goes on; a user's own first attempt that
      // failed starts none.
      if (autoReconnect_ && chainRunning && hooks_.scheduleAutoReconnect) {
        hooks_.scheduleAutoReconnect(
            text, NativeText::reconnectReason(ownCrash ? exit.code : errorCode));
      }
      co_return;
    }
    if (chainRunning) {
      DiagLog::add(ownCrash ? "自动重连:内核退出原因是 " + exit.code + ",按规定不自动重连"
                            : "自动重连:安卓失败原因是 " + errorCode + ",再试也没用,不再重连");
    }
    cancelAutoReconnect(true);
    co_return;
  }
  // Only the log line depends on a running chain; the cancel below runs in either case.
  if (chainRunning) {
    if (revoked) {
      DiagLog::add(QStringLiteral("自动重连:这次是用户 / 系统收回了 VPN 授权,不再重连"));
    } else {
      DiagLog::add(QStringLiteral("自动重连:这次连接是被别处停掉的(") +
                   (exit.known ? QStringLiteral("小助手确认")
                               : QStringLiteral("连接中看到了「断开中」,又问不出是不是崩了")) +
                   QStringLiteral("),不再重连"));
    }
  }
  cancelAutoReconnect(true);
}

}  // namespace tarnwick::app
