/*
 * Lets a test play the connection behind a screen by keeping one plain state struct that getters
 * read and requests change. The asynchronous requests go through enter(), which logs the line,
 * runs the hook and waits at a gate if one is set; only then do they change the state, notify and
 * hand back the scripted result. State and result fields can therefore still be altered while a
 * request is held. The synchronous requests skip enter(), so neither onCall nor a hold reaches
 * them. A held request touches the fake again after its release, so the fake has to live until
 * then.
 */
#pragma once

// A scripted connection for screen tests: the screens' interface
// (ScreenConnection) over plain fields, without runner, panel or timers.
//
//   auto fake = std::make_shared<FakeVpnController>();      // panel mode, disconnected
//   fake->state.nodes = FakeVpnController::someNodes(3);
//   fake->connectResult = ConnectFailed{"boom", true, "x"};
//   HomePage page(..., fake, ...);
//   ... press connect ...
//   EXPECT_EQ(fake->calls, (QStringList{"planBlockAfterRecheck", "connect"}));
//
// State: every getter reads `state`; change it and call notify() to tell the
// screens (changed()). Requests append one line to `calls` ("connect",
// "select 2 byUser", "setWinWay fast", "setMode Global", "loadNodes join",
// "setMessage <text>", ...), then wait while a hold is set on their name
// (hold("connect") ... release("connect")), then act as a controller would
// in the simplest way and give the scripted result:
//   connect            ConnectStarted: status "connected", userDisconnected
//                      false; other results change nothing. Gives connectResult.
//   disconnect         status "disconnected", userDisconnected, gen + 1.
//   select / setMode   set selected / mode.
//   setWinWay          gives setWinWayError; without one sets the way and,
//                      when connected, disconnects (gen + 1) and awaits the
//                      reconnect callback.
//   loadNodes          state.nodes := nodesAfterLoad when set; gives
//                      loadNodesResult.
//   others             give their *Result field.
// `onCall` runs (before the hold) for each request with its line, for
// scripted side effects. Every request notifies after it acted.

#include <QCoro/QCoroTask>
#include <QMap>
#include <QStringList>
#include <functional>
#include <optional>

#include "app/async/completion.h"
#include "app/connection/screen_connection.h"

namespace tarnwick::app {

// Nothing ties these fields together: setting status by hand leaves statusText, busy and
// connectedSince as they were, so a test sets each value its screen reads.
struct FakeVpnState {
  BrandConfig config;
  std::optional<AirportSession> session;
  QString status = QStringLiteral("disconnected");
  QString statusText = QStringLiteral("Disconnected");
  QString way = QStringLiteral("tun");
  QString mode = QStringLiteral("Rule");
  QString message;
  MsgKind msgKind = MsgKind::none;
  bool busy = false;
  bool userDisconnected = false;
  // Goes up by one in disconnect() and on a change of way, never down, so a caller can compare two
  // readings to notice a stop in between.
  quint64 userDisconnectGen = 0;
  bool reconnecting = false;
  bool autoReconnectPending = false;
  bool autoReconnect = true;
  bool fastRunning = false;
  int fastPort = 0;
  std::optional<qint64> connectedSince;
  qint64 upRate = 0;
  qint64 downRate = 0;
  QList<qint64> upHistory;
  QList<qint64> downHistory;

  QList<ProxyNode> nodes;
  int selected = 0;
  // Empty: the tag of server i is "node-i".
  QStringList nodeTags;
  std::optional<QString> runningNodeIfStale;
  // One answer for every server: the getter ignores the index it is asked about.
  bool pickNeedsReconnect = false;
  bool runningListDiffers = false;
  bool userPicked = false;
  NodeError nodeError = NodeError::none;
  QString lockedMessage;
  QString subUrl;
  bool subRefreshing = false;
  bool subUpdating = false;
  bool nodesLoading = false;
  bool subUpdateBlocked = false;

  std::optional<PlanStatus> planStatus;
  bool planRechecking = false;
  std::optional<qint64> aliveIp;
  std::optional<qint64> deviceLimit;

