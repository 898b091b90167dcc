#pragma once

// The connection controller's server list: loading it (the account's panel
// subscription in panel mode, the stored list of a typed-in subscription in
// plain mode), keeping the user's selection across a replaced list, the
// list's error state, and the update-subscription actions of the screens.
//
// The selection survives a new list by its pin: the server's connection key,
// its name and how many servers before it share that key. A server that is
// gone is replaced by the fastest usable one, else the first that does not
// point at this machine.
//
// One load runs at a time (`loadNodes`); one screen update at a time
// (`refreshSubscriptionNodes`, which answers busy instead of waiting).
// Account data (list, selection, subscription URL) is stored only while the
// controller lives and its account epoch is still the store's: a download
// that comes back after a logout changes the list in memory but never lands
// under the next account.
//
// The list and the selection themselves stay the controller's
// (VpnController::nodes(), selected()); this object decides them.

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/async/completion.h"
#include "app/base/node.h"
#include "app/nodes/subscription_keys.h"
#include "app/panel/airport_api.h"

namespace tarnwick::app {

class VpnController;

enum class NodeError { none, empty, network, locked };
QString nodeErrorName(NodeError error);

// Where the selected server stood, to find it again in a new list.
struct PinRef {
  QString connKey;
  QString name;
  int ordinal = 0;  // servers before it with the same connection key
  bool operator==(const PinRef&) const = default;
};

struct SubRefreshOutcome {
  bool changed = false;
  std::optional<QString> lostName = std::nullopt;
  std::optional<QString> nowName = std::nullopt;
  bool ran = false;
  bool operator==(const SubRefreshOutcome&) const = default;
};

enum class SubUpdateKind { updated, unchanged, failed, notAirport, busy };

struct SubUpdateResult {
  SubUpdateKind kind = SubUpdateKind::failed;
  int count = 0;
  NodeError error = NodeError::none;
  std::optional<QString> lostName = std::nullopt;  // the server the user was on and now gone
  std::optional<QString> nowName = std::nullopt;   // the server selected now
  bool operator==(const SubUpdateResult&) const = default;
};

// Outbound tag -> connection key, for the list before a replacement.
using TagKeyMap = QMap<QString, QString>;

// What the node list uses of its neighbours. Every entry is optional; one
// that is not set does nothing (or answers no).
struct NodeListHooks {
  // Latency: read the latency cache once (true when it restored delays),
  // drop delays of tags that now name another server, the fastest usable
  // server of a list and the first server an automatic pick may take.
  std::function<QCoro::Task<bool>()> restoreLatencyCacheOnce;
  std::function<void(const TagKeyMap& oldTags)> dropDelaysOfReplacedMachines;
  std::function<std::optional<int>(const QList<ProxyNode>&)> preferredFastestNode;
  std::function<std::optional<int>(const QList<ProxyNode>&,
                                   const std::function<bool(const ProxyNode&)>& usable)>
      firstAutoPickEligible;
  // A latency round runs; an automatic reconnect is in progress.
  std::function<bool()> roundRunning;
  std::function<bool()> reconnecting;
  // The account record a panel load read from the store, and when it was
  // stored (wall ms): the plan gate's cached status.
  std::function<void(const AirportSession&, std::optional<qint64> storedAtMs)> cachedSession;
};

// Where lists and sessions come from; tests replace them.
struct NodeListSources {
  // Subscription::fetch.
  std::function<QCoro::Task<QList<ProxyNode>>(QString url, bool airport, bool bustCache)> fetch;
  // "me/subscription" through the gateway in the foreground; nothing when
  // no JSON object came back.
  std::function<QCoro::Task<std::optional<PanelJson>>(QString token)> askSession;

  static NodeListSources real();
};

class NodeList : public std::enable_shared_from_this<NodeList> {
 public:
  static std::shared_ptr<NodeList> create(std::shared_ptr<VpnController> controller,
                                          bool airportMode, NodeListHooks hooks = {},
                                          NodeListSources sources = NodeListSources::real());

