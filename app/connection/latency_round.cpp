/*
 * Takes in the delay results of a latency round and releases them to the screens at a controlled
 * pace. A round starts in roundBegin, which marks the listed tags pending. Snapshots then pass
 * from roundOffer, which holds early ones back, to roundApply, which stores them through setDelays
 * and clears their tags. roundEnd flushes what is still held and persists the results. A snapshot
 * carries the version it was taken under, and one that no longer matches delaysVersion_ is
 * discarded.
 */
#include "app/connection/latency_round.h"

#include <algorithm>
#include <utility>

#include "app/base/diag_log.h"
#include "app/connection/vpn_controller.h"
#include "app/l10n/app_loc.h"
#include "app/net/share_link.h"

namespace tarnwick::app {

std::shared_ptr<LatencyRound> LatencyRound::create(std::shared_ptr<VpnController> controller,
                                                   LatencyRoundDeps deps) {
  // The constructor is private, so std::make_shared cannot reach it. The object must be owned by a
  // shared_ptr, because the timers and roundEnd use weak_from_this and shared_from_this.
  return std::shared_ptr<LatencyRound>(new LatencyRound(std::move(controller), std::move(deps)));
}

// The controller is held weakly, so this object does not keep it alive and each use has to lock it
// first. The scheduler is kept by reference and must outlive this object.
LatencyRound::LatencyRound(std::shared_ptr<VpnController> controller, LatencyRoundDeps deps)
    : controller_(controller),
      scheduler_(deps.scheduler),
      core_(std::move(deps.core)),
      brand_(std::move(deps.brand)),
      clockWait_(std::move(deps.clockWait)),
      cancelRetests_(std::move(deps.cancelRetests)) {}

std::optional<QString> LatencyRound::speedTestBlockedReason() const {
  const auto controller = controller_.lock();
  if (!controller || controller->nodes().isEmpty()) return L().vpnSpeedTestNoNodesHint();
  return std::nullopt;
}

int LatencyRound::linesNotInRunning() const { return static_cast<int>(currentSkipTags().size()); }

QSet<QString> LatencyRound::speedTestSkipTags(const QMap<QString, QString>& currentTagKeys,
                                              bool wayIsFast,
                                              const QMap<QString, QString>& runningTagKeys,
                                              bool runningSnapshotPresent, const QString& status) {
  // An empty set means no server is hidden: without a connected tunnel and a known configuration
  // there is nothing to compare against.
  if (wayIsFast || status != u"connected" || !runningSnapshotPresent) return {};
  return tagsNotInRunning(runningTagKeys, currentTagKeys);
}

QSet<QString> LatencyRound::currentSkipTags() const {
  const auto controller = controller_.lock();
  if (!controller) return {};
  const RunningSnapshot& running = controller->runningSnapshot();
  return speedTestSkipTags(tagToConnKey(), controller->way() == u"fast", running.tagKeys,
                           running.nodesFp.has_value(), controller->status());
}

bool LatencyRound::isLatencyPending(int index) const {
  const auto controller = controller_.lock();
  if (!controller || !roundRunning_) return false;
  const QStringList& tags = controller->nodeTags();
  if (index < 0 || index >= tags.size()) return false;
  return pendingTags_.contains(tags[index]);
}

std::chrono::seconds LatencyRound::roundCap(int n) {
  // Rounds up to groups of four: 100 servers make 25 groups and 13 * 25 + 30 = 355 s. Up to 92
  // servers the lower bound of 330 s applies, from 1097 on the upper one of 3600 s.
  const qint64 quarters = (static_cast<qint64>(std::max(n, 0)) + 3) / 4;
  return std::chrono::seconds(std::clamp<qint64>(13 * quarters + 30, 330, 3600));
}

QSet<QString> LatencyRound::tagsNotInRunning(const QMap<QString, QString>& runningTagKeys,
                                             const QMap<QString, QString>& currentTagKeys) {
  QSet<QString> runningKeys;
  for (const QString& key : runningTagKeys) runningKeys.insert(key);
  QSet<QString> out;
  for (auto it = currentTagKeys.cbegin(); it != currentTagKeys.cend(); ++it) {
    const auto running = runningTagKeys.constFind(it.key());
    const bool sameKey = running != runningTagKeys.cend() && *running == it.value();
    // A renamed server still counts as running, since its key is found under the old tag. With
    // A:k1, B:k2 running and A:k1, C:k2, B:k3 current, just B is returned.
    if (!sameKey && !runningKeys.contains(it.value())) out.insert(it.key());
  }
  return out;
}

void LatencyRound::setDelays(const Delays& snapshot, int version) {
  if (version != delaysVersion_) {
    DiagLog::add(QStringLiteral("测速: 这一轮结果作废 —— 期间线路换过了"));
    return;
  }
  const qint64 now = scheduler_.wallMs();
  MeasuredAt times;
  for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
    const auto old = delays_.constFind(it.key());
    const auto oldAt = measuredAt_.constFind(it.key());
    const bool same = old != delays_.cend() && *old == it.value() && oldAt != measuredAt_.cend();
    // An unchanged delay keeps its earlier time, so repeating a result in a later snapshot does
    // not make it look fresher. Tags missing from the snapshot lose both delay and time.
    times.insert(it.key(), same ? *oldAt : now);
  }
  measuredAt_ = std::move(times);
  delays_ = snapshot;
  roundAt_ = now;
}