  QMap<QString, int> delays;
  bool roundRunning = false;
  std::optional<qint64> roundAt;
  // Indexes into nodes, not tags; isLatencyPending and isRetesting just look for the index in
  // their list.
  QList<int> latencyPending;
  QList<int> retesting;
  std::optional<QString> speedTestBlockedReason;
  std::optional<QString> retestBlockedReason;
  int linesNotInRunning = 0;
  bool autoFastest = true;

  QList<CustomRule> customRules;
  bool customRulesOn = false;
  bool rulesDifferFromRunning = false;
};

class FakeVpnController final : public ScreenConnection {
 public:
  // Panel mode unless `airport` is false (a brand without panel bases).
  explicit FakeVpnController(bool airport = true) {
    if (airport) state.config.apiBaseUrls = {QStringLiteral("http://127.0.0.1:1/api/v1")};
  }

  // `n` servers named "Server 1" ... with distinct links.
  static QList<ProxyNode> someNodes(int n) {
    QList<ProxyNode> nodes;
    for (int i = 0; i < n; ++i) {
      nodes.append(ProxyNode{QStringLiteral("Server %1").arg(i + 1),
                             QStringLiteral("trojan://pw@10.0.0.%1:443#Server%1").arg(i + 1)});
    }
    return nodes;
  }

  FakeVpnState state;
  QStringList calls;
  std::function<void(const QString& call)> onCall;

  // Scripted results.
  ConnectResult connectResult = ConnectStarted{};
  std::optional<QString> setWinWayError;
  bool loadNodesResult = true;
  // Stays set after use, so each later loadNodes puts this same list in place again.
  std::optional<QList<ProxyNode>> nodesAfterLoad;
  SubUpdateResult refreshResult{SubUpdateKind::unchanged};
  bool refreshNowResult = true;
  std::optional<PlanStatus> planBlock;
  bool confirmDownResult = true;
  bool stopForLogoutResult = true;
  std::optional<QString> retestResult;
  bool rulesDifferResult = false;

  bool started = false;
  bool disposed = false;
  int notifications = 0;

  // Holds requests named `name` until release(name); gives the completion.
  Completion<> hold(const QString& name) {
    // The map and the caller hold copies of one completion, so completing either frees the waiting
    // requests. A second hold on the same name replaces the entry in the map; requests waiting at
    // the first gate are then freed only through the completion returned for it.
    Completion<> gate;
    holds_.insert(name, gate);
    return gate;
  }
  void release(const QString& name) {
    // Taken out of the map before it completes, so a request of the same name made by the code
    // that resumes is not held again. A name without a hold is ignored.
    if (holds_.contains(name)) holds_.take(name).complete();
  }
  // Tells whether a hold is set, not whether a request has reached it.
  bool held(const QString& name) const { return holds_.contains(name); }

  void notify() {
    // Counted before the signal, so a slot that reads notifications finds its own one included.
    ++notifications;
    emit changed();
  }

  // start and dispose only set their flags; they add no line to calls and send no signal.
  void start() override { started = true; }
  void dispose() override { disposed = true; }

  const BrandConfig& config() const override { return state.config; }
  std::optional<AirportSession> session() const override { return state.session; }
  QString status() const override { return state.status; }
  QString statusText() const override { return state.statusText; }
  QString way() const override { return state.way; }
  QString mode() const override { return state.mode; }
  QString message() const override { return state.message; }
  MsgKind msgKind() const override { return state.msgKind; }
  bool busy() const override { return state.busy; }
  bool userDisconnected() const override { return state.userDisconnected; }
  quint64 userDisconnectGen() const override { return state.userDisconnectGen; }
  bool reconnecting() const override { return state.reconnecting; }
  bool autoReconnectPending() const override { return state.autoReconnectPending; }
  bool autoReconnect() const override { return state.autoReconnect; }
  bool fastRunning() const override { return state.fastRunning; }
  int fastPort() const override { return state.fastPort; }
  std::optional<qint64> connectedSince() const override { return state.connectedSince; }
  qint64 upRate() const override { return state.upRate; }
  qint64 downRate() const override { return state.downRate; }
  QList<qint64> upHistory() const override { return state.upHistory; }
  QList<qint64> downHistory() const override { return state.downHistory; }