  // Loads the list. True when this call ran a load or waited for the one in
  // flight (joinInFlight); false when it skipped because one runs.
  QCoro::Task<bool> loadNodes(bool bustCache = false, bool joinInFlight = false);
  // A load that keeps the selection, with what changed.
  QCoro::Task<SubRefreshOutcome> refreshSubKeepingSelection(bool bustCache = false);
  // The screens' update-subscription action.
  QCoro::Task<SubUpdateResult> refreshSubscriptionNodes();
  // Plain mode: downloads the typed URL and takes its list.
  QCoro::Task<> updateSubscription(QString url);

  static SubUpdateResult judgeSubUpdate(bool changed, int count, NodeError error,
                                        std::optional<QString> lostName,
                                        std::optional<QString> nowName);

  // The user selected `index`: while a load runs, that server is the one
  // the load keeps selected.
  void noteSelected(int index);

  bool airportMode() const { return airportMode_; }
  NodeError nodeError() const { return nodeError_; }
  bool lockedKeyed() const { return lockedKeyed_; }
  std::optional<SubCryptoReason> lockedReason() const { return lockedReason_; }
  QString lockedMessage() const;
  const QString& subUrl() const { return subUrl_; }
  bool loading() const { return nodesLoad_.has_value(); }
  bool subRefreshing() const { return subRefreshing_; }
  bool subUpdating() const { return subUpdating_; }
  bool subUpdateBlocked() const;
  bool runningListDiffers() const;

  // Day key of the last successful panel load, shared with the daily refresh.
  const QString& subRefreshDay() const { return subRefreshDay_; }
  void setSubRefreshDay(QString day) { subRefreshDay_ = std::move(day); }

  std::optional<PinRef> pinRefAt(int index) const;
  int findPinned(const PinRef& pin) const;
  int fallbackIndex() const;
  // Replaces the selection after the list was replaced; the lost name.
  std::optional<QString> repinAfterReplace(const std::optional<PinRef>& pin);
  void tellSelectionLost(const QString& lostName);

  QString nodesFingerprint() const;
  static QString fingerprintOf(const QList<ProxyNode>& nodes);
  static QString protoOfConnKey(const QString& connKey);
  static QString protoOfLink(const QString& link);
  static bool looksUnreachable(const QString& link);
  // "2025-03-07".
  static QString dayKey(const QDateTime& localTime);

 private:
  NodeList(std::shared_ptr<VpnController> controller, bool airportMode, NodeListHooks hooks,
           NodeListSources sources);

  QCoro::Task<> loadNodesLocked(bool bustCache);
  QCoro::Task<> loadPanel(bool bustCache);
  QCoro::Task<> loadPlain();
  // The session from the panel when the store has none; nothing after
  // setting nodeError.
  QCoro::Task<std::optional<AirportSession>> repairSession(QString token);
  QCoro::Task<> downloadPanelList(QString url, bool bustCache, std::optional<PinRef> startPin,
                                  TagKeyMap oldTags);
  void clamp();
  TagKeyMap tagMap() const;
  void replaceNodes(QList<ProxyNode> nodes);
  QString nameAt(int index) const;
  bool mayStore() const;
  // Account writes under the persistence rule; started, not awaited.
  void saveNodes(QList<ProxyNode> nodes);
  void saveSelected(int index);
  void saveSub(QString url);

  std::shared_ptr<VpnController> ctl_;
  bool airportMode_;
  NodeListHooks hooks_;
  NodeListSources sources_;

  NodeError nodeError_ = NodeError::none;
  bool lockedKeyed_ = false;
  std::optional<SubCryptoReason> lockedReason_;
  QString subUrl_;
  std::optional<Completion<>> nodesLoad_;
  std::optional<PinRef> loadPin_;
  std::optional<QString> loadLostName_;
  bool subRefreshing_ = false;
  bool subUpdating_ = false;
  QString subRefreshDay_;
};

}  // namespace tarnwick::app
