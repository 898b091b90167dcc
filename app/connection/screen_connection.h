#pragma once

// What the screens use of the connection: the controller and its parts
// (node list, plan gate, heartbeat, latency round, retest, start-up pick)
// seen as one object. Screens hold a ScreenConnection, never the parts
// themselves, so page tests run them against a fake
// (app/testing/fake_vpn_controller.h) on virtual time.
//
//   auto connection = std::make_shared<LiveScreenConnection>(parts);
//   QObject::connect(connection.get(), &ScreenConnection::changed, page, &Page::sync);
//   const ConnectResult result = co_await connection->connect();
//
// changed() follows every notification of the controller. The object is
// held by std::shared_ptr: a page's suspended step keeps it alive while it
// awaits, and re-checks that its page is still shown afterwards.

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "app/base/brand_config.h"
#include "app/base/node.h"
#include "app/connection/connect_result.h"
#include "app/connection/node_list.h"
#include "app/nodes/custom_rules.h"
#include "app/nodes/node_regions.h"
#include "app/panel/airport_api.h"
#include "app/panel/plan_status.h"

namespace tarnwick::app {

class ScreenConnection : public QObject {
  Q_OBJECT

 public:
  // A long server list's region codes arrive a part per turn of the event
  // loop; the screens hear of them as of any change.
  ScreenConnection() : regions_([this] { emit changed(); }) {}
  ~ScreenConnection() override = default;

  // ---- Lifetime (the owner: the shell, or the home page without a panel) ----
  virtual void start() = 0;
  virtual void dispose() = 0;

  // ---- State ----
  virtual const BrandConfig& config() const = 0;
  // The brand lists panel API bases.
  bool airportMode() const { return config().airportMode(); }
  // The cached account record, none before the first one.
  virtual std::optional<AirportSession> session() const = 0;
  // "disconnected", "connecting", "connected" or "disconnecting".
  virtual QString status() const = 0;
  // The status is "connected" or "connecting".
  bool connected() const { return status() == u"connected" || status() == u"connecting"; }
  // The catalogue text of the status.
  virtual QString statusText() const = 0;
  virtual QString way() const = 0;   // "tun" or "fast"
  virtual QString mode() const = 0;  // "Rule" or "Global"
  virtual QString message() const = 0;
  virtual MsgKind msgKind() const = 0;
  // A connect or fast-mode restart is in flight.
  virtual bool busy() const = 0;
  virtual bool userDisconnected() const = 0;
  virtual quint64 userDisconnectGen() const = 0;
  // The home page's disconnect-and-connect-again flag.
  virtual bool reconnecting() const = 0;
  // An automatic reconnect is scheduled.
  virtual bool autoReconnectPending() const = 0;
  virtual bool autoReconnect() const = 0;
  virtual bool fastRunning() const = 0;
  virtual int fastPort() const = 0;
  virtual std::optional<qint64> connectedSince() const = 0;  // wall ms
  virtual qint64 upRate() const = 0;                         // bytes per second
  virtual qint64 downRate() const = 0;
  virtual QList<qint64> upHistory() const = 0;
  virtual QList<qint64> downHistory() const = 0;

  // The server list and the selection.
  virtual const QList<ProxyNode>& nodes() const = 0;
  virtual int selected() const = 0;
  // The selected server's name, or the catalogue's "no server yet".
  virtual QString nodeName() const = 0;
  // The outbound tag of every server, in list order.
  virtual QStringList nodeTags() const = 0;
  // The region code of every server (nodeRegionCodes), worked out once per
  // node list and shared by every screen that shows the list. A long list's
  // codes read empty until they are known; changed() follows then.
  const QStringList& regionCodes() const { return regions_.codesFor(nodes()); }
  // The region codes of the current list are still being worked out.
  bool regionCodesPending() const {
    regions_.codesFor(nodes());
    return regions_.working();
  }
  // The node list the region codes belong to: the same object until the
  // list is replaced (the screens' row caches start again then).
  const void* nodeListIdentity() const {
    regions_.codesFor(nodes());
    return regions_.identity();
  }
  // Connected to another machine than the selected one: the running one's name.
  virtual std::optional<QString> runningNodeIfStale() const = 0;
  virtual bool pickNeedsReconnect(int index) const = 0;
  virtual bool runningListDiffers() const = 0;
  virtual bool userPicked() const = 0;
  virtual NodeError nodeError() const = 0;
  virtual QString lockedMessage() const = 0;
  virtual QString subUrl() const = 0;
  virtual bool subRefreshing() const = 0;
  virtual bool subUpdating() const = 0;
  // A node-list load is in flight.
  virtual bool nodesLoading() const = 0;
  virtual bool subUpdateBlocked() const = 0;