  const QList<ProxyNode>& nodes() const override { return state.nodes; }
  int selected() const override { return state.selected; }
  QString nodeName() const override {
    // The index is checked because selected defaults to 0 while nodes is empty, and because
    // loadNodes can swap in a shorter list without moving selected.
    return state.selected >= 0 && state.selected < state.nodes.size()
               ? state.nodes[state.selected].name
               : QStringLiteral("No server yet");
  }
  QStringList nodeTags() const override {
    if (!state.nodeTags.isEmpty()) return state.nodeTags;
    // Kept per list length, as the controller keeps its tags per list.
    if (madeTags_.size() != state.nodes.size()) {
      madeTags_.clear();
      for (int i = 0; i < state.nodes.size(); ++i) madeTags_.append(QStringLiteral("node-%1").arg(i));
    }
    return madeTags_;
  }
  std::optional<QString> runningNodeIfStale() const override { return state.runningNodeIfStale; }
  bool pickNeedsReconnect(int) const override { return state.pickNeedsReconnect; }
  bool runningListDiffers() const override { return state.runningListDiffers; }
  bool userPicked() const override { return state.userPicked; }
  NodeError nodeError() const override { return state.nodeError; }
  QString lockedMessage() const override { return state.lockedMessage; }
  QString subUrl() const override { return state.subUrl; }
  bool subRefreshing() const override { return state.subRefreshing; }
  bool subUpdating() const override { return state.subUpdating; }
  bool nodesLoading() const override { return state.nodesLoading; }
  bool subUpdateBlocked() const override { return state.subUpdateBlocked; }

  std::optional<PlanStatus> planStatus() const override { return state.planStatus; }
  bool planRechecking() const override { return state.planRechecking; }
  std::optional<qint64> aliveIp() const override { return state.aliveIp; }
  std::optional<qint64> deviceLimit() const override { return state.deviceLimit; }

  QMap<QString, int> delays() const override { return state.delays; }
  bool roundRunning() const override { return state.roundRunning; }
  std::optional<qint64> roundAt() const override { return state.roundAt; }
  bool isLatencyPending(int index) const override { return state.latencyPending.contains(index); }
  bool isRetesting(int index) const override { return state.retesting.contains(index); }
  std::optional<QString> speedTestBlockedReason() const override {
    return state.speedTestBlockedReason;
  }
  std::optional<QString> retestBlockedReason(int) const override {
    return state.retestBlockedReason;
  }
  int linesNotInRunning() const override { return state.linesNotInRunning; }
  bool autoFastest() const override { return state.autoFastest; }

  QList<CustomRule> customRules() const override { return state.customRules; }
  bool customRulesOn() const override { return state.customRulesOn; }
  bool rulesDifferFromRunning() const override { return state.rulesDifferFromRunning; }

