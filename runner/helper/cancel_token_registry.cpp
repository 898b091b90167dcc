#include "runner/helper/cancel_token_registry.h"

#include <algorithm>

namespace tarnwick::runner {

bool CancelTokenRegistry::registerCancelToken(CancelToken* token) {
  if (token == nullptr) return false;
  std::lock_guard lock(mutex_);
  if (shuttingDown_) return false;
  tokens_.push_back(token);
  return true;
}

void CancelTokenRegistry::unregisterCancelToken(CancelToken* token) {
  std::lock_guard lock(mutex_);
  const auto it = std::find(tokens_.begin(), tokens_.end(), token);
  if (it != tokens_.end()) tokens_.erase(it);
}

void CancelTokenRegistry::cancelAllTokens() {
  std::lock_guard lock(mutex_);
  shuttingDown_ = true;
  // Registry lock before each token's lock; the tokens' actions only abort
  // I/O and run outside the tokens' own locks.
  for (CancelToken* token : tokens_) token->cancel(kShutdown);
}

}  // namespace tarnwick::runner
