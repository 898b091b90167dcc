/*
 * Walks through the panel bases one load at a time, remembering in `tried_` what the current pass
 * has used.
 */
#include "app/webview/base_walk.h"

#include <chrono>

#include "app/async/current_scheduler.h"
#include "app/webview/web_rules.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kRetryPause = 5s;

}  // namespace

BaseWalk::BaseWalk(Bases bases, Load load, std::function<void()> exhausted)
    : bases_(std::move(bases)), load_(std::move(load)), exhausted_(std::move(exhausted)) {}

void BaseWalk::next() {
  if (stopped_) return;
  // The list is fetched anew on each call, so a base added during a pass is still found.
  for (const QString& base : bases_()) {
    if (tried_.contains(base)) continue;
    tried_.insert(base);
    // A blank or unusable entry counts as tried and never holds up the walk.
    const QUrl root = gatewayRootPage(base);
    if (!root.isValid()) continue;
    retryTimer_.cancel();
    load_(base, root);
    return;
  }
  exhausted_();
  // The callback may have called stop(), so the flag is checked again before a new pass is
  // planned.
  if (stopped_ || retryPasses_ >= kRetryPasses) return;
  ++retryPasses_;
  retryTimer_.cancel();
  retryTimer_ = scheduler().singleShot(kRetryPause, [this] {
    if (stopped_) return;
    // Without this the new pass would find every base already tried.
    tried_.clear();
    next();
  });
}

void BaseWalk::stop() {
  stopped_ = true;
  retryTimer_.cancel();
}

void BaseWalk::resume() {
  stopped_ = false;
  next();
}

}  // namespace tarnwick::app
