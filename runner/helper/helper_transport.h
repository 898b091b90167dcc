// The one door through which the runner talks to the helper service.

#pragma once

#include <cstdint>
#include <string>

#include "runner/helper/helper_codec.h"

namespace tarnwick::runner {

struct HelperCallResult {
  // 0 the helper answered with a reply that decoded; 1 no usable answer;
  // 2 the socket's server failed the identity check; 3 the helper was not
  // reached or the request not sent.
  int32_t reach = 3;
  HelperReply reply;  // filled only when a reply line was parsed
  std::string verdictCode;
  std::string verdictMessage;
};

class HelperTransport {
 public:
  virtual ~HelperTransport() = default;

  // Calls one wire verb synchronously on the caller's thread (a work lane).
  // `config` only for "start", `arg` only for "switchNode" and "setMode".
  // The budgets follow from the verb; `budgetMs` is what the caller expects
  // (160000 for "start", else 8000) and is not consulted. Never throws.
  virtual HelperCallResult call(const std::string& verb, const std::string& config,
                                const std::string& arg, int32_t budgetMs) = 0;
};

}  // namespace tarnwick::runner
