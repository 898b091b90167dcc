/*
 * Keeps the cancelled flag and callbacks in state shared by token copies; each Watch refers to it
 * weakly, by id.
 */
#include "app/update/download_cancel_token.h"

namespace tarnwick::app {

void DownloadCancelToken::Watch::stop() {
  if (auto state = std::static_pointer_cast<DownloadCancelToken::State>(state_.lock())) {
    state->watchers.erase(id_);
  }
  state_.reset();
}

DownloadCancelToken::DownloadCancelToken() : state_(std::make_shared<State>()) {}

void DownloadCancelToken::cancel() {
  if (state_->cancelled) return;
  state_->cancelled = true;
  // A watcher may stop other watches while it runs; take them one by one.
  const auto state = state_;
  while (!state->watchers.empty()) {
    auto first = state->watchers.begin();
    // Moved out and erased before running, so a callback may stop any watch, its own included,
    // without upsetting the loop.
    auto onCancel = std::move(first->second);
    state->watchers.erase(first);
    if (onCancel) onCancel();
  }
}

bool DownloadCancelToken::isCancelled() const { return state_->cancelled; }

DownloadCancelToken::Watch DownloadCancelToken::watch(std::function<void()> onCancel) const {
  if (state_->cancelled) return {};
  // Rising ids make the map's order the starting order.
  const int id = state_->nextId++;
  state_->watchers.emplace(id, std::move(onCancel));
  return Watch(state_, id);
}

}  // namespace tarnwick::app
