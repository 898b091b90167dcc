/*
 * Measures the latency of single servers on request, one after another, by running the core as a
 * child process on a config cut down to one server. retestOne queues a tag and waits; retestPump
 * takes the tags in turn, and retestRunOne guards a measurement with a snapshot of the connection
 * state and stores the result in latency_. retestViaCore owns the process and its config file,
 * readCore listens to it. cancelRetests voids everything at once by raising generation_, which the
 * suspended steps compare after they wake.
 */
#include "app/connection/retest_one.h"

#include <exception>
#include <stdexcept>

#include "app/async/spawn.h"
#include "app/base/diag_log.h"
#include "app/base/json_text.h"
#include "app/connection/controller_words.h"
#include "app/connection/core_latency_line.h"
#include "app/connection/core_runner.h"
#include "app/connection/core_urltest_args.h"
#include "app/connection/latency_round.h"
#include "app/connection/node_list.h"
#include "app/connection/vpn_controller.h"
#include "app/l10n/app_loc.h"
#include "app/net/clock_skew.h"
#include "app/nodes/kernel_config.h"

namespace tarnwick::app {
namespace {

using Json = nlohmann::ordered_json;
using namespace controller_words;

// How a measurement ran, for the log: the core started as a child process,
// or nothing ran at all.
const QString kPathCore = QStringLiteral("内核子进程");
const QString kPathNone = QStringLiteral("-");

// Neither a number nor a note: the old latency stays and the user is told nothing.
RetestOutcome cancelled(const QString& path) {
  return RetestOutcome{std::nullopt, std::nullopt, path, QStringLiteral("CANCELLED")};
}

// `reason` is for the log; the user gets the same general text whatever it is.
RetestOutcome noResult(const QString& reason) {
  return RetestOutcome{std::nullopt, L().retestNoResult(), kPathCore, reason};
}

// Wakes a measurement when it is aborted. The abort completion is always
// completed when the retest ends, so this step never waits for ever.
QCoro::Task<> wakeOnAbort(Completion<> abort, Completion<int> wake, int why) {
  // Works on copies of the completions and does not touch the RetestOne. After a normal end it
  // wakes late, when readCore has already returned and nobody waits on `wake`.
  co_await abort;
  wake.complete(why);
}

// What the core's output told about the tested server.
struct CoreReading {
  // Empty: no result line came for the server. Negative: the core reported a failure, with
  // `reason` beside it.
  std::optional<int> delay;
  QString reason;
  CoreErrTail errTail{RetestOne::kErrTailLines};
};

// Reads one standard-output line; true when it closes the run. Lines of
// other servers, and lines that cannot be used, are ignored.
bool readLine(const QString& raw, const QString& tag, CoreReading& reading) {
  const CoreLatencyLine line = readCoreLatencyLine(raw);
  if (line.kind == CoreLatencyLine::Kind::done) return true;
  // A result does not close the run, so false is returned here too. A second result for the same
  // tag would replace the first.
  if (line.kind == CoreLatencyLine::Kind::result && line.error.isEmpty() && line.tag == tag) {
    reading.delay = line.delay;
    reading.reason = line.reason;
  }
  return false;
}

}  // namespace

// The object must be owned by a shared_ptr, because its coroutines hold themselves alive with
// shared_from_this().
std::shared_ptr<RetestOne> RetestOne::create(std::shared_ptr<VpnController> controller,
                                             std::shared_ptr<LatencyRound> latency,
                                             std::shared_ptr<NodeList> nodes, RetestOneDeps deps) {
  return std::shared_ptr<RetestOne>(
      new RetestOne(std::move(controller), std::move(latency), std::move(nodes), std::move(deps)));
}

RetestOne::RetestOne(std::shared_ptr<VpnController> controller,
                     std::shared_ptr<LatencyRound> latency, std::shared_ptr<NodeList> nodes,
                     RetestOneDeps deps)
    : ctl_(std::move(controller)),
      latency_(std::move(latency)),
      nodes_(std::move(nodes)),
      scheduler_(deps.scheduler),
      core_(std::move(deps.core)),
      brand_(std::move(deps.brand)),
      clockWait_(std::move(deps.clockWait)) {}

// A reconnect for a new server, or an automatic reconnect that waits or
// runs: either replaces the connection the measurement would depend on.
bool RetestOne::reconnecting() const {
  return ctl_->reconnecting() || ctl_->autoReconnectPending() || ctl_->reconnectAttemptRunning();
}

// Asked twice for a measurement, at the request and again when its turn comes, since the state can
// change in the queue. The index is checked first because the last test looks up a tag with it.
std::optional<QString> RetestOne::retestBlockedReason(int index) const {
  if (index < 0 || index >= ctl_->nodes().size()) return L().vpnSpeedTestNoNodesHint();
  if (latency_->roundRunning() || latency_->roundInFlight()) return L().retestBusyAll();
  if (nodes_->subRefreshing() || nodes_->subUpdating() || nodes_->loading()) {
    return L().retestBusySub();
  }
  const QString& status = ctl_->status();
  if (ctl_->busy() || reconnecting() || status == kConnecting || status == u"disconnecting") {
    return L().retestWaitConn();
  }
  const RunningSnapshot& running = ctl_->runningSnapshot();
  // While connected, a server the running core does not know has to wait for the next connection.
  // The test is skipped in the kFast way and when no fingerprint of the running servers exists.
  if (status == kConnected && running.nodesFp && ctl_->way() != kFast &&
      LatencyRound::tagsNotInRunning(running.tagKeys, latency_->currentTagKeys())
          .contains(ctl_->nodeTags().value(index))) {
    return L().retestNextConn();
  }
  return std::nullopt;
}

QCoro::Task<std::optional<QString>> RetestOne::retestOne(int index) {
  const auto self = shared_from_this();
  // The reason is not passed on: a caller that wants to show it has to ask retestBlockedReason
  // itself.
  if (retestBlockedReason(index)) co_return std::nullopt;
  // The queue holds tags, not indexes, because the list may change while a request waits;
  // retestRunOne looks the index up again.
  const QString tag = ctl_->nodeTags().value(index);
  // A second request for a server already queued or running shares its answer. The completion is
  // copied out because the map may change during the wait, which would leave the iterator invalid.
  if (const auto joined = waiters_.constFind(tag); joined != waiters_.cend()) {
    const Completion<std::optional<QString>> waiting = *joined;
    co_return co_await waiting;
  }
  const Completion<std::optional<QString>> waiting;
  // Waiter and queue entry must be in place before the pump is spawned, as it may run at once.
  waiters_.insert(tag, waiting);
  queue_.append(tag);
  ctl_->notify();
  if (!pumping_) spawn(retestPump(), QStringLiteral("retest pump"));
  co_return co_await waiting;
}

bool RetestOne::isRetesting(int index) const {
  if (!current_ && queue_.isEmpty()) return false;
  const QStringList& tags = ctl_->nodeTags();
  if (index < 0 || index >= tags.size()) return false;
  return current_ == tags[index] || queue_.contains(tags[index]);
}

// Voids the running measurement and the whole queue, and answers the waiters with nullopt.
// generation_ is raised first, so any step that wakes during the kill or the completions below
// already finds itself out of date.
void RetestOne::cancelRetests(const QString& reason) {
  if (!current_ && queue_.isEmpty() && waiters_.isEmpty()) return;
  ++generation_;
  // Counted before the clearing: two queued and one running are logged as 3.
  const qsizetype count = queue_.size() + (current_ ? 1 : 0);
  queue_.clear();
  current_.reset();
  // Kills without deleting: retestViaCore owns the run and disposes of it.
  if (process_) process_->kill();
  // Copied first: completing it may run the measurement to its end, which
  // lets go of abort_.
  if (abort_) Completion<>(*abort_).complete();
  // Taken out of the map before any is completed: a caller that wakes may ask for a new retest at
  // once, and its fresh waiter must not be answered with this batch.
  const auto waiters = std::exchange(waiters_, {});
  for (Completion<std::optional<QString>> waiting : waiters) waiting.complete(std::nullopt);
  if (count > 0) DiagLog::add("单条测速: 作废 " + QString::number(count) + " 条 —— " + reason);
  ctl_->notify();
}

void RetestOne::retestDispose() { cancelRetests(QStringLiteral("控制器销毁")); }

// ---- the worker ----

QCoro::Task<> RetestOne::retestPump() {
  // One pump at a time keeps the measurements from overlapping.
  if (pumping_) co_return;
  pumping_ = true;
  const auto self = shared_from_this();
  while (!queue_.isEmpty() && !ctl_->disposed()) {
    const QString tag = queue_.takeFirst();
    current_ = tag;
    // Read anew for each tag, since requests made after a cancel are served by the same loop under
    // a higher generation.
    const quint64 generation = generation_;
    std::optional<QString> note;
    try {
      note = co_await retestRunOne(tag, generation);
    } catch (const std::exception& e) {
      // An exception costs this one server its result; its waiter is still answered below, with an
      // empty note.
      DiagLog::add("单条测速: 「" + tag + "」出错 " + QString::fromUtf8(e.what()));
    }
    if (current_ == tag) current_.reset();
    // After a cancel the old waiters are already answered. An entry under this tag would then
    // belong to a newer request, which must wait for its own measurement.
    if (generation_ == generation) waiters_.take(tag).complete(note);
    ctl_->notify();
  }
  pumping_ = false;
}

RetestOne::Snapshot RetestOne::takeSnapshot(quint64 generation) const {
  return Snapshot{generation,
                  latency_->delaysVersion(),
                  ctl_->way() == kFast,
                  ctl_->nodes(),
                  ctl_->runningSnapshot().nodesFp,
                  ctl_->runningSelectionGen(),
                  ctl_->selected(),
                  ctl_->status()};
}

// True while nothing the measurement depends on has changed. The node lists are compared by
// address: the snapshot shares the list's buffer and keeps it allocated, so the same address means
// the same untouched list, and a rebuilt list with equal content counts as changed.
bool RetestOne::retestStillValid(const Snapshot& s) const {
  return s.generation == generation_ && !ctl_->disposed() && ctl_->status() == s.status &&
         (ctl_->way() == kFast) == s.fast && ctl_->runningSnapshot().nodesFp == s.nodesFp &&
         ctl_->selected() == s.selected && ctl_->runningSelectionGen() == s.runningSelectionGen &&
         latency_->delaysVersion() == s.delaysVersion && !ctl_->busy() && !reconnecting() &&
         ctl_->nodes().constData() == s.nodes.constData();
}

QCoro::Task<std::optional<QString>> RetestOne::retestRunOne(QString tag, quint64 generation) {
  const auto self = shared_from_this();
  const int index = static_cast<int>(ctl_->nodeTags().indexOf(tag));
  const std::optional<QString> blocked =
      index < 0 ? std::optional<QString>(QStringLiteral("已不在列表里"))
                : retestBlockedReason(index);
  if (blocked) {
    // Drops the whole queue, not just this tag. The raised generation keeps the pump from
    // answering the waiter a second time.
    cancelRetests("排队的「" + tag + "」轮到时已经不能测(" + *blocked + ")");
    co_return std::nullopt;
  }

  const Snapshot snapshot = takeSnapshot(generation);
  const Completion<> abort;
  // Published so that cancelRetests can wake the measurement.
  abort_ = abort;
  // However this retest ends, its abort completion is settled and let go.
  struct AbortScope {
    RetestOne* self;
    Completion<> abort;
    // Runs on an early return and on an exception too, and releases the wakeOnAbort step. `self`
    // stays valid because the shared pointer declared earlier is destroyed later.
    ~AbortScope() {
      self->abort_.reset();
      abort.complete();
    }
  } abortScope{this, abort};

  const qint64 started = scheduler_.steadyMs();
  const std::weak_ptr<RetestOne> weak = weak_from_this();
  // Stops a measurement as soon as the state changes instead of at its end. The weak pointer keeps
  // the timer from holding the object, and the generation test keeps a leftover tick from
  // cancelling later requests.
  TimerHandle check = scheduler_.periodic(kCheckEvery, [weak, snapshot] {
    const auto me = weak.lock();
    if (me && me->generation_ == snapshot.generation && !me->retestStillValid(snapshot)) {
      me->cancelRetests(QStringLiteral("测的过程中线路 / 连接状态变了"));
    }
  });

  // Must come before the core run, which puts the clock correction into its config and arguments.
  if (clockWait_) co_await clockWait_();
  // Stays as it is when the state changed during the clock wait; no core is started then.
  RetestOutcome outcome = cancelled(kPathNone);
  if (retestStillValid(snapshot)) outcome = co_await retestViaCore(tag, index, abort);
  abort_.reset();

  if (retestStillValid(snapshot)) {
    const qint64 spun = scheduler_.steadyMs() - started;
    // A very quick run is stretched to kMinSpin: after 100 ms it sleeps for kMinSpin - 100 ms. A
    // voided one skips this.
    if (spun < kMinSpin.count()) {
      co_await scheduler_.sleep(std::chrono::milliseconds(kMinSpin.count() - spun));
    }
  }
  check.cancel();

  const QString elapsed = QString::number(scheduler_.steadyMs() - started);
  // Checked again because the sleep above may have let the state change.
  if (!retestStillValid(snapshot)) {
    // Same generation: the change fell between two timer ticks and nobody has cancelled yet.
    // Otherwise the cancel is already done.
    if (generation_ == generation) {
      cancelRetests("「" + tag + "」测完时线路 / 连接状态已经变了");
    }
    DiagLog::add("单条测速: 「" + tag + "」作废(期间整体测速开了 / 线路或连接状态变了),恢复原数字");
    co_return std::nullopt;
  }
  // Without a number the stored latency is left alone and just the note goes back.
  if (!outcome.ms) {
    DiagLog::add("单条测速: 「" + tag + "」没有结果 reason=" + outcome.reason +
                 " 走=" + outcome.path + " 耗时 " + elapsed + "ms");
    co_return outcome.note;
  }
  // -1 is a result as well: it replaces the old number and is logged as a timeout.
  latency_->setDelayOf(tag, *outcome.ms, scheduler_.wallMs());
  latency_->persistLatencyCache();
  DiagLog::add("单条测速: 「" + tag + "」→ " +
               (*outcome.ms == -1 ? QStringLiteral("超时") : QString::number(*outcome.ms) + "ms") +
               (outcome.reason.isEmpty() ? QString() : " reason=" + outcome.reason) +
               " 走=" + outcome.path + " 耗时 " + elapsed + "ms");
  co_return outcome.note;
}

// ---- the measurement ----

QCoro::Task<RetestOutcome> RetestOne::retestViaCore(QString tag, int index, Completion<> abort) {
  const auto self = shared_from_this();
  if (!core_->coreExists()) {
    const QString path = core_->corePath();
    DiagLog::add("单条测速: 找不到内核 " + path);
    const QString note =
        L().vpnSpeedTestFailedWhy(arg::Reason{L().vpnKernelFileMissing(arg::Path{path})});
    co_return RetestOutcome{std::nullopt, note, kPathCore, QStringLiteral("NO_CORE")};
  }
  // Read once, so the config and the command line carry the same correction.
  const qint64 offsetMs = clockCorrectionMs();
  const std::optional<QString> config =
      buildUrlTestOneConfig(ctl_->nodes(), index, offsetMs, ctl_->ruleSetDir());
  if (!config) co_return noResult(QStringLiteral("NO_CONFIG"));

  std::optional<QString> file;
  std::unique_ptr<CoreRun> run;
  RetestOutcome outcome;
  try {
    QString error;
    file = writeLatencyConfig(QLatin1String(kConfigFile), config->toUtf8(), &error);
    if (!file) throw std::runtime_error(error.toStdString());
    const QStringList args = coreUrlTestArgs(*file, brand_, offsetMs, tag);
    if (abort.isDone()) {
      outcome = cancelled(kPathCore);
    } else {
      run = core_->start(args, &error);
      if (!run) throw std::runtime_error(error.toStdString());
      process_ = run.get();
      // A cancel that arrives while start() runs finds process_ still unset and kills nothing. It
      // is caught here, and the cleanup below kills the run.
      if (abort.isDone()) {
        outcome = cancelled(kPathCore);
      } else {
        outcome = co_await readCore(*run, tag, abort);
      }
    }
  } catch (const std::exception& e) {
    DiagLog::add("单条测速: 起内核失败 " + QString::fromUtf8(e.what()));
    outcome = noResult(QStringLiteral("START_FAILED"));
  }
  if (run) {
    // Reached after success, abort, time limit and exception alike, so the process does not
    // outlive its measurement.
    run->kill();
    if (process_ == run.get()) process_ = nullptr;
    // This step may run inside one of the run's own signals: let the event
    // loop delete it once that signal has returned.
    run.release()->deleteLater();
  }
  // After the kill, so the file stays in place for as long as the core may read it.
  if (file) removeLatencyConfig(*file);
  co_return outcome;
}

// Waits for the first of three events: the output ends, the retest is aborted, or kCoreLimit
// passes. The signals are connected before the first co_await, so no line is missed while this
// step is suspended.
QCoro::Task<RetestOutcome> RetestOne::readCore(CoreRun& run, QString tag, Completion<> abort) {
  const auto self = shared_from_this();
  enum { kEnded, kAborted, kTimedOut };
  const auto reading = std::make_shared<CoreReading>();
  Completion<int> wake;
  QObject::connect(&run, &CoreRun::errLine, &run,
                   [reading](const QString& line) { reading->errTail.add(line); });
  QObject::connect(&run, &CoreRun::outLine, &run,
                   [reading, wake, tag](const QString& line) mutable {
                     if (readLine(line, tag, *reading)) wake.complete(kEnded);
                   });
  // Covers a core that exits without its closing line.
  QObject::connect(&run, &CoreRun::outClosed, &run, [wake]() mutable { wake.complete(kEnded); });
  const TimerHandle limit =
      scheduler_.singleShot(kCoreLimit, [wake]() mutable { wake.complete(kTimedOut); });
  spawn(wakeOnAbort(abort, wake, kAborted), QStringLiteral("retest abort"));

  const int why = co_await wake;
  // Done before the reading is judged, so late lines cannot alter it.
  QObject::disconnect(&run, nullptr, nullptr, nullptr);  // stop reading
  // An abort wins even over a delay that has already arrived, since the connection state it
  // belongs to is gone.
  if (why == kAborted) co_return cancelled(kPathCore);
  // The time limit matters only without a delay: a result that came before the limit is used
  // although the core never finished.
  if (!reading->delay) {
    DiagLog::add("单条测速: 子进程没给出「" + tag + "」的结果" +
                 (why == kTimedOut ? QStringLiteral("(50 秒没收工,已掐掉)") : QString()) + " " +
                 reading->errTail.joined());
    const QString reason =
        why == kTimedOut ? QStringLiteral("APP_TIMEOUT") : QStringLiteral("NO_OUTPUT");
    co_return noResult(reason);
  }
  // The server was not tested at all, so this is no timeout: the old number stays and the user
  // gets a note.
  if (*reading->delay < 0 && reading->reason == u"SKIPPED") {
    co_return RetestOutcome{std::nullopt, L().retestNodeUnusable(), kPathCore,
                            QStringLiteral("SKIPPED")};
  }
  RetestOutcome outcome{*reading->delay, std::nullopt, kPathCore, QString()};
  // Any other negative delay becomes -1, the one value retestRunOne logs as a timeout; the core's
  // reason is kept for the log.
  if (*reading->delay < 0) {
    outcome.ms = -1;
    outcome.reason = reading->reason;
  }
  co_return outcome;
}

// Builds the normal config for the whole list, then cuts it down. With three servers and index 1,
// just the second one's outbound is kept, and each group has its tag as sole member and default.
std::optional<QString> RetestOne::buildUrlTestOneConfig(const QList<ProxyNode>& nodes, int index,
                                                        qint64 clockOffsetMs,
                                                        const QString& ruleSetDir) {
  if (index < 0 || index >= nodes.size()) return std::nullopt;
  try {
    // Tags are made from the full list, so the server keeps the name it has there and the result
    // line can be matched by it.
    const QString tag = KernelConfig::tagsFor(nodes).value(index);
    const std::optional<Json> parsed =
        json_text::parse(KernelConfig::buildMulti(nodes, index, clockOffsetMs, ruleSetDir));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    Json config = *parsed;
    const auto outbounds = config.find("outbounds");
    if (outbounds == config.end() || !outbounds->is_array()) return std::nullopt;
    Json kept = Json::array();
    for (const Json& outbound : *outbounds) {
      // end() stands for "no name" here, also for an entry that is not an object, so such entries
      // are dropped rather than throwing.
      const auto name = outbound.is_object() ? outbound.find("name") : outbound.end();
      if (name != outbound.end() && name->is_string() &&
          json_text::qstr(name->get<std::string>()) == tag) {
        kept.push_back(outbound);
      }
    }
    // None or several matches would make the measurement ambiguous, so no config is returned.
    if (kept.size() != 1) return std::nullopt;
    *outbounds = std::move(kept);
    // The groups still name the servers just removed and would point at nothing. A config without
    // groups is accepted, unlike one without outbounds.
    if (const auto groups = config.find("groups"); groups != config.end() && groups->is_array()) {
      for (Json& group : *groups) {
        if (!group.is_object()) continue;
        group["outbounds"] = Json::array({json_text::utf8(tag)});
        group["default"] = json_text::utf8(tag);
      }
    }
    return json_text::compact(config);
  } catch (const std::exception&) {
    // retestViaCore reports this as NO_CONFIG, like the other failures here, and starts no core.
    return std::nullopt;
  }
}

}  // namespace tarnwick::app
