// VpnController: auto-reconnect. A connection that dropped without the user
// asking is tried again, at most three times per chain, after 5, 15 and
// 45 s, in either way. The chain ends on success, on a failure that says
// trying again is useless or not allowed, when the user stops, when the
// setting is switched off, and after the third attempt.
//
// One timer serves the whole chain: the scheduled attempts, the 2-second
// re-polls while the tunnel is still going up or down, and the waits for a
// late tunnel of our own.
//
// Nothing is retried across a heartbeat gap: when no tick fired for more
// than 3 s on the boot clock (the machine slept, the event loop stalled),
// nothing was observed in between and a drop seen afterwards is no drop of
// ours to mend.

#include <array>

#include "app/connection/controller_words.h"
#include "app/async/spawn.h"
#include "app/base/diag_log.h"
#include "app/connection/mac_strings.h"
#include "app/connection/native_text.h"
#include "app/connection/reconnect_codes.h"
#include "app/connection/vpn_bridge.h"
#include "app/connection/vpn_controller.h"
#include "app/l10n/app_loc.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

constexpr int kMaxAttempts = 3;
// Indexed by the number of attempts already scheduled, so it needs one delay per attempt. Raising
// kMaxAttempts without adding a delay still compiles, but the missing entry becomes 0 and that
// attempt is scheduled without any wait.
constexpr std::array<int, kMaxAttempts> kDelaysS = {5, 15, 45};
constexpr qint64 kGapMs = 3000;
constexpr auto kRepoll = 2s;
// Limit of both waiting loops, for a status that is neither up nor down and for our own late
// tunnel, counted from the first wait and not from each re-poll.
constexpr qint64 kRepollForMs = 30000;
// A connection that stayed up this long starts a fresh chain when it drops.
constexpr qint64 kResetAfterMs = 60000;

using namespace controller_words;

const QString kGapLine =
    QStringLiteral("自动重连:心跳断过一截(我们没看见中间发生了什么),这次不重连");

}  // namespace

// Two stamps are kept because the tick that ends a gap refreshes the last one. With ticks at 10000
// and 18000, a check at 18050 sees only 50 ms since the last tick, but the 8000 ms between the two
// stamps still shows the gap. The next tick on time clears it.
void VpnController::noteTickFired() {
  previousTickAt_ = lastTickAt_;
  lastTickAt_ = scheduler_.bootMs();
}

bool VpnController::heartbeatGap() const {
  if (!lastTickAt_) return false;
  if (scheduler_.bootMs() - *lastTickAt_ > kGapMs) return true;
  return previousTickAt_ && *lastTickAt_ - *previousTickAt_ > kGapMs;
}

void VpnController::setAutoReconnect(bool on) {
  if (on == autoReconnect_) return;
  autoReconnect_ = on;
  if (!on) {
    // An attempt suspended in a co_await compares this counter with its own copy, so it stops even
    // when the setting is back on by the time it resumes.
    ++autoOffGen_;
    cancelAutoReconnect(false);
    clearAutoReconnectMessage();
  }
  notify();
}

void VpnController::cancelAutoReconnectChain(bool quiet) {
  // Must be read before the cancel below; only a wait that was really pending has a countdown
  // message to take away.
  const bool pending = autoReconnectTimer_.isActive();
  autoReconnectTimer_.cancel();
  reconnectAttempts_ = 0;
  if (pending && !quiet && msgKind_ == MsgKind::autoReconnect) setMessage(QString(), MsgKind::none);
}

void VpnController::noteConnectedForAutoReconnect() {
  autoReconnectTimer_.cancel();
  // A link that was up only briefly keeps its count, so a flapping connection can't restart the
  // chain for ever. If attempt 2 connects and the link drops after 20 s, the count is still 2 and
  // the next delay is 45 s.
  if (connectedSince_ && scheduler_.steadyMs() - *connectedSince_ >= kResetAfterMs) {
    reconnectAttempts_ = 0;
  }
}

