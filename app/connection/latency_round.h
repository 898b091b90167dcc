#pragma once

// Latency results of the servers in the node list: the latency round that
// measures all of them through the proxy core's latency-test mode, the
// results themselves (delays by outbound tag, with their measurement times),
// the persisted cache that brings them back after a restart, and their
// expiry. Made with the controller (ConnectionParts); everything runs on the
// UI thread. A change of what the screens show is announced through the
// controller's changed().
//
// Staleness is handled by `delaysVersion` alone: dropping results of
// servers whose machine changed moves it, which voids a round or retest in
// flight.

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/async/completion.h"
#include "app/async/scheduler.h"
#include "app/base/brand_config.h"
#include "app/base/node.h"

namespace tarnwick::app {

class CoreRunner;
class VpnController;

// Outbound tag -> delay in milliseconds; below 0 means the test failed. A
// map is never changed in place where others may hold it: it is replaced
// as a whole (Qt's implicit sharing keeps old copies intact).
using Delays = QMap<QString, int>;
// Outbound tag -> measurement time, milliseconds since the epoch.
using MeasuredAt = QMap<QString, qint64>;

struct LatencyRoundDeps {
  Scheduler& scheduler;
  std::shared_ptr<CoreRunner> core;
  BrandConfig brand;
  // Waits for the controller's clock re-measurement.
  std::function<QCoro::Task<>()> clockWait;
  // Cancels the single-server retests, with the reason for the log; a
  // round never runs beside one.
  std::function<void(const QString& reason)> cancelRetests = {};
};

class LatencyRound : public std::enable_shared_from_this<LatencyRound> {
 public:
  static constexpr std::chrono::milliseconds kMinDots{500};
  static constexpr std::chrono::milliseconds kEmitBeat{80};

  static std::shared_ptr<LatencyRound> create(std::shared_ptr<VpnController> controller,
                                              LatencyRoundDeps deps);

  // The latency round. Completes when the round has ended; a second call
  // while one is in flight joins it.
  QCoro::Task<> speedTest();
  // The text to show instead of starting a round, or nothing.
  std::optional<QString> speedTestBlockedReason() const;
  // Servers whose results a round does not show because they are not in the
  // running TUN configuration.
  int linesNotInRunning() const;
  // A round runs and the server at `index` has no result of it yet.
  bool isLatencyPending(int index) const;

  // The time limit of one core run over `n` servers, before the 360 s floor.
  static std::chrono::seconds roundCap(int n);
  // Current tags (with their connection keys) that the running configuration
  // does not hold under any tag.
  static QSet<QString> tagsNotInRunning(const QMap<QString, QString>& runningTagKeys,
                                        const QMap<QString, QString>& currentTagKeys);
  // The servers a round measures without showing them: in the TUN way,
  // connected with a known running configuration, those it does not hold.
  static QSet<QString> speedTestSkipTags(const QMap<QString, QString>& currentTagKeys,
                                         bool wayIsFast,
                                         const QMap<QString, QString>& runningTagKeys,
                                         bool runningSnapshotPresent, const QString& status);

  // Applies a result snapshot taken under `version`; dropped when the
  // version moved since.
  void setDelays(const Delays& snapshot, int version);

  // The persisted cache and the expiry of results.
  void persistLatencyCache();
  QCoro::Task<bool> restoreLatencyCacheOnce();
  void pruneExpiredLatency();
  void dropDelaysOfReplacedMachines(const QMap<QString, QString>& oldTagKeys);
  void dropDelaysOfChangedMachines();

  // Stops the round's timers; called by the controller's dispose.
  void roundDispose();

  const Delays& delays() const { return delays_; }
  const MeasuredAt& measuredAt() const { return measuredAt_; }
  std::optional<qint64> roundAt() const { return roundAt_; }
  bool roundRunning() const { return roundRunning_; }
  bool roundInFlight() const { return roundInFlight_.has_value(); }
  int delaysVersion() const { return delaysVersion_; }
  // Why the last run measured nothing, in the language on screen now; none
  // when it measured something.
  std::optional<QString> roundNoDelayReason() const;
  // The same reason, written out anew at each call: a line that shows it
  // follows a language switch.
  const std::function<QString()>& roundNoDelayWhy() const { return roundNoDelayReason_; }
  const QSet<QString>& pendingTags() const { return pendingTags_; }

  // For the retest, which writes one server's result into the same map.
  void setDelayOf(const QString& tag, int ms, qint64 measuredAtMs);

  // The current tags with the connection key of the server at each index,
  // for the retest's check of the running configuration.
  QMap<QString, QString> currentTagKeys() const { return tagToConnKey(); }

 private:
  LatencyRound(std::shared_ptr<VpnController> controller, LatencyRoundDeps deps);

  struct CoreRunState;

  // The current tags with the connection key of the server at each index.
  QMap<QString, QString> tagToConnKey() const;
  // The skip set of a round starting now.
  QSet<QString> currentSkipTags() const;
  void emitChange();
  bool controllerDisposed() const;

  // The round body and its core run.
  QCoro::Task<> speedTestOnce();
  QCoro::Task<> urlTestViaCoreProcess(QString configText, qint64 clockOffsetMs);
  // Reads one standard-output line of the core run.
  void takeCoreLine(CoreRunState& run, const QString& raw);
  // A start, folder or file failure of the core run.
  void coreStartFailed(const QString& error);
  // The run ends without results for `reason`: kept, and said on the
  // message line in the language on screen.
  void noDelayBecause(std::function<QString()> reason);

  // Result intake of the running round.
  void roundBegin();
  void roundOffer(const Delays& snapshot, int version);
  void roundApply(const Delays& snapshot, int version);
  void roundVoid();
  void roundSkip(const QSet<QString>& tags);
  QCoro::Task<> roundEnd(int version);
  void scheduleRoundEmit();

  std::weak_ptr<VpnController> controller_;
  Scheduler& scheduler_;
  std::shared_ptr<CoreRunner> core_;
  BrandConfig brand_;
  std::function<QCoro::Task<>()> clockWait_;
  std::function<void(const QString&)> cancelRetests_;

  // Results.
  Delays delays_;
  MeasuredAt measuredAt_;
  std::optional<qint64> roundAt_;
  int delaysVersion_ = 0;
  std::function<QString()> roundNoDelayReason_;

  // The round.
  bool roundRunning_ = false;
  std::optional<Completion<>> roundInFlight_;
  QSet<QString> pendingTags_;
  std::optional<qint64> startedAt_;  // steady ms
  std::optional<Delays> bufferedResults_;
  int bufferedVersion_ = 0;
  TimerHandle offerTimer_;
  TimerHandle emitTimer_;
  bool voided_ = false;
  bool cacheRestored_ = false;
};

}  // namespace tarnwick::app
