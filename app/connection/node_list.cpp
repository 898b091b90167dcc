/*
 * Keeps the controller's server list in step with the stored and the downloaded subscription. A
 * load puts the stored list and selection in place; in airport mode it then finds or rebuilds the
 * session, downloads the list and looks up the chosen server again by connection key, name and
 * position. nodesLoad_ marks a running loadNodes(), so that later callers skip or await it, and
 * loadPin_ holds a pick made meanwhile. The refreshes wrap such a load and judge its outcome.
 * List, selection and address are saved only while the controller's account epoch equals the
 * store's.
 */
#include "app/connection/node_list.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>

#include "app/async/spawn.h"
#include "app/async/with_timeout.h"
#include "app/base/code_unit_order.h"
#include "app/base/diag_log.h"
#include "app/base/store.h"
#include "app/connection/native_text.h"
#include "app/connection/vpn_controller.h"
#include "app/l10n/app_loc.h"
#include "app/net/share_link.h"
#include "app/nodes/kernel_config.h"
#include "app/nodes/subscription.h"
#include "app/panel/airport_gateway.h"
#include "app/panel/portal_api.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

// Bounds the wait for the session request; running out of time counts as a network error.
constexpr auto kSessionRepairLimit = 20s;

// The subscription errors carry their wording in text(), so they are tried before what(), which is
// read as UTF-8.
QString exceptionText(const std::exception& e) {
  if (const auto* sub = dynamic_cast<const SubscriptionError*>(&e)) return sub->text();
  if (const auto* locked = dynamic_cast<const LockedSubscription*>(&e)) return locked->text();
  if (dynamic_cast<const EmptySubscription*>(&e) != nullptr) return EmptySubscription::text();
  return QString::fromUtf8(e.what());
}

// The stored selection as an index: below 0 it is the first server, and one
// beyond the range of int is not given (the first server too), not wrapped.
int storedIndex(qint64 selected) {
  // 3000000000 gives 0 here, where a plain cast could give a negative index. An index that fits
  // int but lies past the list goes through; clamp() deals with it.
  return selected < 0 || selected > std::numeric_limits<int>::max() ? 0
                                                                    : static_cast<int>(selected);
}

}  // namespace

// Without a default label the compiler can report an enumerator that is added later and not
// handled.
QString nodeErrorName(NodeError error) {
  switch (error) {
    case NodeError::none:
      return QStringLiteral("none");
    case NodeError::empty:
      return QStringLiteral("empty");
    case NodeError::network:
      return QStringLiteral("network");
    case NodeError::locked:
      return QStringLiteral("locked");
  }
  return QString();
}

NodeListSources NodeListSources::real() {
  NodeListSources s;
  // The address is taken by value and moved on, so the download does not depend on the caller's
  // string.
  s.fetch = [](QString url, bool airport, bool bustCache) {
    return Subscription::fetch(std::move(url), airport, bustCache);
  };
  s.askSession = [](QString token) {
    return AirportGateway::instance().json(PortalApi::subscription(),
                                           PortalApi::authHeaders(token));
  };
  return s;
}

std::shared_ptr<NodeList> NodeList::create(std::shared_ptr<VpnController> controller,
                                           bool airportMode, NodeListHooks hooks,
                                           NodeListSources sources) {
  // The coroutines call shared_from_this(), which needs an owning shared_ptr, so objects have to
  // be made through create().
  return std::shared_ptr<NodeList>(
      new NodeList(std::move(controller), airportMode, std::move(hooks), std::move(sources)));
}

NodeList::NodeList(std::shared_ptr<VpnController> controller, bool airportMode, NodeListHooks hooks,
                   NodeListSources sources)
    : ctl_(std::move(controller)),
      airportMode_(airportMode),
      hooks_(std::move(hooks)),
      sources_(std::move(sources)) {}

// ---- fingerprints, keys and names ----

QString NodeList::fingerprintOf(const QList<ProxyNode>& nodes) {
  // The same function as for the running snapshot, which is what makes the two fingerprints
  // comparable.
  return RunningSnapshot::nodesFingerprint(nodes);
}

QString NodeList::nodesFingerprint() const { return fingerprintOf(ctl_->nodes()); }

