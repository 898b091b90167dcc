// The latency round's body: the core run over every server and the reading
// of its output. The intake of the results it offers is in latency_round.cpp.

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "app/base/diag_log.h"
#include "app/connection/core_latency_line.h"
#include "app/connection/core_runner.h"
#include "app/connection/core_urltest_args.h"
#include "app/connection/latency_round.h"
#include "app/connection/latency_summary.h"
#include "app/connection/native_text.h"
#include "app/connection/vpn_controller.h"
#include "app/l10n/app_loc.h"
#include "app/net/clock_skew.h"
#include "app/nodes/kernel_config.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

// Measures the delay of the controller's servers by running the core once over all of them.
// speedTest lets one round run at a time, speedTestOnce clears the published delays, builds the
// configuration and closes the round, and urlTestViaCoreProcess starts the core and waits. While
// it waits, signal handlers and timers share one CoreRunState, which takeCoreLine fills before it
// offers the results on. The wait ends at the first of a done line, the output's end, a voided
// round or the time limit.
constexpr auto kVoidCheck = 300ms;
// Lower bound of the time limit: the larger of this and roundCap applies, so a short list still
// gets 360 s while 120 servers get 420 s.
constexpr auto kRunFloor = std::chrono::seconds(360);
constexpr int kErrTailLines = 12;
const QString kConfigFile = QStringLiteral("urltest.json");

// Thrown and caught inside speedTestOnce, so that a controller disposed during the clock wait
// skips the run but not the closing of the round.
struct RoundDropped {};

QString oneDecimal(qint64 ms) { return QString::number(static_cast<double>(ms) / 1000.0, 'f', 1); }

}  // namespace

// What one core run gathers while it reads the core's output.
struct LatencyRound::CoreRunState {
  int version = 0;
  QSet<QString> skip;
  Delays results;
  LatencyReasons reasons;
  int count = 0;
  std::optional<int> total;  // set by the done line
  bool coreTimedOut = false;
  std::optional<QString> processingError;
  CoreErrTail errTail{kErrTailLines};
  bool limitStruck = false;
  bool stopped = false;  // no further line is read
  Completion<> ended;

  // Ends the run from wherever the reason came up. The waiting round body
  // resumes from the event loop, never inside the core's own signal, since
  // it kills and drops the core.
  void stop() {
    // A done line and then the closing of the output both arrive here; only the first may post the
    // completion.
    if (stopped) return;
    stopped = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [done = ended]() mutable { done.complete(); },
        Qt::QueuedConnection);
  }
};

