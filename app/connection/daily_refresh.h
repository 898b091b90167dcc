#pragma once

// The daily subscription refresh: in panel mode, once per local day after
// the brand's refresh time plus this installation's offset (0 to 59
// minutes, so not every client asks the panel in the same minute), the
// servers are reloaded keeping the selection. The controller's 1 s tick
// calls onTick().
//
// Any successful panel load marks the day as done. A collision with another
// load, a network failure or an unexpected error tries again 300 s later
// (on the boot clock: time the machine spent asleep counts);
// an account without a usable (or decryptable) subscription waits for the
// next day, except a subscription locked only for a missing key, which is
// retried like a network failure.

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

#include "app/async/scheduler.h"

namespace tarnwick::app {

class NodeList;

struct DailyRefreshDeps {
  Scheduler& scheduler;
  bool airportMode = false;
  // BrandConfig::subRefreshMinuteOfDay(); nothing switches the refresh off.
  std::optional<int> refreshMinuteOfDay;
  // The brand's subRefreshAt text, for the log.
  QString refreshAtText;
};

class DailyRefresh : public std::enable_shared_from_this<DailyRefresh> {
 public:
  static constexpr qint64 kRetryMs = 300'000;

  static std::shared_ptr<DailyRefresh> create(std::shared_ptr<NodeList> nodes,
                                              DailyRefreshDeps deps);

  // The tick's call: starts a check without waiting for it.
  void onTick();
  QCoro::Task<> maybeDailySubRefresh();
  // Lets the next check run at once (a plan came back to normal).
  void clearRetry() { retryAfter_.reset(); }

  std::optional<qint64> retryAfter() const { return retryAfter_; }  // boot ms
  int jitter() const { return jitter_; }

 private:
  DailyRefresh(std::shared_ptr<NodeList> nodes, DailyRefreshDeps deps);

  QCoro::Task<> check();
  void markDone(const QString& today);

  std::shared_ptr<NodeList> nodes_;
  DailyRefreshDeps deps_;
  bool running_ = false;
  std::optional<qint64> retryAfter_;
  // The local time of the last check's minute since the epoch.
  struct LocalMinute {
    qint64 wallMinute = 0;
    int minuteOfDay = 0;
    QString day;  // NodeList::dayKey()
  };
  std::optional<LocalMinute> local_;
  int jitter_ = -1;
};

}  // namespace tarnwick::app