QString NodeList::protoOfConnKey(const QString& connKey) {
  const qsizetype colon = connKey.indexOf(QLatin1Char(':'));
  // "VLESS:x" gives "vless". A missing colon (-1) or one in first place (0) gives an empty
  // protocol, which findPinned() takes as no restriction.
  return colon >= 1 ? connKey.left(colon).toLower() : QString();
}

QString NodeList::protoOfLink(const QString& link) {
  qsizetype start = 0;
  while (start < link.size() && link[start].isSpace()) ++start;
  return protoOfConnKey(link.mid(start));
}

bool NodeList::looksUnreachable(const QString& link) {
  const QString host = ShareLink::hostOf(link).toLower();
  // An address with no readable host counts as unreachable too. This steers the automatic choice
  // only; the user can still pick such a server.
  return host.isEmpty() || host == u"localhost" || host == u"::1" || host == u"0.0.0.0" ||
         host.startsWith(QStringLiteral("127."));
}

QString NodeList::dayKey(const QDateTime& localTime) {
  const QDate d = localTime.date();
  // Month and day are padded to two digits, so March 7 ends in "-03-07" and a day has one spelling
  // only.
  return QString::number(d.year()) + QLatin1Char('-') +
         QStringLiteral("%1").arg(d.month(), 2, 10, QLatin1Char('0')) + QLatin1Char('-') +
         QStringLiteral("%1").arg(d.day(), 2, 10, QLatin1Char('0'));
}

QString NodeList::nameAt(int index) const {
  const auto& nodes = ctl_->nodes();
  return index >= 0 && index < nodes.size() ? nodes[index].name : QString();
}

TagKeyMap NodeList::tagMap() const {
  TagKeyMap map;
  const auto& nodes = ctl_->nodes();
  const QStringList& tags = ctl_->nodeTags();
  // Tags and servers are paired by index, and the shorter list ends the walk.
  for (qsizetype i = 0; i < nodes.size() && i < tags.size(); ++i) {
    map.insert(tags[i], ShareLink::connKeyOf(nodes[i].link));
  }
  return map;
}

// ---- pinning ----

std::optional<PinRef> NodeList::pinRefAt(int index) const {
  const auto& nodes = ctl_->nodes();
  if (index < 0 || index >= nodes.size()) return std::nullopt;
  PinRef pin{ShareLink::connKeyOf(nodes[index].link), nodes[index].name, 0};
  for (int i = 0; i < index; ++i) {
    // Counts the earlier servers with the same key: with keys A, B, A, index 2 gets ordinal 1. It
    // tells apart entries that share one connection.
    if (ShareLink::connKeyOf(nodes[i].link) == pin.connKey) ++pin.ordinal;
  }
  return pin;
}

int NodeList::findPinned(const PinRef& pin) const {
  const auto& nodes = ctl_->nodes();
  QStringList keys;
  keys.reserve(nodes.size());
  for (const ProxyNode& node : nodes) keys.append(ShareLink::connKeyOf(node.link));

  // First choice: name and key both match. The weaker tests below run only when no server passes
  // this one.
  for (int i = 0; i < nodes.size(); ++i) {
    if (nodes[i].name == pin.name && keys[i] == pin.connKey) return i;
  }
  // An empty key says nothing about the server and would match every other entry without a key, so
  // this step is left out for it.
  if (!pin.connKey.isEmpty()) {
    QList<int> same;
    for (int i = 0; i < nodes.size(); ++i) {
      if (keys[i] == pin.connKey) same.append(i);
    }
    if (same.size() == 1) return same.front();
    if (same.size() > 1 && pin.ordinal >= 0) {
      // With matches at 1 and 4, ordinal 1 gives index 4; ordinal 3 is clamped to 1 and gives
      // index 4 as well, which covers a list that now has fewer such entries.
      return same[std::clamp<qsizetype>(pin.ordinal, 0, same.size() - 1)];
    }
  }
  // Last choice: the connection changed but the name stayed. The protocol has to agree when the
  // pin has one, so a namesake of another kind is not taken.
  const QString proto = protoOfConnKey(pin.connKey);
  for (int i = 0; i < nodes.size(); ++i) {
    if (nodes[i].name == pin.name && (proto.isEmpty() || protoOfLink(nodes[i].link) == proto)) {
      return i;
    }
  }
  return -1;
}