// Replaces one result with the caller's own measurement time and leaves roundAt_ and the version
// as they are, since a single retest is no round.
void LatencyRound::setDelayOf(const QString& tag, int ms, qint64 measuredAtMs) {
  Delays delays = delays_;
  delays.insert(tag, ms);
  delays_ = std::move(delays);
  MeasuredAt times = measuredAt_;
  times.insert(tag, measuredAtMs);
  measuredAt_ = std::move(times);
}

void LatencyRound::roundBegin() {
  offerTimer_.cancel();
  emitTimer_.cancel();
  bufferedResults_.reset();
  voided_ = false;
  // Steady time, so a wall clock adjustment during the round cannot distort the minimum display
  // time.
  startedAt_ = scheduler_.steadyMs();
  const auto controller = controller_.lock();
  pendingTags_ = controller ? QSet<QString>(controller->nodeTags().cbegin(),
                                            controller->nodeTags().cend())
                            : QSet<QString>();
}

void LatencyRound::roundOffer(const Delays& snapshot, int version) {
  if (version != delaysVersion_) {
    roundVoid();
    return;
  }
  // With no start time the minimum counts as already served, and the snapshot is applied at once.
  const qint64 elapsed = startedAt_ ? scheduler_.steadyMs() - *startedAt_ : kMinDots.count();
  if (elapsed >= kMinDots.count()) {
    bufferedResults_.reset();
    roundApply(snapshot, version);
    return;
  }
  // The first results of a round wait for the shortest visible round and
  // then come as one update; only the latest snapshot waits.
  bufferedResults_ = snapshot;
  bufferedVersion_ = version;
  // A running timer is left alone. Snapshots at 200 ms and 350 ms share the timer set for the
  // remaining 300 ms, and the second one is applied at 500 ms.
  if (!offerTimer_.isActive()) {
    offerTimer_ = scheduler_.singleShot(
        kMinDots - std::chrono::milliseconds(elapsed),
        [weak = weak_from_this()] {
          const auto self = weak.lock();
          if (!self) return;
          std::optional<Delays> buffered = std::exchange(self->bufferedResults_, std::nullopt);
          if (buffered && !self->controllerDisposed()) {
            // The version stored with the snapshot is checked again here, as the list may have
            // changed during the wait.
            self->roundApply(*buffered, self->bufferedVersion_);
          }
        });
  }
}

