/*
 * Declares the adapter through which screens read the connection and give it orders. Getters
 * answer questions about the present state, tasks carry out work that may suspend, and both are
 * reached through the abstract ScreenConnection, so a screen needs no knowledge of the parts
 * behind it. The parts and the brand are members and live as long as the object. A getter that
 * returns by value gives a snapshot, so a screen has to ask again after a change.
 */
#pragma once

// The screens' view of the real connection: the controller and its parts
// behind ScreenConnection. It holds the parts for as long as it lives and
// repeats every notification of the controller as changed().

#include "app/connection/connection_parts.h"
#include "app/connection/screen_connection.h"

namespace tarnwick::app {

// Q_OBJECT makes moc process this header; without that step the class does not link.
class LiveScreenConnection final : public ScreenConnection {
  Q_OBJECT

 public:
  // `config` is the brand the controller was made with.
  LiveScreenConnection(ConnectionParts parts, BrandConfig config);
  ~LiveScreenConnection() override;

  // A reference to the member, valid only as long as this object lives.
  const ConnectionParts& parts() const { return parts_; }

  void start() override;
  void dispose() override;

  // Also a reference into this object, so a caller that may outlive it has to copy the brand.
  const BrandConfig& config() const override { return config_; }
  std::optional<AirportSession> session() const override;
  QString status() const override;
  QString statusText() const override;
  QString way() const override;
  QString mode() const override;
  QString message() const override;
  MsgKind msgKind() const override;
  bool busy() const override;
  bool userDisconnected() const override;
  quint64 userDisconnectGen() const override;
  bool reconnecting() const override;
  bool autoReconnectPending() const override;
  bool autoReconnect() const override;
  bool fastRunning() const override;
  int fastPort() const override;
  std::optional<qint64> connectedSince() const override;
  qint64 upRate() const override;
  qint64 downRate() const override;
  QList<qint64> upHistory() const override;
  QList<qint64> downHistory() const override;

  // Handed out by reference, unlike the tags and histories: copy the list if its present contents
  // are still needed after a co_await.
  const QList<ProxyNode>& nodes() const override;
  int selected() const override;
  QString nodeName() const override;
  QStringList nodeTags() const override;
  std::optional<QString> runningNodeIfStale() const override;
  bool pickNeedsReconnect(int index) const override;
  bool runningListDiffers() const override;
  bool userPicked() const override;
  NodeError nodeError() const override;
  QString lockedMessage() const override;
  QString subUrl() const override;
  bool subRefreshing() const override;
  bool subUpdating() const override;
  bool nodesLoading() const override;
  bool subUpdateBlocked() const override;

  std::optional<PlanStatus> planStatus() const override;
  bool planRechecking() const override;
  std::optional<qint64> aliveIp() const override;
  std::optional<qint64> deviceLimit() const override;

  QMap<QString, int> delays() const override;
  bool roundRunning() const override;
  std::optional<qint64> roundAt() const override;
  bool isLatencyPending(int index) const override;
  bool isRetesting(int index) const override;
  std::optional<QString> speedTestBlockedReason() const override;
  std::optional<QString> retestBlockedReason(int index) const override;
  int linesNotInRunning() const override;
  bool autoFastest() const override;

  QList<CustomRule> customRules() const override;
  bool customRulesOn() const override;
  bool rulesDifferFromRunning() const override;

  // A QCoro task starts running at the call, not at the co_await; awaiting it gives the result and
  // any exception.
  QCoro::Task<ConnectResult> connect() override;
  QCoro::Task<> disconnect() override;
  void markUserStopping() override;
  QCoro::Task<bool> disconnectAndConfirmDown() override;
  QCoro::Task<bool> stopForLogout() override;
  // Default arguments are chosen by the static type of the caller's pointer, so the ones here must
  // stay equal to those in ScreenConnection.
  QCoro::Task<> select(int index, bool byUser = true) override;
  QCoro::Task<> setMode(QString mode) override;
  // Text and callback are taken by value because a coroutine keeps its value parameters in its
  // frame; a reference could dangle after the first suspension.
  QCoro::Task<std::optional<QString>> setWinWay(
      QString way, std::function<QCoro::Task<>()> reconnect) override;
  void setMessage(const QString& text, MsgKind kind = MsgKind::other) override;
  void setReconnecting(bool on) override;
  void setAutoReconnect(bool on) override;

  QCoro::Task<bool> loadNodes(bool bustCache = false, bool joinInFlight = false) override;
  QCoro::Task<SubUpdateResult> refreshSubscriptionNodes() override;
  QCoro::Task<> updateSubscription(QString url) override;
  QCoro::Task<bool> refreshSubscriptionNow(bool awaitClock = true) override;
  QCoro::Task<std::optional<PlanStatus>> planBlockAfterRecheck() override;

  QCoro::Task<> speedTest() override;
  QCoro::Task<std::optional<QString>> retestOne(int index) override;
  void pruneExpiredLatency() override;
  QCoro::Task<> setAutoFastest(bool on) override;

  QCoro::Task<bool> saveCustomRules(QList<CustomRule> rules, bool on) override;
  QCoro::Task<bool> setCustomRulesOn(bool on) override;

  void pauseAlive() override;
  void resumeAlive() override;

 private:
  // Members are built in this order and destroyed in reverse, so config_ goes before parts_.
  ConnectionParts parts_;
  BrandConfig config_;
};

}  // namespace tarnwick::app