// A call during a running round waits for that round and returns without its exception; only the
// call that started the round gets it.
QCoro::Task<> LatencyRound::speedTest() {
  const auto self = shared_from_this();
  if (roundInFlight_) {
    DiagLog::add(QStringLiteral("测速: 已有一轮在跑,直接等它(不重开,免得把已测出的清空重来)"));
    const Completion<> running = *roundInFlight_;
    co_await running;
    co_return;
  }
  Completion<> done;
  roundInFlight_ = done;
  std::exception_ptr failure;
  try {
    co_await speedTestOnce();
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleared before the waiters are woken, so that one of them calling speedTest again starts a new
  // round instead of joining the finished one.
  roundInFlight_.reset();
  done.complete();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> LatencyRound::speedTestOnce() {
  const auto self = shared_from_this();
  if (cancelRetests_) cancelRetests_(QStringLiteral("整体测速开始"));
  const int version = delaysVersion_;
  const auto controller = controller_.lock();
  if (!controller || controller->disposed()) co_return;
  if (controller->nodes().isEmpty()) {
    controller->setMessage(L().vpnNoNodesYet(), MsgKind::other);
    co_return;
  }
  delays_ = Delays();
  roundAt_.reset();
  roundNoDelayReason_ = nullptr;
  roundRunning_ = true;
  roundBegin();
  emitChange();

  std::exception_ptr failure;
  try {
    if (clockWait_) co_await clockWait_();
    // The wait above can outlast the controller. Throwing instead of returning still leads through
    // roundEnd and the reset of roundRunning_.
    if (controller->disposed()) throw RoundDropped();
    const qint64 offsetMs = clockCorrectionMs();
    // Throws when a server cannot be put into a configuration; the exception is kept until the
    // round is closed and then reaches speedTest's caller.
    QString config = KernelConfig::buildMulti(controller->nodes(), controller->selected(),
                                              offsetMs, controller->ruleSetDir());
    co_await urlTestViaCoreProcess(std::move(config), offsetMs);
  } catch (const RoundDropped&) {
    // The controller went away meanwhile: the round ends without a run.
  } catch (...) {
    failure = std::current_exception();
  }
  // Stands after the handlers because co_await is not allowed inside a catch block, and both a
  // finished and a failed run must pass here.
  co_await roundEnd(version);
  roundRunning_ = false;
  emitChange();
  if (failure) std::rethrow_exception(failure);
}

void LatencyRound::coreStartFailed(const QString& error) {
  DiagLog::add(QStringLiteral("测速(连接前): 起内核失败 ") + error);
  noDelayBecause([error] {
    return L().vpnKernelStartFailed(
        arg::Reason{NativeText::forDetail(error, QStringLiteral("测速"))});
  });
}

// Keeps the reason as a function, so its text is looked up each time it is read, and also puts it
// on the controller's message line.
void LatencyRound::noDelayBecause(std::function<QString()> reason) {
  roundNoDelayReason_ = reason;
  if (const auto controller = controller_.lock()) {
    controller->setMessage(
        [reason] { return L().vpnSpeedTestFailedWhy(arg::Reason{reason()}); }, MsgKind::other);
  }
}

std::optional<QString> LatencyRound::roundNoDelayReason() const {
  if (!roundNoDelayReason_) return std::nullopt;
  return roundNoDelayReason_();
}

// Takes the text by value, since a reference could dangle once the coroutine suspends. A core that
// cannot be started becomes a reason here and is not thrown to the caller.
QCoro::Task<> LatencyRound::urlTestViaCoreProcess(QString configText, qint64 clockOffsetMs) {
  const auto self = shared_from_this();
  const auto controller = controller_.lock();
  if (!controller) co_return;

  const auto state = std::make_shared<CoreRunState>();
  state->version = delaysVersion_;
  roundNoDelayReason_ = nullptr;
  const qint64 startedMs = scheduler_.steadyMs();

  state->skip = currentSkipTags();
  if (!state->skip.isEmpty()) {
    DiagLog::add(QStringLiteral("测速(连接前): ") + QString::number(state->skip.size()) +
                 QStringLiteral(" 条线路不在当前连接里,结果不显示(要下次连接后再测)"));
    roundSkip(state->skip);
  }

  if (!core_->coreExists()) {
    const QString path = core_->corePath();
    DiagLog::add(QStringLiteral("测速: 找不到内核 ") + path);
    noDelayBecause([path] { return L().vpnKernelFileMissing(arg::Path{path}); });
    co_return;
  }

  std::optional<QString> configPath;
  std::unique_ptr<CoreRun> run;
  TimerHandle voidCheck;
  TimerHandle limit;
  try {
    QString error;
    configPath = writeLatencyConfig(kConfigFile, configText.toUtf8(), &error);
    configText.clear();
    if (!configPath) throw std::runtime_error(error.toStdString());

    const QString targets = urlTestTargets(brand_);
    const QString mode = brand_.speedTestMode.trimmed();
    const std::optional<int> skew = clockSkewSeconds();
    DiagLog::add(QStringLiteral("测速(连接前): 目标=") +
                 (targets.isEmpty() ? QStringLiteral("内核默认") : targets) +
                 QStringLiteral(" 方式=") + (mode.isEmpty() ? QStringLiteral("内核默认") : mode) +
                 QStringLiteral(" 时钟偏差=") +
                 (skew ? QString::number(*skew) + u's' : QStringLiteral("未知")) +
                 QStringLiteral(" 传给内核的校正=") + QString::number(clockOffsetMs) +
                 QStringLiteral("ms"));

    run = core_->start(coreUrlTestArgs(*configPath, brand_, clockOffsetMs), &error);
    if (!run) throw std::runtime_error(error.toStdString());

    const std::weak_ptr<LatencyRound> weak = self;
    QObject::connect(run.get(), &CoreRun::errLine, run.get(),
                     [state](const QString& line) { state->errTail.add(line); });
    QObject::connect(run.get(), &CoreRun::outLine, run.get(), [weak, state](const QString& line) {
      const auto round = weak.lock();
      if (!round || state->stopped) return;
      round->takeCoreLine(*state, line);
    });
    QObject::connect(run.get(), &CoreRun::outClosed, run.get(), [state] { state->stop(); });

    // Catches a version that moves while the core is silent; with output coming, takeCoreLine
    // notices it through roundOffer.
    voidCheck = scheduler_.periodic(kVoidCheck, [weak, state] {
      const auto round = weak.lock();
      if (!round || state->stopped || round->delaysVersion_ == state->version) return;
      round->roundVoid();
      state->stop();
    });
    const auto limitAfter =
        std::max<std::chrono::seconds>(roundCap(static_cast<int>(controller->nodes().size())),
                                       kRunFloor);
    // A raw pointer is enough: the timer is cancelled below before the run is destroyed.
    CoreRun* const core = run.get();
    limit = scheduler_.singleShot(limitAfter, [state, core] {
      if (state->stopped) return;
      state->limitStruck = true;
      core->kill();
      state->stop();
    });

    co_await state->ended;
    QObject::disconnect(run.get(), nullptr, nullptr, nullptr);

    const qint64 elapsedMs = scheduler_.steadyMs() - startedMs;
    if (state->limitStruck) {
      // Whole minutes, rounded down: a limit of 368 s is logged as 6.
      DiagLog::add(QStringLiteral("测速(连接前): ") +
                   QString::number(std::chrono::duration_cast<std::chrono::minutes>(limitAfter).count()) +
                   QStringLiteral(" 分钟还没收工,已掐掉;拿到 ") + QString::number(state->count) +
                   QStringLiteral(" 个"));
    } else {
      DiagLog::add(QStringLiteral("测速(连接前): 拿到 ") + QString::number(state->count) +
                   QStringLiteral(" 个") +
                   (state->total ? QStringLiteral("/共 ") + QString::number(*state->total)
                                 : QString()) +
                   QStringLiteral(",耗时 ") + oneDecimal(elapsedMs) + u's' +
                   (state->coreTimedOut
                        ? QStringLiteral("(内核这轮是被自己的上限掐掉的,不是自然测完)")
                        : QString()));
    }

    if (voided_) {
      DiagLog::add(QStringLiteral("测速(连接前): 这一轮作废(期间线路换过了),提前收工、掐掉子进程"));
    } else {
      // Skipped servers are in the count, so a run whose results are all hidden does not pass for
      // one without results.
      if (state->count == 0) {
        std::function<QString()> reason;
        // The core's own words are used only when no line failed to parse; with neither, a general
        // text is given.
        if (state->processingError) {
          reason = [error = *state->processingError] {
            return L().vpnSpeedTestParseError(arg::Error{error});
          };
        } else if (!state->errTail.isEmpty()) {
          reason = [said = state->errTail.joined()] {
            return L().vpnSpeedTestKernelSaid(
                arg::CoreMessage{NativeText::forDetail(said, QStringLiteral("测速"))});
          };
        } else {
          reason = [] { return L().vpnSpeedTestZeroNoReason(); };
        }
        // Only the reason is set; unlike noDelayBecause, this leaves the controller's message line
        // alone.
        roundNoDelayReason_ = reason;
        DiagLog::add(QStringLiteral("测速(连接前): 一个结果都没有 ── ") + reason());
      }
      // The run's own results: those of a run shorter than the buffering
      // window are applied only when the round ends, after this summary.
      LatencySummary::logSpeedTestSummary(elapsedMs, state->reasons, controller->nodes(),
                                          controller->nodeTags(), state->results);
    }
  } catch (const std::exception& e) {
    coreStartFailed(QString::fromStdString(e.what()));
  } catch (...) {
    coreStartFailed(QStringLiteral("unknown error"));
  }

  // Reached after success and failure alike. The timers go first because limit holds the raw
  // pointer, and the signals are cut before the kill so that it triggers no handler of this run.
  voidCheck.cancel();
  limit.cancel();
  if (run) {
    QObject::disconnect(run.get(), nullptr, nullptr, nullptr);
    run->kill();
    run.reset();
  }
  if (configPath) removeLatencyConfig(*configPath);
  emitChange();
}

// Sorts a line into ignored, done, result or error. An error line is neither counted nor offered,
// so a later good line for the same server still counts.
void LatencyRound::takeCoreLine(CoreRunState& run, const QString& raw) {
  const CoreLatencyLine line = readCoreLatencyLine(raw);
  if (line.kind == CoreLatencyLine::Kind::ignored) return;
  if (line.error.isEmpty()) {
    if (line.kind == CoreLatencyLine::Kind::done) {
      if (line.total) run.total = line.total;
      // Without a usable total the number of results stands in: four result lines and a bare done
      // line are logged as 4 of 4.
      if (!run.total) run.total = run.count;
      if (line.timedOut) run.coreTimedOut = true;
      run.stop();
      return;
    }
    ++run.count;
    if (run.skip.contains(line.tag)) return;
    // insert replaces an earlier delay of the same server, and roundOffer gets the whole map so
    // far rather than this one entry.
    Delays results = run.results;
    results.insert(line.tag, line.delay);
    run.results = results;
    if (!line.reason.isEmpty()) {
      const auto known = std::find_if(run.reasons.begin(), run.reasons.end(),
                                      [&](const auto& entry) { return entry.first == line.tag; });
      if (known != run.reasons.end()) {
        known->second = line.reason;
      } else {
        run.reasons.append({line.tag, line.reason});
      }
    }
    roundOffer(results, run.version);
    // The offer can void the round when the version has moved; stopping here saves waiting for the
    // next periodic check.
    if (voided_) run.stop();
    return;
  }
  if (!run.processingError) {
    run.processingError = line.error;
    DiagLog::add(QStringLiteral("测速(连接前): 处理结果时出错 ") + line.error);
  }
}

}  // namespace tarnwick::app
