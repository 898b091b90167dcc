#pragma once

// Measuring one server again from its row in the server lists. Retests wait
// in a queue and run one after another, each by starting the proxy core in
// its latency-test mode over a configuration that holds only that server.
// The result lands in the same delays map as a latency round's.
//
//   std::optional<QString> blocked = retest.retestBlockedReason(index);
//   if (blocked) show(*blocked); else if (auto note = co_await retest.retestOne(index))
//   show(*note);
//
// A retest counts only while nothing its result depends on changed: the
// connection status, the way, the running configuration, the selection, the
// node list and the delays version. A change cancels every queued and
// running retest (the core is killed at once); so do a latency round
// starting, selecting another server, a user disconnect or stop, and the
// controller's dispose. A cancelled caller gets nothing.
//
// Everything runs on the UI thread.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/async/completion.h"
#include "app/async/scheduler.h"
#include "app/base/brand_config.h"
#include "app/base/node.h"

namespace tarnwick::app {

class CoreRun;
class CoreRunner;
class LatencyRound;
class NodeList;
class VpnController;

struct RetestOneDeps {
  Scheduler& scheduler;
  std::shared_ptr<CoreRunner> core;
  BrandConfig brand;
  // Waits for the controller's clock re-measurement.
  std::function<QCoro::Task<>()> clockWait;
};

// The outcome of one measurement: the delay (-1 failed, nothing when there
// is no result), a note for the user, how it was measured and the reason
// code, both for the log.
struct RetestOutcome {
  std::optional<int> ms;
  std::optional<QString> note;
  QString path;
  QString reason;
};

class RetestOne : public std::enable_shared_from_this<RetestOne> {
 public:
  static constexpr std::chrono::milliseconds kMinSpin{500};
  static constexpr std::chrono::milliseconds kCheckEvery{200};
  static constexpr std::chrono::milliseconds kCoreLimit{50'000};
  static constexpr int kErrTailLines = 6;
  static constexpr const char* kConfigFile = "urltest-one.json";

  static std::shared_ptr<RetestOne> create(std::shared_ptr<VpnController> controller,
                                           std::shared_ptr<LatencyRound> latency,
                                           std::shared_ptr<NodeList> nodes, RetestOneDeps deps);

  // The text to show instead of retesting the server at `index`, or nothing.
  std::optional<QString> retestBlockedReason(int index) const;
  // Queues a retest of the server at `index`; completes with a note for the
  // user or nothing. A second call for a server that waits joins the first.
  QCoro::Task<std::optional<QString>> retestOne(int index);
  // The server at `index` waits or is being measured.
  bool isRetesting(int index) const;
  // Cancels every queued and running retest; `reason` is for the log.
  void cancelRetests(const QString& reason);
  // The controller's dispose.
  void retestDispose();

  // The configuration for testing the server at `index` alone, as compact
  // JSON; nothing when it cannot be made.
  static std::optional<QString> buildUrlTestOneConfig(const QList<ProxyNode>& nodes, int index,
                                                      qint64 clockOffsetMs,
                                                      const QString& ruleSetDir);

  const QStringList& queue() const { return queue_; }
  const std::optional<QString>& current() const { return current_; }
  quint64 generation() const { return generation_; }

 private:
  // What a measurement's result depends on, taken when it starts.
  struct Snapshot {
    quint64 generation = 0;
    int delaysVersion = 0;
    bool fast = false;
    QList<ProxyNode> nodes;  // compared by identity: a reload makes a new list
    std::optional<QString> nodesFp;
    quint64 runningSelectionGen = 0;
    int selected = 0;
    QString status;
  };

  RetestOne(std::shared_ptr<VpnController> controller, std::shared_ptr<LatencyRound> latency,
            std::shared_ptr<NodeList> nodes, RetestOneDeps deps);

  QCoro::Task<> retestPump();
  QCoro::Task<std::optional<QString>> retestRunOne(QString tag, quint64 generation);
  QCoro::Task<RetestOutcome> retestViaCore(QString tag, int index, Completion<> abort);
  // Reads the started core until it answers, ends, is aborted or runs out
  // of time.
  QCoro::Task<RetestOutcome> readCore(CoreRun& run, QString tag, Completion<> abort);
  Snapshot takeSnapshot(quint64 generation) const;
  bool retestStillValid(const Snapshot& snapshot) const;
  bool reconnecting() const;

  std::shared_ptr<VpnController> ctl_;
  std::shared_ptr<LatencyRound> latency_;
  std::shared_ptr<NodeList> nodes_;
  Scheduler& scheduler_;
  std::shared_ptr<CoreRunner> core_;
  BrandConfig brand_;
  std::function<QCoro::Task<>()> clockWait_;

  QStringList queue_;
  std::optional<QString> current_;
  quint64 generation_ = 0;
  bool pumping_ = false;
  std::optional<Completion<>> abort_;
  CoreRun* process_ = nullptr;  // owned by the running measurement
  QMap<QString, Completion<std::optional<QString>>> waiters_;
};

}  // namespace tarnwick::app