  QCoro::Task<ConnectResult> connect() override {
    co_await enter(QStringLiteral("connect"));
    // Read after the wait, so a test can choose the outcome while connect is held. The local copy
    // also stays fixed if a listener of changed() already scripts the next result.
    const ConnectResult result = connectResult;
    if (std::holds_alternative<ConnectStarted>(result)) {
      state.status = QStringLiteral("connected");
      state.statusText = QStringLiteral("Connected");
      state.userDisconnected = false;
    }
    notify();
    co_return result;
  }
  QCoro::Task<> disconnect() override {
    co_await enter(QStringLiteral("disconnect"));
    userStop();
    notify();
  }
  void markUserStopping() override { calls.append(QStringLiteral("markUserStopping")); }
  QCoro::Task<bool> disconnectAndConfirmDown() override {
    co_await enter(QStringLiteral("disconnectAndConfirmDown"));
    // Goes down even when confirmDownResult is false. Unlike disconnect(), this leaves
    // userDisconnected and the generation alone; stopForLogout below does the same.
    setDown();
    notify();
    co_return confirmDownResult;
  }
  QCoro::Task<bool> stopForLogout() override {
    co_await enter(QStringLiteral("stopForLogout"));
    setDown();
    notify();
    co_return stopForLogoutResult;
  }
  QCoro::Task<> select(int index, bool byUser = true) override {
    // Logs "select 2 byUser" or plain "select 2", so hold("select") stops both while hold("select
    // 2") stops only the second.
    co_await enter(QStringLiteral("select %1%2").arg(index).arg(byUser ? " byUser" : ""));
    state.selected = index;
    // Only ever set here: an automatic selection does not clear an earlier pick by the user.
    if (byUser) state.userPicked = true;
    notify();
  }
  QCoro::Task<> setMode(QString mode) override {
    co_await enter(QStringLiteral("setMode ") + mode);
    state.mode = mode;
    notify();
  }
  QCoro::Task<std::optional<QString>> setWinWay(
      QString way, std::function<QCoro::Task<>()> reconnect) override {
    co_await enter(QStringLiteral("setWinWay ") + way);
    // A scripted error and an unchanged way both end the request here, without a notification and
    // with the state untouched.
    if (setWinWayError) co_return setWinWayError;
    if (way == state.way) co_return std::nullopt;
    // Remembered now, since setDown() overwrites the status that decides about the reconnect
    // below.
    const bool wasConnected = state.status == u"connected";
    state.way = way;
    if (wasConnected) setDown();
    // Raised for any change of way, connected or not, while userDisconnected keeps its value.
    ++state.userDisconnectGen;
    notify();
    // Screens have been told of the stop before this runs, and the request ends only after the
    // callback has. With a callback that calls connect(), calls reads "setWinWay fast", "connect"
    // and the status ends as "connected" if that result is ConnectStarted.
    if (wasConnected && reconnect) co_await reconnect();
    co_return std::nullopt;
  }
  void setMessage(const QString& text, MsgKind kind = MsgKind::other) override {
    calls.append(QStringLiteral("setMessage ") + text);
    state.message = text;
    // An empty text clears the message, so its kind becomes none whatever the caller passed.
    state.msgKind = text.isEmpty() ? MsgKind::none : kind;
    notify();
  }
  void setReconnecting(bool on) override {
    // Not logged in calls, and repeating the current value sends no notification.
    if (state.reconnecting == on) return;
    state.reconnecting = on;
    notify();
  }
  void setAutoReconnect(bool on) override {
    calls.append(QStringLiteral("setAutoReconnect %1").arg(on ? "on" : "off"));
    state.autoReconnect = on;
    notify();
  }

  QCoro::Task<bool> loadNodes(bool bustCache = false, bool joinInFlight = false) override {
    QString line = QStringLiteral("loadNodes");
    if (bustCache) line += QStringLiteral(" bust");
    if (joinInFlight) line += QStringLiteral(" join");
    // The flags show in the line, as in "loadNodes bust join", while the bare name lets one hold
    // catch every variant.
    co_await enter(line, QStringLiteral("loadNodes"));
    // Independent of loadNodesResult: a load scripted to fail still replaces the list when one is
    // set. The selected index is not adjusted.
    if (nodesAfterLoad) state.nodes = *nodesAfterLoad;
    notify();
    co_return loadNodesResult;
  }
  QCoro::Task<SubUpdateResult> refreshSubscriptionNodes() override {
    co_await enter(QStringLiteral("refreshSubscriptionNodes"));
    notify();
    co_return refreshResult;
  }
  QCoro::Task<> updateSubscription(QString url) override {
    co_await enter(QStringLiteral("updateSubscription ") + url, QStringLiteral("updateSubscription"));
    // The log line keeps the address as it was passed; only the stored one is trimmed.
    state.subUrl = url.trimmed();
    notify();
  }
  QCoro::Task<bool> refreshSubscriptionNow(bool awaitClock = true) override {
    // The default call logs the bare name, and only a call that does not wait for the clock gets
    // the extra word. No state changes and no notification follows.
    co_await enter(awaitClock ? QStringLiteral("refreshSubscriptionNow")
                              : QStringLiteral("refreshSubscriptionNow noClock"),
                   QStringLiteral("refreshSubscriptionNow"));
    co_return refreshNowResult;
  }
  QCoro::Task<std::optional<PlanStatus>> planBlockAfterRecheck() override {
    co_await enter(QStringLiteral("planBlockAfterRecheck"));
    // The answer comes from planBlock alone; state.planStatus and planRechecking are neither read
    // nor changed, and no notification is sent.
    co_return planBlock;
  }

