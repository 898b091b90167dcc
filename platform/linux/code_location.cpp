/*
 * Asks the dynamic loader which loaded file holds an address; unknown gives empty.
 */
#include "platform/code_location.h"

#include <dlfcn.h>

namespace tarnwick::platform {

std::string FileOfCode(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

}  // namespace tarnwick::platform
