/*
 * Decides on a tick whether today's reload is due, runs it and records the outcome. A check passes
 * the time of day, the retry time and the recorded day, in that order, and only then loads. The
 * outcome either records the day, which ends the matter until tomorrow, or sets `retryAfter_`.
 * `running_` spans the whole check, so ticks that come during a long load do nothing.
 */
#include "app/connection/daily_refresh.h"

#include <QDateTime>
#include <algorithm>

#include "app/async/spawn.h"
#include "app/base/diag_log.h"
#include "app/base/store.h"
#include "app/connection/node_list.h"

namespace tarnwick::app {

std::shared_ptr<DailyRefresh> DailyRefresh::create(std::shared_ptr<NodeList> nodes,
                                                   DailyRefreshDeps deps) {
  return std::shared_ptr<DailyRefresh>(new DailyRefresh(std::move(nodes), std::move(deps)));
}

DailyRefresh::DailyRefresh(std::shared_ptr<NodeList> nodes, DailyRefreshDeps deps)
    : nodes_(std::move(nodes)), deps_(std::move(deps)) {}

void DailyRefresh::onTick() { spawn(maybeDailySubRefresh(), QStringLiteral("daily refresh")); }

QCoro::Task<> DailyRefresh::maybeDailySubRefresh() {
  if (!deps_.airportMode || running_ || !deps_.refreshMinuteOfDay) {
    return []() -> QCoro::Task<> { co_return; }();
  }
  running_ = true;
  return check();
}

void DailyRefresh::markDone(const QString& today) {
  // Memory is updated first, so the next check sees the day as done without waiting for the write.
  nodes_->setSubRefreshDay(today);
  spawn(Store::setSubRefreshDay(today), QStringLiteral("save refresh day"));
}

QCoro::Task<> DailyRefresh::check() {
  // Keeps the object alive across the awaits; declared before `running`, it is released only after
  // the flag has been cleared.
  const auto self = shared_from_this();
  struct Running {
    bool& flag;
    ~Running() { flag = false; }
  } const running{running_};

  if (jitter_ < 0) {
    const qint64 stored = co_await Store::getSubRefreshJitter();
    jitter_ = static_cast<int>(stored);
  }
  // 04:00 plus 37 gives 277 (04:37); 23:30 plus 59 gives 1469, cut to 1439 (23:59), since no
  // minute of the day reaches a later target.
  const int target = std::clamp(*deps_.refreshMinuteOfDay + jitter_, 0, 1439);
  // The local time is worked out once per minute of the wall clock (a
  // conversion asks the system for its time zone each time): within one
  // minute since the epoch the local minute and day stay the same.
  const qint64 wallMs = deps_.scheduler.wallMs();
  // Rounds down before the epoch too: -1 ms belongs to minute -1, where plain division would give
  // 0.
  const qint64 wallMinute = wallMs >= 0 ? wallMs / 60'000 : (wallMs - 59'999) / 60'000;
  if (!local_ || local_->wallMinute != wallMinute) {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(wallMs);
    local_ = LocalMinute{wallMinute, now.time().hour() * 60 + now.time().minute(),
                         NodeList::dayKey(now)};
  }
  if (local_->minuteOfDay < target) co_return;
  if (retryAfter_ && deps_.scheduler.bootMs() < *retryAfter_) co_return;

  const QString today = local_->day;
  // With no day in memory the saved one decides; otherwise a restart would reload on a day already
  // done.
  if (nodes_->subRefreshDay() != today && nodes_->subRefreshDay().isEmpty()) {
    QString stored = co_await Store::getSubRefreshDay();
    nodes_->setSubRefreshDay(std::move(stored));
  }
  if (nodes_->subRefreshDay() == today) co_return;

  try {
    DiagLog::add("订阅: 到点了(" + deps_.refreshAtText + "),开始每日自动更新");
    const SubRefreshOutcome outcome = co_await nodes_->refreshSubKeepingSelection();
    if (!outcome.ran) {
      DiagLog::add(QStringLiteral("订阅: 撞上了另一发,今天的自动更新稍后再试"));
      retryAfter_ = deps_.scheduler.bootMs() + kRetryMs;
      co_return;
    }
    const NodeError error = nodes_->nodeError();
    const bool keyMissing = nodes_->lockedReason() == SubCryptoReason::keyUnavailable;
    if (error == NodeError::empty || (error == NodeError::locked && !keyMissing)) {
      DiagLog::add(
          error == NodeError::empty
              ? QStringLiteral("订阅: 每日自动更新——这个账号没有可用订阅,今天不再重试")
              : QStringLiteral("订阅: 每日自动更新——订阅是加密的、这个版本解不开,今天不再重试"));
      markDone(today);
      co_return;
    }
    if (error != NodeError::none) {
      DiagLog::add("订阅: 每日自动更新没拉到(" + nodeErrorName(error) + ")," +
                   QString::number(kRetryMs / 60'000) + " 分钟后再试");
      retryAfter_ = deps_.scheduler.bootMs() + kRetryMs;
      co_return;
    }
    retryAfter_.reset();
    // `today` was taken before the load, so a load that runs past midnight marks the day it began
    // on.
    markDone(today);
  } catch (...) {
    retryAfter_ = deps_.scheduler.bootMs() + kRetryMs;
    DiagLog::add("订阅: 每日自动更新没成功(" + describeException(std::current_exception()) + ")," +
                 QString::number(kRetryMs / 60'000) + " 分钟后再试");
  }
}

}  // namespace tarnwick::app