int NodeList::fallbackIndex() const {
  const auto& nodes = ctl_->nodes();
  // 0 is no valid index in an empty list; callers have to check before they use it, as nameAt()
  // does.
  if (nodes.isEmpty()) return 0;
  if (hooks_.preferredFastestNode) {
    // The hooks may be unset or find nothing. The order is the preferred fastest server, the first
    // eligible one, the first with a usable host, and then simply the first.
    if (const auto best = hooks_.preferredFastestNode(nodes)) return *best;
  }
  const auto usable = [](const ProxyNode& node) { return !looksUnreachable(node.link); };
  if (hooks_.firstAutoPickEligible) {
    if (const auto eligible = hooks_.firstAutoPickEligible(nodes, usable)) return *eligible;
  }
  for (int i = 0; i < nodes.size(); ++i) {
    if (usable(nodes[i])) return i;
  }
  return 0;
}

std::optional<QString> NodeList::repinAfterReplace(const std::optional<PinRef>& pin) {
  const int count = static_cast<int>(ctl_->nodes().size());
  if (!pin) {
    // With no pin there is nothing to follow, so the number stays unless it lies outside the new
    // list.
    if (ctl_->selected() < 0 || ctl_->selected() >= count) {
      const int index = fallbackIndex();
      ctl_->setSelected(index);
      saveSelected(index);
    }
    return std::nullopt;
  }
  const int found = findPinned(*pin);
  if (found < 0) {
    const int index = fallbackIndex();
    // An equal number needs no write, but it now stands for another server, so the loss is still
    // logged and returned.
    if (index != ctl_->selected()) {
      ctl_->setSelected(index);
      saveSelected(index);
    }
    DiagLog::add("订阅: 你选的「" + pin->name + "」这次更新后没有了,已暂时选中「" +
                 (count == 0 ? QStringLiteral("(空)") : nameAt(index)) + "」");
    return pin->name;
  }
  // The server may only have moved: pinned at 5 and found at 2, the selection becomes 2 and
  // nothing counts as lost.
  if (found != ctl_->selected()) {
    ctl_->setSelected(found);
    saveSelected(found);
    DiagLog::add("订阅: 顺序/名字变了,已把选中项跟着挪到「" + nameAt(found) + "」");
  }
  return std::nullopt;
}

void NodeList::tellSelectionLost(const QString& lostName) {
  if (subRefreshing_) return;  // that path reports the loss in its result
  const arg::PreviousServer lost{lostName};
  const arg::ReplacementServer now{nameAt(ctl_->selected())};
  // While connected or busy another text is used, since the message then concerns a tunnel that is
  // up or changing.
  ctl_->setMessage(ctl_->connected() || ctl_->busy() ? L().homeSubNodeGoneConnectedBody(lost, now)
                                                     : L().homeSubNodeGoneBody(lost, now),
                   MsgKind::other);
}

void NodeList::noteSelected(int index) {
  // Taken against the list on show now, before the download replaces it; the index alone could
  // mean another server afterwards. Outside a load there is nothing to remember.
  if (nodesLoad_) loadPin_ = pinRefAt(index);
}

void NodeList::clamp() {
  // Only the upper end is tested, as storedIndex() has already turned negative values into 0. With
  // an empty list 0 >= 0 holds, and 0 is set and saved.
  if (ctl_->selected() >= ctl_->nodes().size()) {
    const int index = fallbackIndex();
    ctl_->setSelected(index);
    saveSelected(index);
  }
}

void NodeList::replaceNodes(QList<ProxyNode> nodes) {
  // The old number is kept and may point to another server or past the end, so callers follow up
  // with repinAfterReplace() or clamp().
  ctl_->setNodes(std::move(nodes), ctl_->selected());
}

// ---- storing account data ----

bool NodeList::mayStore() const {
  // A download can finish after a logout or a change of account, and its data must not land in the
  // next account's store.
  return !ctl_->disposed() && ctl_->accountEpoch() == Store::accountEpoch();
}

void NodeList::saveNodes(QList<ProxyNode> nodes) {
  if (!mayStore()) {
    DiagLog::add(QStringLiteral("订阅: 拉回来时已经退出登录 / 换了账号,这份线路不落盘"));
    return;
  }
  // Not awaited, so the caller goes on before the write is done. The epoch travels with it because
  // the account may change in between.
  spawn(Store::saveNodes(std::move(nodes), ctl_->accountEpoch()), QStringLiteral("save nodes"));
}