  QCoro::Task<> speedTest() override {
    // Delays and the round fields stay as they are; a test that wants results writes them into
    // state, for example from onCall.
    co_await enter(QStringLiteral("speedTest"));
    notify();
  }
  QCoro::Task<std::optional<QString>> retestOne(int index) override {
    co_await enter(QStringLiteral("retestOne %1").arg(index), QStringLiteral("retestOne"));
    co_return retestResult;
  }
  void pruneExpiredLatency() override { calls.append(QStringLiteral("pruneExpiredLatency")); }
  QCoro::Task<> setAutoFastest(bool on) override {
    co_await enter(QStringLiteral("setAutoFastest %1").arg(on ? "on" : "off"),
                   QStringLiteral("setAutoFastest"));
    state.autoFastest = on;
    notify();
  }

  QCoro::Task<bool> saveCustomRules(QList<CustomRule> rules, bool on) override {
    // The line carries the number of rules, not their content: two rules switched on log
    // "saveCustomRules 2 on". The rules themselves are found in state afterwards.
    co_await enter(QStringLiteral("saveCustomRules %1 %2").arg(rules.size()).arg(on ? "on" : "off"),
                   QStringLiteral("saveCustomRules"));
    state.customRules = rules;
    state.customRulesOn = on;
    notify();
    co_return rulesDifferResult;
  }
  QCoro::Task<bool> setCustomRulesOn(bool on) override {
    // Logged and held as saveCustomRules, since it only passes the current rules on with the new
    // switch.
    co_return co_await saveCustomRules(state.customRules, on);
  }

  void pauseAlive() override { calls.append(QStringLiteral("pauseAlive")); }
  void resumeAlive() override { calls.append(QStringLiteral("resumeAlive")); }

 private:
  // Logs the request, runs onCall, then waits while it is held (by its
  // whole line, or by `holdName`: the request's bare name, by default the
  // line's first word).
  QCoro::Task<> enter(QString line, QString holdName = {}) {
    // QCoro tasks start running when called, so the line is in calls as soon as the request is
    // made, even before its task is awaited.
    calls.append(line);
    // Runs before the gates are looked up, so the hook can still set or release a hold for this
    // very request.
    if (onCall) onCall(line);
    if (holdName.isEmpty()) holdName = line.section(u' ', 0, 0);
    // A hold on the whole line goes before one on the bare name: with both "select" and "select 2"
    // held, the request "select 2" waits only for the latter.
    if (holds_.contains(line)) holdName = line;
    if (holds_.contains(holdName)) {
      // A copy, because release() removes the map's entry while this request is still waiting on
      // it.
      const Completion<> gate = holds_.value(holdName);
      co_await gate;
    }
  }
  void setDown() {
    // Does not notify; callers do so once their other fields are set, so screens see the finished
    // change.
    state.status = QStringLiteral("disconnected");
    state.statusText = QStringLiteral("Disconnected");
    state.busy = false;
    state.connectedSince.reset();
  }
  void userStop() {
    // The stop the user asked for: besides going down it drops a pending automatic reconnect and
    // marks the stop as deliberate.
    setDown();
    state.userDisconnected = true;
    state.autoReconnectPending = false;
    ++state.userDisconnectGen;
  }

  QMap<QString, Completion<>> holds_;
  // Mutable because the const getter nodeTags() fills it on demand.
  mutable QStringList madeTags_;
};

}  // namespace tarnwick::app
