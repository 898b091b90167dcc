/*
 * Gives the screens one object to talk to and passes each call on to the part that does the work:
 * controller, plan, nodes, latency, retest, pick or heartbeat. Getters return what the part
 * answers at that moment, and nothing is cached here. Requests that take time are coroutines that
 * await the same request on their part. The one value worked out here is the start of the
 * connection, which is moved from the steady clock to the wall clock.
 */
#include "app/connection/live_screen_connection.h"

#include "app/async/current_scheduler.h"

namespace tarnwick::app {

// The body has to use parts_, since the parameter has already been moved from. Passing `this` as
// the receiver lets Qt drop the link when this object is destroyed, so a controller kept alive by
// a running request cannot signal into it afterwards. No other part's signal is connected here.
LiveScreenConnection::LiveScreenConnection(ConnectionParts parts, BrandConfig config)
    : parts_(std::move(parts)), config_(std::move(config)) {
  QObject::connect(parts_.controller.get(), &VpnController::changed, this,
                   &ScreenConnection::changed);
}

// Releases this object's hold on the parts without calling dispose(); ending the controller's work
// is a separate call for the owner to make.
LiveScreenConnection::~LiveScreenConnection() = default;

void LiveScreenConnection::start() { parts_.controller->start(); }
void LiveScreenConnection::dispose() { parts_.controller->dispose(); }

// The session comes from the plan part, while the connection state in the getters below comes from
// the controller.
std::optional<AirportSession> LiveScreenConnection::session() const {
  return parts_.plan->session();
}
QString LiveScreenConnection::status() const { return parts_.controller->status(); }
QString LiveScreenConnection::statusText() const { return parts_.controller->statusText(); }
QString LiveScreenConnection::way() const { return parts_.controller->way(); }
QString LiveScreenConnection::mode() const { return parts_.controller->mode(); }
QString LiveScreenConnection::message() const { return parts_.controller->message(); }
MsgKind LiveScreenConnection::msgKind() const { return parts_.controller->msgKind(); }
bool LiveScreenConnection::busy() const { return parts_.controller->busy(); }
bool LiveScreenConnection::userDisconnected() const {
  return parts_.controller->userDisconnected();
}
quint64 LiveScreenConnection::userDisconnectGen() const {
  return parts_.controller->userDisconnectGen();
}
bool LiveScreenConnection::reconnecting() const { return parts_.controller->reconnecting(); }
bool LiveScreenConnection::autoReconnectPending() const {
  return parts_.controller->autoReconnectPending();
}
bool LiveScreenConnection::autoReconnect() const { return parts_.controller->autoReconnect(); }
bool LiveScreenConnection::fastRunning() const { return parts_.controller->fastRunning(); }
int LiveScreenConnection::fastPort() const { return parts_.controller->fastPort(); }
std::optional<qint64> LiveScreenConnection::connectedSince() const {
  // The controller counts on the steady clock (a wall clock set back must
  // not stretch or shrink the connection); screens take a wall moment.
  const std::optional<qint64> since = parts_.controller->connectedSince();
  // No start moment means no connection time to show; the empty value is passed on rather than
  // turned into a moment.
  if (!since) return std::nullopt;
  const Scheduler& clock = scheduler();
  // Takes the elapsed steady time off the current wall time: a start at 5000 with the steady clock
  // at 65000 is 60000 ms ago, so a wall clock at 1000000 gives 940000. The lower bound of 0 keeps
  // a start ahead of the steady clock from becoming a moment in the future. As this is worked out
  // on each call, a changed wall clock moves the start along with it and the duration stays right.
  return clock.wallMs() - qMax<qint64>(0, clock.steadyMs() - *since);
}
qint64 LiveScreenConnection::upRate() const { return parts_.controller->upRate(); }
qint64 LiveScreenConnection::downRate() const { return parts_.controller->downRate(); }
QList<qint64> LiveScreenConnection::upHistory() const { return parts_.controller->upHistory(); }
QList<qint64> LiveScreenConnection::downHistory() const {
  return parts_.controller->downHistory();
}

// Hands on the controller's reference without a copy, so its lifetime is the controller's matter.
// A caller that needs the list beyond a suspension should take its own copy.
const QList<ProxyNode>& LiveScreenConnection::nodes() const { return parts_.controller->nodes(); }
int LiveScreenConnection::selected() const { return parts_.controller->selected(); }
QString LiveScreenConnection::nodeName() const { return parts_.controller->nodeName(); }
QStringList LiveScreenConnection::nodeTags() const { return parts_.controller->nodeTags(); }
std::optional<QString> LiveScreenConnection::runningNodeIfStale() const {
  return parts_.controller->runningNodeIfStale();
}
bool LiveScreenConnection::pickNeedsReconnect(int index) const {
  return parts_.controller->pickNeedsReconnect(index);
}
// Answered by the nodes part, unlike the getters around it that ask the controller about the
// selection.
bool LiveScreenConnection::runningListDiffers() const { return parts_.nodes->runningListDiffers(); }
bool LiveScreenConnection::userPicked() const { return parts_.controller->userPicked(); }
NodeError LiveScreenConnection::nodeError() const { return parts_.nodes->nodeError(); }
QString LiveScreenConnection::lockedMessage() const { return parts_.nodes->lockedMessage(); }
QString LiveScreenConnection::subUrl() const { return parts_.nodes->subUrl(); }
bool LiveScreenConnection::subRefreshing() const { return parts_.nodes->subRefreshing(); }
bool LiveScreenConnection::subUpdating() const { return parts_.nodes->subUpdating(); }
bool LiveScreenConnection::nodesLoading() const { return parts_.nodes->loading(); }
bool LiveScreenConnection::subUpdateBlocked() const { return parts_.nodes->subUpdateBlocked(); }

std::optional<PlanStatus> LiveScreenConnection::planStatus() const {
  return parts_.plan->planStatus();
}
bool LiveScreenConnection::planRechecking() const { return parts_.plan->planRechecking(); }
std::optional<qint64> LiveScreenConnection::aliveIp() const { return parts_.heartbeat->aliveIp(); }
std::optional<qint64> LiveScreenConnection::deviceLimit() const {
  return parts_.heartbeat->deviceLimit();
}

// Returned by value, so a screen can go through the map without holding on to the latency part.
QMap<QString, int> LiveScreenConnection::delays() const { return parts_.latency->delays(); }
bool LiveScreenConnection::roundRunning() const { return parts_.latency->roundRunning(); }
// Passed on as the latency part gives it, without the change of clocks that connectedSince()
// makes.
std::optional<qint64> LiveScreenConnection::roundAt() const { return parts_.latency->roundAt(); }
bool LiveScreenConnection::isLatencyPending(int index) const {
  return parts_.latency->isLatencyPending(index);
}
// A single server's test belongs to the retest part, a full round to the latency part; a screen
// that wants to show both has to ask both.
bool LiveScreenConnection::isRetesting(int index) const {
  return parts_.retest->isRetesting(index);
}
std::optional<QString> LiveScreenConnection::speedTestBlockedReason() const {
  return parts_.latency->speedTestBlockedReason();
}
std::optional<QString> LiveScreenConnection::retestBlockedReason(int index) const {
  return parts_.retest->retestBlockedReason(index);
}
int LiveScreenConnection::linesNotInRunning() const { return parts_.latency->linesNotInRunning(); }
bool LiveScreenConnection::autoFastest() const { return parts_.pick->autoFastest(); }

QList<CustomRule> LiveScreenConnection::customRules() const {
  return parts_.controller->customRules();
}
bool LiveScreenConnection::customRulesOn() const { return parts_.controller->customRulesOn(); }
bool LiveScreenConnection::rulesDifferFromRunning() const {
  return parts_.controller->rulesDifferFromRunning();
}

// The requests keep the part they run on alive through a copy of its
// pointer, so this object may go while they are suspended.

QCoro::Task<ConnectResult> LiveScreenConnection::connect() {
  // A QCoro::Task starts running when it is called, so this copy is made while the object surely
  // still exists. From the await on, only the local pointer may be used: reading parts_ after
  // resuming could touch a destroyed object. The other requests here follow the same pattern.
  const auto controller = parts_.controller;
  co_return co_await controller->connect();
}
QCoro::Task<> LiveScreenConnection::disconnect() {
  const auto controller = parts_.controller;
  co_await controller->disconnect();
}
// An ordinary call that cannot suspend, so it needs no copy of the pointer, and the controller has
// been told by the time it returns.
void LiveScreenConnection::markUserStopping() { parts_.controller->markUserStopping(); }
QCoro::Task<bool> LiveScreenConnection::disconnectAndConfirmDown() {
  const auto controller = parts_.controller;
  co_return co_await controller->disconnectAndConfirmDown();
}
QCoro::Task<bool> LiveScreenConnection::stopForLogout() {
  const auto controller = parts_.controller;
  co_return co_await controller->stopForLogout();
}
QCoro::Task<> LiveScreenConnection::select(int index, bool byUser) {
  const auto controller = parts_.controller;
  co_await controller->select(index, byUser);
}
// The text is taken by value because a coroutine keeps its parameters in its own frame; a
// reference to the caller's string could dangle after the first suspension.
QCoro::Task<> LiveScreenConnection::setMode(QString mode) {
  const auto controller = parts_.controller;
  co_await controller->setMode(std::move(mode));
}
// The callback is itself a coroutine and is handed over by move together with the text, so the
// controller does not depend on anything the caller keeps.
QCoro::Task<std::optional<QString>> LiveScreenConnection::setWinWay(
    QString way, std::function<QCoro::Task<>()> reconnect) {
  const auto controller = parts_.controller;
  co_return co_await controller->setWinWay(std::move(way), std::move(reconnect));
}
void LiveScreenConnection::setMessage(const QString& text, MsgKind kind) {
  parts_.controller->setMessage(text, kind);
}
void LiveScreenConnection::setReconnecting(bool on) { parts_.controller->setReconnecting(on); }
void LiveScreenConnection::setAutoReconnect(bool on) { parts_.controller->setAutoReconnect(on); }

// Two flags of the same type stand side by side, so swapping them would still compile; they go on
// in the order in which they are declared.
QCoro::Task<bool> LiveScreenConnection::loadNodes(bool bustCache, bool joinInFlight) {
  const auto nodes = parts_.nodes;
  co_return co_await nodes->loadNodes(bustCache, joinInFlight);
}
QCoro::Task<SubUpdateResult> LiveScreenConnection::refreshSubscriptionNodes() {
  const auto nodes = parts_.nodes;
  co_return co_await nodes->refreshSubscriptionNodes();
}
QCoro::Task<> LiveScreenConnection::updateSubscription(QString url) {
  const auto nodes = parts_.nodes;
  co_await nodes->updateSubscription(std::move(url));
}
// Goes through the plan part, whereas the two subscription requests above run on the nodes part,
// so each has to hold a different pointer.
QCoro::Task<bool> LiveScreenConnection::refreshSubscriptionNow(bool awaitClock) {
  const auto plan = parts_.plan;
  co_return co_await plan->refreshSubscriptionNow(awaitClock);
}
QCoro::Task<std::optional<PlanStatus>> LiveScreenConnection::planBlockAfterRecheck() {
  const auto plan = parts_.plan;
  co_return co_await plan->planBlockAfterRecheck();
}

QCoro::Task<> LiveScreenConnection::speedTest() {
  const auto latency = parts_.latency;
  co_await latency->speedTest();
}
QCoro::Task<std::optional<QString>> LiveScreenConnection::retestOne(int index) {
  const auto retest = parts_.retest;
  co_return co_await retest->retestOne(index);
}
void LiveScreenConnection::pruneExpiredLatency() { parts_.latency->pruneExpiredLatency(); }
QCoro::Task<> LiveScreenConnection::setAutoFastest(bool on) {
  const auto pick = parts_.pick;
  co_await pick->setAutoFastest(on);
}

// The list is moved from this frame into the controller's call, so it must not be read here
// afterwards.
QCoro::Task<bool> LiveScreenConnection::saveCustomRules(QList<CustomRule> rules, bool on) {
  const auto controller = parts_.controller;
  co_return co_await controller->saveCustomRules(std::move(rules), on);
}
QCoro::Task<bool> LiveScreenConnection::setCustomRulesOn(bool on) {
  const auto controller = parts_.controller;
  co_return co_await controller->setCustomRulesOn(on);
}

// Both calls go to the heartbeat, the part that also answers aliveIp() and deviceLimit(); the
// controller is not told by this object.
void LiveScreenConnection::pauseAlive() { parts_.heartbeat->pauseAlive(); }
void LiveScreenConnection::resumeAlive() { parts_.heartbeat->resumeAlive(); }

}  // namespace tarnwick::app