void NodeList::saveSelected(int index) {
  if (!mayStore()) {
    DiagLog::add(QStringLiteral("订阅: 已经退出登录 / 换了账号,选中的线路不落盘"));
    return;
  }
  spawn(Store::saveSelected(index, ctl_->accountEpoch()), QStringLiteral("save selected"));
}

void NodeList::saveSub(QString url) {
  if (!mayStore()) {
    DiagLog::add(QStringLiteral("订阅: 已经退出登录 / 换了账号,订阅地址不落盘"));
    return;
  }
  spawn(Store::saveSub(std::move(url), ctl_->accountEpoch()), QStringLiteral("save sub url"));
}

// ---- loading ----

QCoro::Task<bool> NodeList::loadNodes(bool bustCache, bool joinInFlight) {
  // Keeps the object alive across the suspensions, even if its last outside owner lets go
  // meanwhile.
  const auto self = shared_from_this();
  if (nodesLoad_) {
    if (!joinInFlight) {
      DiagLog::add(QStringLiteral("订阅: 已经有一发在拉了,这次跳过"));
      co_return false;
    }
    DiagLog::add(QStringLiteral("订阅: 已经有一发在拉了,等它"));
    // A copy of the handle, since the finishing load resets nodesLoad_ before it wakes the
    // waiters.
    const Completion<> running = *nodesLoad_;
    co_await running;  // completed, never failed: a failed load still lets waiters go on
    // True means that a load has ended, not that it succeeded; nodeError_ tells that.
    co_return true;
  }
  Completion<> done;
  // Set before the first co_await, so a second call cannot slip in and start another load.
  nodesLoad_ = done;
  loadPin_.reset();
  // Left in place when the load ends, unlike loadPin_: refreshSubKeepingSelection() reads it
  // afterwards.
  loadLostName_.reset();
  std::exception_ptr error;
  try {
    co_await loadNodesLocked(bustCache);
  } catch (...) {
    // Held back until the mark is cleared and the waiters are released; rethrowing at once would
    // block later loads and leave waiters hanging.
    error = std::current_exception();
  }
  // Cleared before complete(), so a waiter that resumes and asks for a load is not turned away.
  nodesLoad_.reset();
  loadPin_.reset();
  done.complete();
  if (error) std::rethrow_exception(error);
  co_return true;
}

QCoro::Task<> NodeList::loadNodesLocked(bool bustCache) {
  if (airportMode_) {
    co_await loadPanel(bustCache);
  } else {
    co_await loadPlain();
  }
}

QCoro::Task<> NodeList::loadPlain() {
  const auto self = shared_from_this();
  // This mode reads the store and downloads nothing; updateSubscription() is what fetches a list
  // for it.
  subUrl_ = co_await Store::getSub();
  QList<ProxyNode> nodes = co_await Store::getNodes();
  replaceNodes(std::move(nodes));
  if (hooks_.restoreLatencyCacheOnce) co_await hooks_.restoreLatencyCacheOnce();
  const qint64 selected = co_await Store::getSelected();
  ctl_->setSelected(storedIndex(selected));
  clamp();
  ctl_->notify();
}

QCoro::Task<> NodeList::loadPanel(bool bustCache) {
  const auto self = shared_from_this();
  // Taken before the first replacement, while the controller still holds the previous list and
  // tags.
  TagKeyMap oldTags = tagMap();
  const qint64 selected = co_await Store::getSelected();
  QList<ProxyNode> stored = co_await Store::getNodes();
  ctl_->setNodes(std::move(stored), storedIndex(selected));
  if (hooks_.restoreLatencyCacheOnce) {
    const bool restored = co_await hooks_.restoreLatencyCacheOnce();
    // After a restore the map is taken again from the stored list now in place, so the later
    // comparison starts from it.
    if (restored) oldTags = tagMap();
  }
  // Identifies the selected server within the stored list, so that it can be found again in the
  // downloaded one.
  const std::optional<PinRef> startPin = pinRefAt(ctl_->selected());

  std::optional<AirportSession> session;
  const std::optional<Store::Json> json = co_await Store::getSession();
  if (json) {
    session = AirportSession::fromJson(*json);
  } else {
    const QString token = co_await Store::getToken();
    // A token without a session can be mended by asking the server; without a token the session
    // stays empty.
    if (!token.isEmpty()) session = co_await repairSession(token);
  }

  if (session) {
    const std::optional<qint64> storedAt = co_await Store::getSessionAt();
    if (hooks_.cachedSession) hooks_.cachedSession(*session, storedAt);
    if (session->subscribeUrl.isEmpty()) {
      // There is no address to download from, so the stored list stays on show and the error tells
      // why it was not renewed.
      nodeError_ = NodeError::empty;
      DiagLog::add(QStringLiteral("订阅: 会话里没有订阅地址(多半是套餐到期后台停发),拉不了线路"));
    } else {
      co_await downloadPanelList(session->subscribeUrl, bustCache, startPin, oldTags);
    }
  } else if (nodeError_ == NodeError::none) {
    // repairSession() records its own, more precise error; this fills in only when none is set.
    nodeError_ = NodeError::network;
  }
  clamp();
  ctl_->notify();
}

