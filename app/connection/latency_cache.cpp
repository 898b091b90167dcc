#include "app/connection/latency_round.h"

namespace tarnwick::app {

void LatencyRound::persistLatencyCache() {}

QCoro::Task<bool> LatencyRound::restoreLatencyCacheOnce() { co_return false; }

void LatencyRound::pruneExpiredLatency() {}

void LatencyRound::dropDelaysOfReplacedMachines(const QMap<QString, QString>&) {}

void LatencyRound::dropDelaysOfChangedMachines() {}

}  // namespace tarnwick::app
