#include "platform/on_demand_library.h"

#include <dlfcn.h>

namespace tarnwick::platform {

void* OnDemandSymbol(const char* fileName, const char* symbol) {
  // The loader counts the opens of one library and keeps one copy of it;
  // none is closed, so the handle stays good for the process's life.
  void* library = ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  return ::dlsym(library, symbol);
}

}  // namespace tarnwick::platform