QCoro::Task<std::optional<AirportSession>> NodeList::repairSession(QString token) {
  const auto self = shared_from_this();
  try {
    const auto answer = co_await withTimeout(sources_.askSession(token), kSessionRepairLimit);
    // Two layers are tested: the time limit may give nothing, and so may the request itself.
    if (!answer || !*answer) {
      nodeError_ = NodeError::network;
      DiagLog::add(QStringLiteral("补会话:服务器没答话"));
      co_return std::nullopt;
    }
    const auto session = AirportSession::fromSubscribeApi(**answer);
    if (!session) {
      // The server did answer but its reply yields no session, hence empty and not network.
      nodeError_ = NodeError::empty;
      DiagLog::add(QStringLiteral("补会话:账号无有效订阅"));
      co_return std::nullopt;
    }
    co_await Store::saveSession(session->toJson(), ctl_->accountEpoch());
    DiagLog::add(QStringLiteral("会话缺失,已用 getSubscribe 补回"));
    co_return session;
  } catch (const std::exception& e) {
    // An exception while saving lands here too, and the session is then not used in this load.
    nodeError_ = NodeError::network;
    DiagLog::add(QStringLiteral("补取会话失败:") + QString::fromUtf8(e.what()));
  }
  co_return std::nullopt;
}

QCoro::Task<> NodeList::downloadPanelList(QString url, bool bustCache,
                                          std::optional<PinRef> startPin, TagKeyMap oldTags) {
  const auto self = shared_from_this();
  // Saved before the download, so the address is kept even when the fetch fails.
  saveSub(url);
  try {
    QList<ProxyNode> list = co_await sources_.fetch(url, true, bustCache);
    // A pick made during the download is newer than the one at the start and wins.
    const std::optional<PinRef> pin = loadPin_ ? loadPin_ : startPin;
    // A copy goes to the controller, because the same list is moved into saveNodes() below.
    replaceNodes(list);
    // Runs after the replacement and gets the old map, so that old and new machines can be
    // compared.
    if (hooks_.dropDelaysOfReplacedMachines) hooks_.dropDelaysOfReplacedMachines(oldTags);
    loadLostName_ = repinAfterReplace(pin);
    if (loadLostName_) tellSelectionLost(*loadLostName_);
    nodeError_ = NodeError::none;
    saveNodes(std::move(list));
    // Reached only after a successful download, so a failed one does not mark the day as
    // refreshed.
    subRefreshDay_ = dayKey(scheduler().wallNow());
    spawn(Store::setSubRefreshDay(subRefreshDay_), QStringLiteral("save refresh day"));
  } catch (const EmptySubscription&) {
    // These failures end in nodeError_ and are not passed on, so loadPanel() still reaches clamp()
    // and notify(). A failed fetch leaves the list as it was.
    nodeError_ = NodeError::empty;
  } catch (const LockedSubscription& e) {
    nodeError_ = NodeError::locked;
    // Both fields must be set before lockedMessage() below, which builds its text from them.
    lockedKeyed_ = e.keyed();
    lockedReason_ = e.reason();
    DiagLog::add(QStringLiteral("订阅拉取失败:") + e.text());
    ctl_->setMessage(lockedMessage(), MsgKind::other);
  } catch (const std::exception& e) {
    nodeError_ = NodeError::network;
    DiagLog::add(QStringLiteral("订阅拉取失败:") + exceptionText(e));
  }
}

// ---- refreshes ----

