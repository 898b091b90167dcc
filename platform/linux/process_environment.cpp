/*
 * Sets one environment variable of this process, replacing an existing value, and returns 0 or an
 * error code; an empty name is refused.
 */
#include "platform/process_environment.h"

#include <cerrno>
#include <cstdlib>

#include "platform/win_error.h"

namespace tarnwick::platform {

std::uint32_t SetProcessEnvironment(const std::string& name, const std::string& value) {
  if (name.empty()) return kErrorInvalidParameter;
  return ::setenv(name.c_str(), value.c_str(), 1) == 0 ? 0 : LastWinError();
}

}  // namespace tarnwick::platform
