// kavo-core: the proxy core stand-in for fast mode and the latency test.
//
//   kavo-core -c CONFIG [-stop-event NAME]
//   kavo-core -urltest -c CONFIG [...]          (urltest_core.h)
//
// Behaviour knobs come from TWCORE_* variables (peers/core/core_knobs.h).

#include <cstdio>
#include <string>
#include <vector>

#include "peers/core/core_args.h"
#include "peers/core/core_knobs.h"
#include "peers/core/fast_core.h"
#include "peers/core/urltest_core.h"

int main(int argc, char** argv) {
  using tarnwick::peers::CoreArgs;
  const std::vector<std::string> all(argv, argv + argc);
  const CoreArgs args = CoreArgs::Parse(std::vector<std::string>(all.begin() + 1, all.end()));
  if (args.mode == CoreArgs::Mode::kUrlTest) {
    return tarnwick::peers::RunUrlTest(args, tarnwick::peers::CoreKnobs::FromEnvironment(), all);
  }
  if (args.mode != CoreArgs::Mode::kFast) {
    std::printf("启动失败: %s\n", args.problem.c_str());
    return 2;
  }
  return tarnwick::peers::RunFastCore(args, tarnwick::peers::CoreKnobs::FromEnvironment(), all);
}