QCoro::Task<SubRefreshOutcome> NodeList::refreshSubKeepingSelection(bool bustCache) {
  const auto self = shared_from_this();
  // Taken before the load, which replaces the list and would leave nothing to compare with.
  const QString before = nodesFingerprint();
  const bool ran = co_await loadNodes(bustCache);
  if (!ran) co_return SubRefreshOutcome{};
  ctl_->notify();
  const int selected = ctl_->selected();
  const bool inList = selected >= 0 && selected < ctl_->nodes().size();
  co_return SubRefreshOutcome{nodesFingerprint() != before, loadLostName_,
                              inList ? std::optional<QString>(nameAt(selected)) : std::nullopt,
                              true};
}

QCoro::Task<SubUpdateResult> NodeList::refreshSubscriptionNodes() {
  const auto self = shared_from_this();
  // Counts at each call, so the early exits report the old list and the final result the new one.
  const auto count = [this] { return static_cast<int>(ctl_->nodes().size()); };
  if (!airportMode_) co_return SubUpdateResult{SubUpdateKind::notAirport, count(), NodeError::none};
  if (subRefreshing_) co_return SubUpdateResult{SubUpdateKind::busy, count(), NodeError::none};
  // Also keeps tellSelectionLost() quiet during the load, since the loss is part of the result
  // here.
  subRefreshing_ = true;
  ctl_->notify();
  try {
    co_await ctl_->ensureLocalState();
    const SubRefreshOutcome outcome = co_await refreshSubKeepingSelection(true);
    if (!outcome.ran) {
      subRefreshing_ = false;
      ctl_->notify();
      co_return SubUpdateResult{SubUpdateKind::busy, count(), NodeError::none};
    }

    const RunningSnapshot& running = ctl_->runningSnapshot();
    const bool runningKnown = ctl_->status() == u"connected" && running.nodesFp.has_value();
    bool changed = outcome.changed;
    if (runningKnown) {
      // While connected, the running list is the yardstick. If an earlier refresh already brought
      // new servers, this download equals the list on show yet still differs from the running one,
      // and counts as changed.
      changed = nodesFingerprint() != *running.nodesFp;
    } else if (ctl_->runningListUnknown()) {
      changed = true;
    }

    std::optional<QString> lost = outcome.lostName;
    std::optional<QString> now = outcome.nowName;
    // The loss is likewise judged for the server in use, not for the one picked in the list.
    if (runningKnown && running.selName) {
      const QString selKey = running.selKey.value_or(QString());
      const QString proto = protoOfConnKey(selKey);
      // Still there means the same name with a matching protocol, or the same connection key under
      // any name.
      const bool stillThere =
          std::any_of(ctl_->nodes().begin(), ctl_->nodes().end(), [&](const ProxyNode& node) {
            return (node.name == *running.selName &&
                    (proto.isEmpty() || protoOfLink(node.link) == proto)) ||
                   (running.selKey && ShareLink::connKeyOf(node.link) == selKey);
          });
      lost = stillThere ? std::nullopt : running.selName;
      const int selected = ctl_->selected();
      now = selected >= 0 && selected < count() ? std::optional<QString>(nameAt(selected))
                                                : std::nullopt;
    }

    const SubUpdateResult result = judgeSubUpdate(changed, count(), nodeError_, lost, now);
    QString verdict;
    switch (result.kind) {
      case SubUpdateKind::updated:
        verdict = QStringLiteral("线路有变化");
        break;
      case SubUpdateKind::unchanged:
        verdict = QStringLiteral("和现在这份一样");
        break;
      default:
        verdict = "没拉到(" + nodeErrorName(result.error) + ")";
        break;
    }
    DiagLog::add("更新订阅: " + verdict + "(共 " + QString::number(result.count) + " 条)");
    // Cleared before notify(), so a listener that reads the flag sees the refresh as finished.
    subRefreshing_ = false;
    ctl_->notify();
    co_return result;
  } catch (...) {
    // Without this an exception would leave the flag set, and later refreshes would answer busy
    // for good.
    subRefreshing_ = false;
    ctl_->notify();
    throw;
  }
}

SubUpdateResult NodeList::judgeSubUpdate(bool changed, int count, NodeError error,
                                         std::optional<QString> lostName,
                                         std::optional<QString> nowName) {
  // An empty list is a failure even without an error. With an error the count may still be above
  // 0, as the old list remains, and the names are dropped.
  if (error == NodeError::none && count > 0) {
    return SubUpdateResult{changed ? SubUpdateKind::updated : SubUpdateKind::unchanged, count,
                           error, std::move(lostName), std::move(nowName)};
  }
  return SubUpdateResult{SubUpdateKind::failed, count, error, std::nullopt, std::nullopt};
}