  // The plan.
  virtual std::optional<PlanStatus> planStatus() const = 0;
  virtual bool planRechecking() const = 0;
  // Online devices and the account's device limit, from the heartbeat.
  virtual std::optional<qint64> aliveIp() const = 0;
  virtual std::optional<qint64> deviceLimit() const = 0;

  // Latency.
  // Tag -> milliseconds, negative = failed.
  virtual QMap<QString, int> delays() const = 0;
  virtual bool roundRunning() const = 0;
  virtual std::optional<qint64> roundAt() const = 0;  // wall ms
  virtual bool isLatencyPending(int index) const = 0;
  virtual bool isRetesting(int index) const = 0;
  virtual std::optional<QString> speedTestBlockedReason() const = 0;
  virtual std::optional<QString> retestBlockedReason(int index) const = 0;
  virtual int linesNotInRunning() const = 0;
  virtual bool autoFastest() const = 0;

  // Custom rules.
  virtual QList<CustomRule> customRules() const = 0;
  virtual bool customRulesOn() const = 0;
  virtual bool rulesDifferFromRunning() const = 0;

  // ---- Requests ----
  virtual QCoro::Task<ConnectResult> connect() = 0;
  virtual QCoro::Task<> disconnect() = 0;
  virtual void markUserStopping() = 0;
  virtual QCoro::Task<bool> disconnectAndConfirmDown() = 0;
  virtual QCoro::Task<bool> stopForLogout() = 0;
  virtual QCoro::Task<> select(int index, bool byUser = true) = 0;
  virtual QCoro::Task<> setMode(QString mode) = 0;
  // A text for the user when the way was not switched.
  virtual QCoro::Task<std::optional<QString>> setWinWay(
      QString way, std::function<QCoro::Task<>()> reconnect) = 0;
  virtual void setMessage(const QString& text, MsgKind kind = MsgKind::other) = 0;
  virtual void setReconnecting(bool on) = 0;
  virtual void setAutoReconnect(bool on) = 0;

  virtual QCoro::Task<bool> loadNodes(bool bustCache = false, bool joinInFlight = false) = 0;
  virtual QCoro::Task<SubUpdateResult> refreshSubscriptionNodes() = 0;
  // Plain mode: fetches the typed subscription URL.
  virtual QCoro::Task<> updateSubscription(QString url) = 0;
  virtual QCoro::Task<bool> refreshSubscriptionNow(bool awaitClock = true) = 0;
  virtual QCoro::Task<std::optional<PlanStatus>> planBlockAfterRecheck() = 0;

  virtual QCoro::Task<> speedTest() = 0;
  virtual QCoro::Task<std::optional<QString>> retestOne(int index) = 0;
  virtual void pruneExpiredLatency() = 0;
  virtual QCoro::Task<> setAutoFastest(bool on) = 0;

  virtual QCoro::Task<bool> saveCustomRules(QList<CustomRule> rules, bool on) = 0;
  virtual QCoro::Task<bool> setCustomRulesOn(bool on) = 0;

  virtual void pauseAlive() = 0;
  virtual void resumeAlive() = 0;

 signals:
  // After every change of the connection's state.
  void changed();

 private:
  mutable RegionCodesCache regions_;
};

}  // namespace tarnwick::app
