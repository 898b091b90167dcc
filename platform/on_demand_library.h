#pragma once

// System libraries opened at their first use instead of being linked: what
// the start never needs (the crypto and zip libraries) then costs a
// start neither loading time nor memory.
//
// A library's functions are gathered in a table of function pointers named
// after them and typed from the library's own declarations, so a call reads
// as the library's call does and the compiler checks it:
//
//   #define MY_CALLS(X) X(lib_open) X(lib_close)
//   struct MyLibrary { MY_CALLS(TARNWICK_ON_DEMAND_MEMBER) };
//   ...
//   OnDemandTable<MyLibrary>("libmy.so.1", [](MyLibrary& t, OnDemandResolver& r) {
//     MY_CALLS(TARNWICK_ON_DEMAND_RESOLVE)
//   });
//
// The table is filled once; when the library or any of its functions is
// missing there is no table (nullptr), and the caller fails the one
// operation that needed it.

#include <functional>

namespace tarnwick::platform {

// The address of `symbol` in the library `fileName` (a file name such as
// "libcrypto.so.3", found where the loader finds linked libraries), opening
// it at the first call; nullptr when either is missing. Thread-safe; the
// library stays open until the process ends.
void* OnDemandSymbol(const char* fileName, const char* symbol);

// Resolves the functions of one library into a table; remembers a miss.
class OnDemandResolver {
 public:
  explicit OnDemandResolver(const char* fileName) : fileName_(fileName) {}
  template <typename Function>
  void resolve(Function*& slot, const char* name) {
    slot = reinterpret_cast<Function*>(OnDemandSymbol(fileName_, name));
    complete_ = complete_ && slot != nullptr;
  }
  bool complete() const { return complete_; }

 private:
  const char* fileName_;
  bool complete_ = true;
};

// Fills a Table once through `fill`; the same pointer every call after,
// nullptr when anything was missing.
template <typename Table>
const Table* OnDemandTable(const char* fileName,
                           const std::function<void(Table&, OnDemandResolver&)>& fill) {
  static const Table* const table = [&]() -> const Table* {
    static Table loaded;
    OnDemandResolver resolver(fileName);
    fill(loaded, resolver);
    return resolver.complete() ? &loaded : nullptr;
  }();
  return table;
}

}  // namespace tarnwick::platform

// A member of a table, typed as the library declares the function.
#define TARNWICK_ON_DEMAND_MEMBER(name) decltype(&::name) name = nullptr;
// Resolves that member; inside a fill function with `t` and `r` as above.
#define TARNWICK_ON_DEMAND_RESOLVE(name) r.resolve(t.name, #name);