QCoro::Task<> NodeList::updateSubscription(QString typed) {
  const auto self = shared_from_this();
  const QString url = typed.trimmed();
  if (url.isEmpty()) {
    ctl_->setMessage(L().vpnSubUrlRequired(), MsgKind::other);
    co_return;
  }
  subUpdating_ = true;
  ctl_->setMessage(L().vpnFetchingSub(), ctl_->msgKind());
  try {
    QList<ProxyNode> list = co_await sources_.fetch(url, false, false);
    // Unlike downloadPanelList(), this saves the address only after the fetch, so a mistyped one
    // does not replace the stored one.
    saveSub(url);
    saveNodes(list);
    // Pin and tags describe the old list, so both have to be taken before replaceNodes().
    const std::optional<PinRef> pin = pinRefAt(ctl_->selected());
    const TagKeyMap oldTags = tagMap();
    replaceNodes(std::move(list));
    if (hooks_.dropDelaysOfReplacedMachines) hooks_.dropDelaysOfReplacedMachines(oldTags);
    const std::optional<QString> lost = repinAfterReplace(pin);
    // repinAfterReplace() writes only when the number changes; this stores it in the other cases
    // too.
    saveSelected(ctl_->selected());
    subUrl_ = url;
    QString text = L().vpnSubUpdatedCount(arg::ServerCount{ctl_->nodes().size()});
    if (lost) {
      text += QLatin1Char('\n') +
              L().homeSubNodeGoneBody(arg::PreviousServer{*lost},
                                      arg::ReplacementServer{nameAt(ctl_->selected())});
    }
    ctl_->setMessage(text, ctl_->msgKind());
  } catch (const LockedSubscription& e) {
    DiagLog::add(QStringLiteral("订阅拉取失败(手动填的地址):") + e.text());
    lockedKeyed_ = e.keyed();
    lockedReason_ = e.reason();
    ctl_->setMessage(lockedMessage(), ctl_->msgKind());
  } catch (const std::exception& e) {
    const QString why = exceptionText(e);
    DiagLog::add(QStringLiteral("订阅拉取失败(手动填的地址):") + why);
    // The reason becomes part of a sentence, so forDetail() swaps a Chinese one for a clause in a
    // foreign UI.
    ctl_->setMessage(
        L().vpnFetchFailed(arg::Reason{NativeText::forDetail(why, QStringLiteral("订阅"))}),
        ctl_->msgKind());
  }
  // Reached after success and after a handled failure alike, so the flag does not stay set.
  subUpdating_ = false;
  ctl_->notify();
}

// ---- getters ----

QString NodeList::lockedMessage() const {
  // Without a recorded reason the text depends only on whether the error was marked as keyed.
  if (!lockedReason_) return lockedKeyed_ ? L().subLockedBadKey() : L().subLockedNoKey();
  switch (*lockedReason_) {
    case SubCryptoReason::keyUnavailable:
      return L().subKeyUnavailable();
    case SubCryptoReason::needsLogin:
      return L().subKeyNeedsLogin();
    case SubCryptoReason::keyMalformed:
      return L().subKeyMalformed();
    case SubCryptoReason::decryptFailed:
      return L().subDecryptFailed();
    case SubCryptoReason::encryptionLost:
      return L().subEncryptionLost();
  }
  return L().subLockedNoKey();
}

bool NodeList::subUpdateBlocked() const {
  // An unset hook counts as not running; the remaining tests ask the controller itself.
  return (hooks_.roundRunning && hooks_.roundRunning()) ||
         (hooks_.reconnecting && hooks_.reconnecting()) || ctl_->busy() ||
         ctl_->status() == u"connecting" || ctl_->status() == u"disconnecting";
}

bool NodeList::runningListDiffers() const {
  const auto& nodesFp = ctl_->runningSnapshot().nodesFp;
  if (!nodesFp) return ctl_->runningListUnknown();
  // While an attempt is busy and has not noted its configuration, no difference is reported;
  // otherwise the two fingerprints decide.
  if (!ctl_->busy() || ctl_->attemptConfigNoted()) return nodesFingerprint() != *nodesFp;
  return false;
}

}  // namespace tarnwick::app
