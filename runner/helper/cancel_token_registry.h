// The registry of the helper calls in flight, through which the quit path
// cancels them all at once.

#pragma once

#include <mutex>
#include <vector>

#include "runner/helper/cancel_token.h"

namespace tarnwick::runner {

// The live tokens of calls in flight; once cancelAllTokens() has run, every
// new registration is refused.
class CancelTokenRegistry {
 public:
  bool registerCancelToken(CancelToken* token);
  void unregisterCancelToken(CancelToken* token);
  // Closes the registry for good and cancels every live token (kShutdown).
  void cancelAllTokens();

 private:
  std::mutex mutex_;
  std::vector<CancelToken*> tokens_;
  bool shuttingDown_ = false;
};

}  // namespace tarnwick::runner
