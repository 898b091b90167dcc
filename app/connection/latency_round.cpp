#include "app/connection/latency_round.h"

#include <algorithm>
#include <utility>

#include "app/connection/vpn_controller.h"
#include "app/base/diag_log.h"
#include "app/net/share_link.h"

namespace tarnwick::app {

std::shared_ptr<LatencyRound> LatencyRound::create(std::shared_ptr<VpnController> controller,
                                                   LatencyRoundDeps deps) {
  return std::shared_ptr<LatencyRound>(new LatencyRound(std::move(controller), std::move(deps)));
}

LatencyRound::LatencyRound(std::shared_ptr<VpnController> controller, LatencyRoundDeps deps)
    : controller_(controller),
      scheduler_(deps.scheduler),
      core_(std::move(deps.core)),
      brand_(std::move(deps.brand)),
      clockWait_(std::move(deps.clockWait)) {}

QCoro::Task<> LatencyRound::speedTest() { co_return; }

std::optional<QString> LatencyRound::speedTestBlockedReason() const { return std::nullopt; }

int LatencyRound::linesNotInRunning() const { return 0; }

bool LatencyRound::isLatencyPending(int index) const {
  const auto controller = controller_.lock();
  if (!controller || !roundRunning_) return false;
  const QStringList& tags = controller->nodeTags();
  if (index < 0 || index >= tags.size()) return false;
  return pendingTags_.contains(tags[index]);
}

std::chrono::seconds LatencyRound::roundCap(int n) {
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
    times.insert(it.key(), same ? *oldAt : now);
  }
  measuredAt_ = std::move(times);
  delays_ = snapshot;
  roundAt_ = now;
}

void LatencyRound::setDelayOf(const QString& tag, int ms, qint64 measuredAtMs) {
  Delays delays = delays_;
  delays.insert(tag, ms);
  delays_ = std::move(delays);
  MeasuredAt times = measuredAt_;
  times.insert(tag, measuredAtMs);
  measuredAt_ = std::move(times);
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
  for (qsizetype i = 0; i < tags.size() && i < nodes.size(); ++i) {
    out.insert(tags[i], ShareLink::connKeyOf(nodes[i].link));
  }
  return out;
}

void LatencyRound::emitChange() {
  if (const auto controller = controller_.lock()) controller->notify();
}

}  // namespace tarnwick::app
