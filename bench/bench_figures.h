// Runs a benchmark program's benchmarks and then prints one line per figure:
// ours, the floor measured in the same run, their ratio and the goal. A
// figure whose ratio is above its goal is marked, so a slower build shows at
// a glance without anyone reading the raw times.

#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::bench {

struct Figure {
  std::string ours;   // benchmark name, as Google Benchmark prints it
  std::string floor;  // the same for the floor
  double goal = 0;    // the largest acceptable ratio of times; 0: none set
  std::string note;   // how the goal reads (e.g. ">= 90 % of the floor's speed")
  double maxExtraMs = 0;  // or: the most ours may take beyond the floor
  // `ours` timed itself and its floor in turns (TimeInTurns), and `floor`
  // goes unused: its counters give both times and the ratio.
  bool inTurns = false;
};

// A figure of a benchmark that timed ours and its floor in turns.
inline Figure InTurns(std::string name, double goal, std::string note = "") {
  Figure figure{std::move(name), "", goal, std::move(note)};
  figure.inTurns = true;
  return figure;
}

// The processor time the calling thread has used so far, in nanoseconds.
inline double ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

inline double MedianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  if (values.size() % 2 != 0) return *middle;
  return (*middle + *std::max_element(values.begin(), middle)) / 2;
}

// Times one call of `ours` and one of `floor` per iteration, by the
// thread's processor time, the one that goes first swapped every time.
// Benchmarks run one after the other are timed seconds apart, and a busy
// machine's load changes within seconds, so a ratio of theirs can move by
// half its size from run to run; calls this close share the load. Gives the
// medians over the iterations as counters "ours_ns" and "floor_ns" (per
// call) and the median of the iterations' own ratios as "ratio", which a
// figure made by InTurns reads. The benchmark's own times are those of both
// calls together. `after`, when given, runs untimed after each call (to
// undo what the call did, say).
struct NothingAfter {
  void operator()() const {}
};
template <typename Ours, typename Floor, typename After = NothingAfter>
void TimeInTurns(benchmark::State& state, Ours ours, Floor floor, After after = {}) {
  std::vector<double> oursNs;
  std::vector<double> floorNs;
  std::vector<double> ratios;
  bool oursFirst = true;
  for (auto _ : state) {
    const double start = ThreadCpuNs();
    oursFirst ? ours() : floor();
    const double firstEnd = ThreadCpuNs();
    after();
    const double secondStart = ThreadCpuNs();
    oursFirst ? floor() : ours();
    const double end = ThreadCpuNs();
    after();
    const double first = firstEnd - start;
    const double second = end - secondStart;
    oursNs.push_back(oursFirst ? first : second);
    floorNs.push_back(oursFirst ? second : first);
    if (floorNs.back() > 0) ratios.push_back(oursNs.back() / floorNs.back());
    oursFirst = !oursFirst;
  }
  state.counters["ours_ns"] = MedianOf(oursNs);
  state.counters["floor_ns"] = MedianOf(floorNs);
  state.counters["ratio"] = MedianOf(ratios);
}

// The names a figure may call a run by: as Google Benchmark prints it, less
// the clock it is read by ("/real_time", "/manual_time"), and the same less
// the "/iterations:N", "/repeats:N" and "/min_time:S" that fixed counts and
// times append, so a figure names "BM_Start" for
// "BM_Start/iterations:1/repeats:5/real_time".
inline std::vector<std::string> FigureNames(const benchmark::BenchmarkReporter::Run& run) {
  std::string name = run.run_name.str();
  const std::string clock = "/" + run.run_name.time_type;
  if (clock.size() > 1 && name.ends_with(clock)) name.resize(name.size() - clock.size());
  std::string base;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (start == 0 || !(part.starts_with("iterations:") || part.starts_with("repeats:") ||
                        part.starts_with("min_time:"))) {
      base += (start == 0 ? "" : "/") + part;
    }
    start = end + 1;
  }
  if (base == name) return {name};
  return {name, base};
}

// Keeps every run's time per iteration and its counters (the median when
// repetitions give one) while still printing the usual table.
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // Benchmarks of one thread are read by their CPU time, which a busy
      // machine disturbs least; those that wait on other threads or
      // processes say UseRealTime() and are read by the clock, and those
      // that time themselves (UseManualTime()) by the time they gave.
      const bool realTime = !run.run_name.time_type.empty();
      const double ns = (realTime ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime()) *
                        UnitToNs(run.time_unit);
      for (const std::string& name : FigureNames(run)) {
        if (run.run_type == Run::RT_Aggregate) {
          if (run.aggregate_name != "median") continue;
          medians_[name] = ns;
          for (const auto& [counter, value] : run.counters) counters_[name][counter] = value;
        } else if (!medians_.count(name)) {
          times_[name] = ns;
          for (const auto& [counter, value] : run.counters) counters_[name][counter] = value;
        }
      }
    }
  }

  // Nothing when the benchmark did not run (filtered out or skipped).
  bool timeOf(const std::string& name, double* ns) const {
    auto it = medians_.find(name);
    if (it == medians_.end()) it = times_.find(name);
    if (it == times_.end()) return false;
    *ns = it->second;
    return true;
  }

  // A counter of the run (its median over repetitions); nothing when the
  // benchmark did not run or has no such counter.
  bool counterOf(const std::string& name, const std::string& counter, double* value) const {
    const auto run = counters_.find(name);
    if (run == counters_.end()) return false;
    const auto it = run->second.find(counter);
    if (it == run->second.end()) return false;
    *value = it->second;
    return true;
  }

 private:
  static double UnitToNs(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kSecond:
        return 1e9;
      case benchmark::kMillisecond:
        return 1e6;
      case benchmark::kMicrosecond:
        return 1e3;
      default:
        return 1;
    }
  }
  std::map<std::string, double> times_;
  std::map<std::string, double> medians_;
  std::map<std::string, std::map<std::string, double>> counters_;
};