void VpnController::scheduleAutoReconnect(const QString& why, const QString& shortWhy) {
  if (disposed_ || !autoReconnect_) return;
  if (heartbeatGap()) {
    DiagLog::add(kGapLine);
    cancelAutoReconnect(true);
    return;
  }
  // Returns before the count is touched, so several reports of the same drop use up only one
  // attempt.
  if (autoReconnectTimer_.isActive() || busy_ || reconnecting_) return;
  const int n = reconnectAttempts_;
  // The count stays at 3 here, so later calls end here too until a cancel or a long enough
  // connection resets it.
  if (n >= kMaxAttempts) {
    DiagLog::add(QStringLiteral("自动重连:试满 3 次仍未连上,停手"));
    setMessage(L().vpnAutoReconnectGaveUp(), MsgKind::failed);
    return;
  }
  const int delay = kDelaysS[static_cast<std::size_t>(n)];
  // Counted when scheduled, not when run. With n = 1 the delay is 15 s and the message names
  // attempt 2.
  reconnectAttempts_ = n + 1;
  const QString reason = shortWhy.isEmpty() ? NativeText::reconnectReason(QString()) : shortWhy;
  DiagLog::add("自动重连:" + QString::number(delay) + " 秒后第 " + QString::number(n + 1) + " 次");
  // `why` only selects the wording; the text shown is the short reason.
  if (why.isEmpty()) {
    setMessage(L().vpnAutoReconnectIn(arg::Seconds{delay}, arg::Attempt{n + 1},
                                      arg::AttemptCount{kMaxAttempts}),
               MsgKind::autoReconnect);
  } else {
    setMessage(L().vpnAutoReconnectInWhy(arg::Reason{reason}, arg::Seconds{delay},
                                         arg::Attempt{n + 1}, arg::AttemptCount{kMaxAttempts}),
               MsgKind::autoReconnect);
  }
  armReconnectTimer(std::chrono::seconds(delay), n + 1, std::nullopt, false);
}

void VpnController::armReconnectTimer(std::chrono::milliseconds delay, int attempt,
                                      std::optional<qint64> waitingSince, bool gapCheck) {
  // The timer holds the controller weakly, so a pending attempt doesn't keep it alive after its
  // owner let go.
  const std::weak_ptr<VpnController> weak = weak_from_this();
  autoReconnectTimer_ =
      scheduler_.singleShot(delay, [weak, attempt, waitingSince, gapCheck] {
        const auto self = weak.lock();
        if (!self || self->disposed_) return;
        // Dropped before the attempt runs; a handle still counted as active would make
        // scheduleAutoReconnect() decline the next attempt.
        self->autoReconnectTimer_ = TimerHandle();
        if (gapCheck && self->heartbeatGap()) {
          DiagLog::add(QStringLiteral(
              "自动重连:等自己那发连接时心跳断过一截(我们没看见中间发生了什么),这次不重连"));
          self->clearAutoReconnectMessage();
          self->cancelAutoReconnect(true);
          return;
        }
        spawn(self->runReconnectAttempt(attempt, waitingSince),
              QStringLiteral("vpn auto-reconnect"));
      });
}

bool VpnController::autoSwitchedOffAfter(quint64 entryAutoOffGen, const ConnectResult& result) {
  if (disposed_) return true;
  // Both tests are needed: the flag alone misses a setting switched off and on again while
  // connect() was suspended.
  if (autoReconnect_ && autoOffGen_ == entryAutoOffGen) return false;
  // The attempt ends either way, but the user should still learn of a blocked plan or an empty
  // node list, so that text is put in place first.
  if (const auto* blocked = std::get_if<ConnectPlanBlocked>(&result)) {
    message_ = planBlockText(blocked->status);
    msgKind_ = MsgKind::failed;
  } else if (std::holds_alternative<ConnectNoNodes>(result)) {
    message_ = L().homeNoServersTitle();
    msgKind_ = MsgKind::failed;
  }
  return autoSwitchedOff(entryAutoOffGen);
}

