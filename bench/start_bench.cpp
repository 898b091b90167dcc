// Start-up of the desktop runner with the application module, as a child
// process on the display the benchmark runs on (scripts/bench gives it a
// virtual X server), beside a bare Qt Widgets window started the same way:
//
// - start -> first frame: a first start on an empty home (the sign-in
//   screen), beside the bare window's first frame;
// - start -> home interactive: a signed-in account (a stored login against
//   the stand-in panel, on a free loopback port in this process) with 1,000
//   cached servers, until the home page's first frame with all of them,
//   beside the same bare-window floor (goals: 3x its time, 2x its memory,
//   against 2x and 1.5x for the first frame). The home is first opened by one
//   untimed run, ended politely, so the stored values are sealed as an
//   earlier run leaves them and the measured start is a later one.
//
// Each is timed from the process start to its mark on standard error
// (start_mark.h), which also carries the resident memory at that moment;
// the figures compare both with the bare window's; ending the program and
// removing its home are not timed. Every measured start gets a fresh
// temporary home. Repetitions are interleaved, so a machine's load
// drifting during the run weighs on ours and the floor alike.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_figures.h"
#include "bench/runner_home.h"

namespace tarnwick::bench {
namespace {

constexpr double kTimeGoal = 2.0;
constexpr double kMemoryGoal = 1.5;
constexpr double kHomeTimeGoal = 3.0;
constexpr double kHomeMemoryGoal = 2.0;

void RunToMark(benchmark::State& state, const char* program, const std::string& mark,
               bool signedIn) {
  double rssMib = 0;
  // Ended and removed while the clock is stopped: the next iteration's
  // set-up, or after the last.
  std::optional<MarkedStart> start;
  std::optional<QTemporaryDir> home;
  for (auto _ : state) {
    state.PauseTiming();
    start.reset();
    home.emplace();
    if (!home->isValid() || (signedIn && !StoreSignedInAccount(home->path()))) {
      state.SkipWithError("no temporary home");
      break;
    }
    const QProcessEnvironment env = HomeEnvironment(home->path(), signedIn);
    // The login an earlier run left: one run to the mark and a polite end
    // seals what it read, so the run measured opens it as every later
    // start does.
    if (signedIn) {
      start.emplace(program, env);
      const bool marked = start->waitForMark(mark).has_value();
      if (!marked || !start->end()) {
        std::fprintf(stderr, "%s", start->output().c_str());
        state.SkipWithError("the earlier run did not reach its mark and end");
        break;
      }
    }
    state.ResumeTiming();
    start.emplace(program, env);
    const std::optional<long> rssKib = start->waitForMark(mark);
    state.PauseTiming();
    if (!rssKib) {
      std::fprintf(stderr, "%s", start->output().c_str());
      state.SkipWithError(("no \"" + mark + "\" mark from the program").c_str());
      break;
    }
    rssMib += static_cast<double>(*rssKib) / 1024;
    state.ResumeTiming();
  }
  start.reset();
  home.reset();
  state.counters["rss_MiB"] = benchmark::Counter(rssMib, benchmark::Counter::kAvgIterations);
}

void BM_BareWindowFirstFrame(benchmark::State& state) {
  RunToMark(state, TARNWICK_BENCH_BARE_WINDOW, "first-frame", false);
}
void BM_RunnerFirstFrame(benchmark::State& state) {
  RunToMark(state, TARNWICK_BENCH_RUNNER, "first-frame", false);
}
void BM_RunnerHomeInteractive1000(benchmark::State& state) {
  RunToMark(state, TARNWICK_BENCH_RUNNER, "home-interactive", true);
}

void Register(const char* name, void (*function)(benchmark::State&)) {
  benchmark::RegisterBenchmark(name, function)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true);
}

// The resident memory at the mark beside the floor's (medians).
void PrintMemoryFigure(const FigureReporter& reporter, const std::string& ours,
                       const std::string& floor, double goalRatio) {
  double oursMib = 0;
  double floorMib = 0;
  if (!reporter.counterOf(ours, "rss_MiB", &oursMib) ||
      !reporter.counterOf(floor, "rss_MiB", &floorMib) || floorMib <= 0) {
    return;
  }
  char oursText[32];
  char floorText[32];
  std::snprintf(oursText, sizeof oursText, "%.1f MiB", oursMib);
  std::snprintf(floorText, sizeof floorText, "%.1f MiB", floorMib);
  const double ratio = oursMib / floorMib;
  char goal[64];
  std::snprintf(goal, sizeof goal, "<= %.1fx (resident memory at the mark)", goalRatio);
  PrintFigureRow(ours + " RSS", oursText, floorText, ratio,
                 std::string(goal) + (ratio > goalRatio ? "  ** over its goal **" : ""));
}

}  // namespace
}  // namespace tarnwick::bench

int main(int argc, char** argv) {
  using namespace tarnwick::bench;
  QCoreApplication app(argc, argv);
  if (!Panel().listening) {
    std::fprintf(stderr, "start bench: the stand-in panel cannot listen\n");
    return 1;
  }
  // Interleaved unless the caller says otherwise.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  Register("BM_BareWindowFirstFrame", BM_BareWindowFirstFrame);
  Register("BM_RunnerFirstFrame", BM_RunnerFirstFrame);
  Register("BM_RunnerHomeInteractive1000", BM_RunnerHomeInteractive1000);
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const std::string floor = "BM_BareWindowFirstFrame";
  PrintFigures(reporter, {{"BM_RunnerFirstFrame", floor, kTimeGoal, "start -> first frame"},
                          {"BM_RunnerHomeInteractive1000", floor, kHomeTimeGoal,
                           "start -> signed-in home page, 1,000 servers"}});
  PrintMemoryFigure(reporter, "BM_RunnerFirstFrame", floor, kMemoryGoal);
  PrintMemoryFigure(reporter, "BM_RunnerHomeInteractive1000", floor, kHomeMemoryGoal);
  return 0;
}