void LatencyRound::roundApply(const Delays& snapshot, int version) {
  if (version != delaysVersion_) {
    roundVoid();
    return;
  }
  QSet<QString> remaining = pendingTags_;
  for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) remaining.remove(it.key());
  const bool removed = remaining.size() != pendingTags_.size();
  const bool same = snapshot == delays_;
  // A snapshot equal to the stored results still has to go on when it clears pending tags, because
  // the screens show those too.
  if (same && !removed) return;
  if (!same) setDelays(snapshot, version);
  if (removed) pendingTags_ = std::move(remaining);
  scheduleRoundEmit();
}

void LatencyRound::roundVoid() {
  offerTimer_.cancel();
  bufferedResults_.reset();
  if (!pendingTags_.isEmpty()) {
    pendingTags_ = QSet<QString>();
    scheduleRoundEmit();
  }
  // Late snapshots can void the same round repeatedly; the flag keeps the log to one line until
  // roundBegin resets it.
  if (!voided_) {
    voided_ = true;
    DiagLog::add(QStringLiteral("测速: 这一轮结果作废 —— 期间线路换过了"));
  }
}

// Ends the waiting state of these tags without giving them a result.
void LatencyRound::roundSkip(const QSet<QString>& tags) {
  if (pendingTags_.isEmpty() || tags.isEmpty()) return;
  QSet<QString> remaining = pendingTags_;
  remaining.subtract(tags);
  pendingTags_ = std::move(remaining);
  scheduleRoundEmit();
}

QCoro::Task<> LatencyRound::roundEnd(int version) {
  // Keeps this object alive across the sleep below.
  const auto self = shared_from_this();
  if (startedAt_) {
    const qint64 elapsed = scheduler_.steadyMs() - *startedAt_;
    if (elapsed < kMinDots.count()) {
      co_await scheduler_.sleep(kMinDots - std::chrono::milliseconds(elapsed));
    }
  }
  offerTimer_.cancel();
  // The held snapshot must be applied before pendingTags_ and startedAt_ are cleared. The offer
  // timer was cancelled above, so it would otherwise be lost.
  if (std::optional<Delays> buffered = std::exchange(bufferedResults_, std::nullopt);
      buffered && !controllerDisposed()) {
    roundApply(*buffered, bufferedVersion_);
  }
  // Also cancels the notification that roundApply may just have scheduled; none is sent from here.
  emitTimer_.cancel();
  pendingTags_ = QSet<QString>();
  startedAt_.reset();
  // Results of a list that changed meanwhile, or an empty set, do not replace the stored cache.
  if (version == delaysVersion_ && !delays_.isEmpty() && !controllerDisposed()) {
    persistLatencyCache();
  }
}

void LatencyRound::scheduleRoundEmit() {
  // The first change starts the 80 ms beat and later ones join it. Restarting the timer instead
  // would let a steady stream of results delay the update indefinitely.
  if (emitTimer_.isActive() || controllerDisposed()) return;
  emitTimer_ = scheduler_.singleShot(kEmitBeat, [weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->emitChange();
  });
}

void LatencyRound::roundDispose() {
  offerTimer_.cancel();
  emitTimer_.cancel();
}

QMap<QString, QString> LatencyRound::tagToConnKey() const {
  QMap<QString, QString> out;
  const auto controller = controller_.lock();
  if (!controller) return out;
  const QStringList& tags = controller->nodeTags();
  const QList<ProxyNode>& nodes = controller->nodes();
  // Tags and nodes are paired by index, stopping at the shorter list.
  for (qsizetype i = 0; i < tags.size() && i < nodes.size(); ++i) {
    out.insert(tags[i], ShareLink::connKeyOf(nodes[i].link));
  }
  return out;
}

void LatencyRound::emitChange() {
  if (const auto controller = controller_.lock()) controller->notify();
}

bool LatencyRound::controllerDisposed() const {
  const auto controller = controller_.lock();
  // A controller that no longer exists counts as disposed.
  return !controller || controller->disposed();
}

}  // namespace tarnwick::app