QCoro::Task<> VpnController::runReconnectAttempt(int attempt, std::optional<qint64> waitingSince) {
  // Keeps the controller alive across the suspensions. Declared before endMark, it is destroyed
  // after it, so the raw pointer in there stays valid.
  const auto self = shared_from_this();
  // An attempt started inside another (a re-poll) leaves the mark to the outer one.
  const bool outer = !reconnectAttemptRunning_;
  reconnectAttemptRunning_ = true;
  struct EndMark {
    VpnController* c;
    bool outer;
    ~EndMark() {
      if (!outer) return;
      c->reconnectAttemptRunning_ = false;
      c->notify();
    }
  } endMark{this, outer};

  // Copied before the first suspension and handed on to connect(), so a stop or switch-off during
  // the status refresh counts as well.
  const quint64 entryStop = stopGen_;
  const quint64 entryAutoOff = autoOffGen_;
  if (autoSwitchedOff(entryAutoOff) || busy_ || reconnecting_) co_return;

  if (way_ == kFast) {
    co_await refreshFastStatus();
    if (autoSwitchedOff(entryAutoOff)) co_return;
    // A fast-way core that exited because it was asked to counts as a user disconnect, not as a
    // drop.
    if (fastStatusKnown_ && !fastRunning_ && exitKind_ == u"asked") {
      DiagLog::add(QStringLiteral(
          "自动重连:托盘「断开」已由原生兜底关掉了快速模式,按用户断开处理,不再重连"));
      clearAutoReconnectMessage();
      cancelAutoReconnect(true);
      co_return;
    }
    // Checked again because another connect or a server switch may have begun during the refresh.
    if (busy_ || reconnecting_) co_return;
  }

  if (stopping_ || vpn_.stopRequestedRecently() || stopGen_ != entryStop) {
    cancelAutoReconnect(false);
    clearAutoReconnectMessage();
    co_return;
  }
  if (status_ == kConnected) {
    clearAutoReconnectMessage();
    if (hooks_.noteConnectedForAutoReconnect) hooks_.noteConnectedForAutoReconnect();
    co_return;
  }

  if (status_ != kDisconnected) {
    // Still going up or down: look again shortly, for a while.
    const qint64 since = waitingSince.value_or(scheduler_.steadyMs());
    // The first stamp travels with the timer: waiting since 100000, the look at 128000 re-arms and
    // the one at 130000 gives up. The attempt number is passed on unchanged, so waiting uses up no
    // attempt.
    if (scheduler_.steadyMs() - since < kRepollForMs) {
      armReconnectTimer(kRepoll, attempt, since, false);
      co_return;
    }
    DiagLog::add("自动重连:状态一直停在「" + status_ + "」,停手");
    setMessage(L().vpnAutoReconnectStuck(), MsgKind::failed);
    cancelAutoReconnect(true);
    co_return;
  }

  const QString k = QString::number(attempt);
  DiagLog::add("自动重连:第 " + k + " 次,开始");
  setMessage(L().vpnAutoReconnectTrying(arg::Attempt{attempt}, arg::AttemptCount{kMaxAttempts}),
             MsgKind::autoReconnect);

  // Only a placeholder so the result outlives the try block; when connect() throws, `thrown`
  // decides instead.
  ConnectResult result = ConnectStarted{};
  std::optional<QString> thrown;
  try {
    ConnectRequest request{true, entryStop, entryAutoOff};
    result = co_await connect(request);
  } catch (const std::exception& e) {
    thrown = QString::fromUtf8(e.what());
    DiagLog::add("自动重连:第 " + k + " 次抛错 " + *thrown);
  }
  if (thrown ? autoSwitchedOff(entryAutoOff) : autoSwitchedOffAfter(entryAutoOff, result)) {
    co_return;
  }
  // Comes before the result is judged, so a failure caused by the user's own stop never schedules
  // another attempt.
  if (stopGen_ != entryStop || stopping_) {
    DiagLog::add(QStringLiteral("自动重连:这一发期间用户停过 / 换了连接方式 / 退出登录,不再续"));
    clearAutoReconnectMessage();
    co_return;
  }
  if (thrown) {
    continueReconnectChain(NativeText::forUi(*thrown, QStringLiteral("自动重连")),
                           NativeText::reconnectReason(QStringLiteral("start_failed")));
    co_return;
  }

  if (const auto* blocked = std::get_if<ConnectPlanBlocked>(&result)) {
    const QString text = planBlockText(blocked->status);
    message_ = text;
    msgKind_ = MsgKind::failed;
    DiagLog::add("自动重连:套餐不让连,停手(" + text + ")");
    cancelAutoReconnect(true);
    notify();
  } else if (std::holds_alternative<ConnectNoNodes>(result)) {
    message_ = L().homeNoServersTitle();
    msgKind_ = MsgKind::failed;
    DiagLog::add(QStringLiteral("自动重连:一条线路都没有,停手"));
    cancelAutoReconnect(true);
    notify();
  } else if (const auto* failed = std::get_if<ConnectFailed>(&result)) {
    // The attempt still counts as running while this is set, so the result neither continues nor
    // ends the chain.
    if (attemptStartedAt_) co_return;
    const QString& code = failed->code;
    // Must be told apart from tunnel_occupied: our own late tunnel may still come up and is waited
    // for, while another tunnel ends the chain.
    if (code == u"tunnel_occupied_mine") {
      DiagLog::add("自动重连:第 " + k +
                   " 次被小助手拒绝 —— 挡路的是本 App 自己那发晚到的连接,不停链、接着盯");
      waitForOwnLateTunnel(attempt, waitingSince);
    } else if (code == u"tunnel_occupied") {
      DiagLog::add("自动重连:第 " + k +
                   " 次被小助手拒绝 —— 已有别的隧道在跑(tunnel_occupied),不接管、停手");
      setMessage(L().vpnAutoReconnectTunnelBusy(), MsgKind::other);
      cancelAutoReconnect(true);
    } else if (ReconnectCodes::autoRetryAllowed(code)) {
      DiagLog::add("自动重连:第 " + k + " 次失败(" + code + "),接着排");
      continueReconnectChain(failed->message, NativeText::reconnectReason(code));
    } else {
      DiagLog::add("自动重连:第 " + k + " 次失败(" + code +
                   "),这种失败再试也没用 / 不许再试,停手");
      setMessage(code == u"helper_install_needed"
                     ? MacStrings::failure(code, QString())
                     : L().vpnAutoReconnectStoppedWhy(arg::Reason{failed->message}),
                 MsgKind::failed);
      cancelAutoReconnect(true);
    }
  }
  // ConnectStarted: the connect watch or the fast way decides from here.
}