inline std::string HumanTime(double ns) {
  char text[32];
  if (ns >= 1e9) {
    std::snprintf(text, sizeof text, "%.2f s", ns / 1e9);
  } else if (ns >= 1e6) {
    std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
  } else if (ns >= 1e3) {
    std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.0f ns", ns);
  }
  return text;
}

// One row of the table below its header, for figures that are not times.
inline void PrintFigureRow(const std::string& name, const std::string& ours,
                           const std::string& floor, double ratio, const std::string& goal) {
  std::printf("%-44s %12s %12s %7.2fx  %s\n", name.c_str(), ours.c_str(), floor.c_str(), ratio,
              goal.c_str());
  std::fflush(stdout);
}

inline void PrintFigures(const FigureReporter& reporter, const std::vector<Figure>& figures) {
  std::printf("\n%-44s %12s %12s %8s  %s\n", "figure", "ours", "floor", "ratio", "goal");
  for (const Figure& f : figures) {
    double ours = 0;
    double floor = 0;
    double ratio = 0;
    if (f.inTurns) {
      if (!reporter.counterOf(f.ours, "ours_ns", &ours) ||
          !reporter.counterOf(f.ours, "floor_ns", &floor) ||
          !reporter.counterOf(f.ours, "ratio", &ratio) || floor <= 0) {
        continue;
      }
    } else {
      if (!reporter.timeOf(f.ours, &ours) || !reporter.timeOf(f.floor, &floor) || floor <= 0) {
        continue;
      }
      ratio = ours / floor;
    }
    std::string goal = "-";
    bool over = false;
    if (f.goal > 0) {
      goal = "<= " + std::to_string(f.goal).substr(0, 4) + "x";
      over = ratio > f.goal;
    } else if (f.maxExtraMs > 0) {
      goal = "<= floor + " + std::to_string(static_cast<int>(f.maxExtraMs)) + " ms (ours is " +
             HumanTime(ours - floor) + " beyond)";
      over = ours - floor > f.maxExtraMs * 1e6;
    }
    if (!f.note.empty()) goal += " (" + f.note + ")";
    if (over) goal += "  ** over its goal **";
    PrintFigureRow(f.ours, HumanTime(ours), HumanTime(floor), ratio, goal);
  }
}

// A figure that is a count or a share rather than a time: the counter
// `counter` of `ours` beside the floor's, with the goal, marked when ours
// is above `goal` (a negative goal marks nothing).
inline void PrintCountedFigure(const FigureReporter& reporter, const std::string& ours,
                               const std::string& floor, const std::string& counter,
                               const char* format, double goal, const std::string& goalText) {
  double oursValue = 0;
  double floorValue = 0;
  if (!reporter.counterOf(ours, counter, &oursValue) ||
      !reporter.counterOf(floor, counter, &floorValue)) {
    return;
  }
  char oursText[32];
  char floorText[32];
  std::snprintf(oursText, sizeof oursText, format, oursValue);
  std::snprintf(floorText, sizeof floorText, format, floorValue);
  const double ratio = floorValue > 0 ? oursValue / floorValue : 0;
  PrintFigureRow(ours + " " + counter, oursText, floorText, ratio,
                 goalText + (goal >= 0 && oursValue > goal ? "  ** over its goal **" : ""));
}

// A figure with a goal of its own rather than a ratio: "NAME  TIME per
// WHAT, goal < N ms", marked when it is over.
inline void PrintTimeGoal(const FigureReporter& reporter, const std::string& name,
                          const std::string& what, double goalMs) {
  double ns = 0;
  if (!reporter.timeOf(name, &ns)) return;
  std::printf("%-44s %12s per %s, goal < %.0f ms%s\n", name.c_str(), HumanTime(ns).c_str(),
              what.c_str(), goalMs, ns / 1e6 >= goalMs ? "  ** over its goal **" : "");
}

// The whole main of a benchmark program after its own set-up; `after`
// prints what the table of ratios does not.
inline int RunWithFigures(int argc, char** argv, const std::vector<Figure>& figures,
                          const std::function<void(const FigureReporter&)>& after = {}) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintFigures(reporter, figures);
  if (after) after(reporter);
  return 0;
}

}  // namespace tarnwick::bench
