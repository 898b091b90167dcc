// VpnController: server selection while connected, the custom-rule state,
// and the built-in rule sets written at start.
//
// A running TUN connection can be moved to another server without a
// reconnect ("switchNode") only when its configuration holds that server;
// the running snapshot says which servers it holds and under which tags
// (the list may have been refreshed since, renaming tags). Anything else
// takes a reconnect with a fresh configuration; the fast way always
// restarts its core.

#include "app/async/spawn.h"
#include "app/base/diag_log.h"
#include "app/base/store.h"
#include "app/connection/controller_words.h"
#include "app/connection/rule_sets.h"
#include "app/connection/vpn_bridge.h"
#include "app/connection/vpn_controller.h"
#include "app/l10n/app_loc.h"
#include "app/net/share_link.h"

namespace tarnwick::app {
namespace {

using namespace controller_words;

// Clears the reconnecting mark however the reconnect ends.
class ReconnectingScope {
 public:
  explicit ReconnectingScope(VpnController& controller) : controller_(controller) {
    controller_.setReconnecting(true);
  }
  ~ReconnectingScope() { controller_.setReconnecting(false); }
  ReconnectingScope(const ReconnectingScope&) = delete;
  ReconnectingScope& operator=(const ReconnectingScope&) = delete;

 private:
  VpnController& controller_;
};

}  // namespace

QString VpnController::planBlockText(const PlanStatus& status) {
  return status.alert == PlanAlert::expired ? L().planBlockExpired() : L().planBlockExhausted();
}

void VpnController::setReconnecting(bool on) {
  if (reconnecting_ == on) return;
  reconnecting_ = on;
  notify();
}

QList<CustomRule> VpnController::rulesInEffect() const {
  return customRulesOn_ ? customRules_ : QList<CustomRule>();
}

// ---- picking a server ----

bool VpnController::runningListUnknown() const {
  return status_ == kConnected && !busy_ && !snapshot_.nodesFp;
}

bool VpnController::pickNeedsReconnect(int index) const {
  if (status_ != kConnected || !indexInList(index)) return false;
  if (way_ == kFast) return true;
  if (runningListUnknown()) return true;
  if (!snapshot_.nodesFp) return false;  // a connect is in flight and takes the latest pick
  const QString key = ShareLink::connKeyOf(nodes_[index].link);
  return !snapshot_.runningTagFor(nodeTags().value(index), key).has_value();
}

QCoro::Task<> VpnController::select(int index, bool byUser) {
  const auto self = shared_from_this();
  if (index != selected_ && hooks_.cancelRetests) hooks_.cancelRetests(QStringLiteral("切线路"));
  if (byUser) userPicked_ = true;
  if (hooks_.noteSelected) hooks_.noteSelected(index);
  selected_ = index;
  notify();
  // The store drops the write when the account changed since construction.
  if (!disposed_) {
    spawn(Store::saveSelected(index, accountEpoch_), QStringLiteral("vpn store selection"));
  }
  if (!connected()) co_return;

  const QString picked = nodeNameAt(index);
  if (way_ == kFast) {
    // A connect in flight restarts with the latest selection itself.
    if (busy_) co_return;
    // Named, not a temporary inside the co_await: GCC 12 mishandles
    // temporaries with destructors in a co_await expression.
    std::function<QString()> switched = [this, picked] {
      return L().vpnSwitchedToNode(
          arg::ServerName{indexInList(selected_) ? nodes_[selected_].name : picked});
    };
    co_await restartFast(std::move(switched));
    co_return;
  }

  co_await ensureLocalState();
  if (disposed_ || !indexInList(index)) co_return;
  const QString name = nodes_[index].name;
  if (pickNeedsReconnect(index)) {
    const QString why = runningListUnknown() ? QStringLiteral("不知道连接里是哪份线路")
                                             : QStringLiteral("订阅更新过");
    DiagLog::add("切节点「" + name + "」：当前连接里没有这条（" + why + "），重连一次换过去");
    co_await reconnectForNewNode(name);
    co_return;
  }

  const QString key = ShareLink::connKeyOf(nodes_[index].link);
  const QString tag = nodeTags().value(index);
  const QString sent = snapshot_.nodesFp ? snapshot_.runningTagFor(tag, key).value_or(tag) : tag;
  const QString reply = co_await vpn_.switchNode(sent);
  if (disposed_) co_return;
  const bool ok = reply == u"ok";
  // Noted only while that index still names the server that was sent: a
  // list replaced during the call must not make the snapshot name another.
  if (ok && indexInList(index) && ShareLink::connKeyOf(nodes_[index].link) == key) {
    noteRunningSelection(index);
  }
  DiagLog::add("切节点「" + name + "」→ " + (ok ? QStringLiteral("成功") : "失败:" + reply));
  setMessage(ok ? L().vpnSwitchedToNode(arg::ServerName{name})
                : L().vpnSwitchNodeFailed(arg::Reason{reply}));
}

QCoro::Task<> VpnController::reconnectForNewNode(QString name) {
  const auto self = shared_from_this();
  if (reconnecting_) {
    setMessage(L().homeSubReconnecting(), MsgKind::connecting);
    co_return;
  }
  const ReconnectingScope scope(*this);
  const quint64 entryUserGen = userDisconnectGen_;
  const QString userStopped = "切节点「" + name + "」：换线路途中用户点了断开，不再连回去";

  if (hooks_.planGate) {
    const std::optional<PlanStatus> blocked = co_await hooks_.planGate();
    if (disposed_) co_return;
    if (blocked) {
      setMessage(planBlockText(*blocked), MsgKind::other);
      DiagLog::add("切节点「" + name + "」：套餐不让连，不动现有连接");
      co_return;
    }
  }
  if (userDisconnectGen_ != entryUserGen) {
    DiagLog::add(userStopped);
    co_return;
  }
  setMessage(L().vpnReconnectForNewNode(arg::ServerName{name}), MsgKind::connecting);
  const bool down = co_await disconnectAndConfirmDown();
  if (disposed_) co_return;
  if (userDisconnectGen_ != entryUserGen) {
    DiagLog::add(userStopped);
    co_return;
  }
  if (!down) {
    setMessage(L().vpnReconnectNotDown());
    co_return;
  }
  const ConnectResult result = co_await connect();
  if (disposed_) co_return;
  if (const auto* blocked = std::get_if<ConnectPlanBlocked>(&result)) {
    setMessage(planBlockText(blocked->status), MsgKind::failed);
  } else if (std::holds_alternative<ConnectNoNodes>(result)) {
    setMessage(L().homeNoServersTitle(), MsgKind::failed);
  }
}

// ---- custom rules ----

bool VpnController::rulesDifferFromRunning() const {
  if (!snapshot_.rulesFp) return false;
  if (status_ != kConnected && !(attemptConfigNoted_ && (busy_ || status_ == kConnecting))) {
    return false;
  }
  return *snapshot_.rulesFp != CustomRules::fingerprint(rulesInEffect());
}

QCoro::Task<bool> VpnController::saveCustomRules(QList<CustomRule> rules, bool on) {
  const auto self = shared_from_this();
  co_await ensureLocalState();
  if (disposed_) co_return false;
  // A connection found running at start without a stored fingerprint was
  // built with the rules in effect until now.
  if (status_ == kConnected && !busy_ && !snapshot_.rulesFp) {
    snapshot_.rulesFp = CustomRules::fingerprint(rulesInEffect());
  }
  customRules_ = CustomRules::sanitize(rules);
  customRulesOn_ = on;
  notify();
  const qsizetype count = customRules_.size();
  co_await CustomRules::save(customRules_);
  co_await Store::setCustomRulesOn(on);
  DiagLog::add("自定义规则：已保存 " + QString::number(count) + " 条，" +
               (on ? QStringLiteral("启用中") : QStringLiteral("未启用（用默认规则）")));
  co_return rulesDifferFromRunning();
}

QCoro::Task<bool> VpnController::setCustomRulesOn(bool on) {
  const auto self = shared_from_this();
  co_await ensureLocalState();
  if (disposed_) co_return false;
  co_return co_await saveCustomRules(customRules_, on);
}

// ---- rule sets ----

QCoro::Task<> VpnController::prepareRuleSets() {
  const auto self = shared_from_this();
  const std::optional<QString> dir = co_await RuleSets::prepare(vpn_, scheduler_, ruleSetAssets_);
  if (disposed_ || !dir) co_return;
  ruleSetDir_ = *dir;
  notify();
}

}  // namespace tarnwick::app