// Re-runs the same attempt every 2 s instead of scheduling a new one. A wait begun earlier in this
// attempt keeps its start, so both kinds of waiting share one 30 s limit.
void VpnController::waitForOwnLateTunnel(int attempt, std::optional<qint64> waitingSince) {
  const qint64 since = waitingSince.value_or(scheduler_.steadyMs());
  if (scheduler_.steadyMs() - since >= kRepollForMs) {
    DiagLog::add(QStringLiteral("自动重连:自己那发晚到的连接一直没连上,停手"));
    setMessage(L().vpnAutoReconnectStuck(), MsgKind::failed);
    cancelAutoReconnect(true);
    return;
  }
  message_ = L().vpnAutoReconnectTrying(arg::Attempt{attempt}, arg::AttemptCount{kMaxAttempts});
  msgKind_ = MsgKind::autoReconnect;
  autoReconnectTimer_.cancel();
  // Asks for the gap check, so a wait interrupted by sleep ends instead of connecting on wake-up.
  armReconnectTimer(kRepoll, attempt, since, true);
  notify();
}

// The scheduling hook returns nothing, so its decision is read from the state it leaves. An active
// timer means it was accepted, and a message of another kind means the end was already explained.
// A quiet refusal, such as after a heartbeat gap, leaves the "trying" message, which is replaced
// here.
void VpnController::continueReconnectChain(const QString& why, const QString& shortWhy) {
  if (hooks_.scheduleAutoReconnect) hooks_.scheduleAutoReconnect(why, shortWhy);
  if (autoReconnectTimer_.isActive() || msgKind_ != MsgKind::autoReconnect) return;
  // Scheduling declined: say why the chain ends here.
  setMessage(why.isEmpty() ? L().vpnAutoReconnectGaveUp()
                           : L().vpnAutoReconnectStoppedWhy(arg::Reason{why}),
             MsgKind::failed);
}

}  // namespace tarnwick::app
