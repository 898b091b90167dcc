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

#include "app/base/node.h"
#include "app/base/store.h"
#include "app/nodes/subscription.h"
#include "bench/bench_figures.h"
#include "bench/sample_links.h"
#include "bench/start_mark.h"
#include "peers/panel/account_panel.h"
#include "platform/folders.h"

namespace tarnwick::bench {
namespace {

constexpr int kServers = 1000;
constexpr int kMarkWaitMs = 60'000;
// The first frame against the bare window's; the signed-in home page with
// its 1,000 servers, which the bare window does not have, gets more room.
constexpr double kTimeGoal = 2.0;
constexpr double kMemoryGoal = 1.5;
constexpr double kHomeTimeGoal = 3.0;
constexpr double kHomeMemoryGoal = 2.0;

// The account's subscription holds the sample servers (panel mode).
peers::AccountPanel& Panel() {
  static peers::AccountPanel panel(SampleLinks(kServers));
  return panel;
}

QProcessEnvironment HomeEnvironment(const QString& root, bool signedIn) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", root);
  env.insert("XDG_DATA_HOME", root + "/data");
  env.insert("XDG_CONFIG_HOME", root + "/config");
  env.insert("XDG_CACHE_HOME", root + "/cache");
  env.insert("XDG_STATE_HOME", root + "/state");
  env.insert("XDG_RUNTIME_DIR", root);
  env.insert("TARNWICK_PROGRAMDATA", root + "/programdata");
  env.insert("GSETTINGS_BACKEND", "memory");
  env.remove("LOCALAPPDATA");
  env.insert("TARNWICK_BENCH_PANEL", Panel().server.httpUrl());
  if (signedIn) env.insert("TARNWICK_BENCH_HOME_SERVERS", QString::number(kServers));
  return env;
}

// A login stored by an earlier run for the panel's account, with the
// account's servers cached, as the preference file keeps them (the store
// seals the secure values on first read).
bool StoreSignedInAccount(const QString& root) {
  const peers::AccountPanel& panel = Panel();
  const auto utf8 = [](const QString& text) { return text.toStdString(); };
  const nlohmann::ordered_json session = {
      {"token", utf8(panel.portal->token)},
      {"subscribeUrl", utf8(panel.subscriptions->subscribeUrl())},
      {"planName", "Standard"},
      {"used", 0},
      {"total", 1 << 30},
      {"expiredAt", nullptr},
      {"planId", 2},
      {"planIdKnown", true}};
  static const QString nodes =
      app::ProxyNode::listToText(app::Subscription::parse(SampleLinks(kServers).join('\n')));
  namespace k = app::prefs_keys;
  const nlohmann::ordered_json prefs = {
      {k::kToken, utf8(panel.portal->token)},
      {k::kEmail, utf8(panel.portal->email)},
      {k::kSession, session.dump()},
      {k::kNodes, utf8(nodes)},
      {k::kSelected, 0},
      {k::kNodesUpdatedAt, QDateTime::currentMSecsSinceEpoch()},
      {k::kAutoFastest, false},
      {k::kConnectWay, "fast"}};
  const QString folder =
      root + "/config/" +
      QString::fromUtf8(platform::kProductFolderName.data(),
                        static_cast<qsizetype>(platform::kProductFolderName.size()));
  QFile file(folder + "/prefs.json");
  return QDir().mkpath(folder) && file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
         file.write(QByteArray::fromStdString(prefs.dump())) > 0;
}

// One program started until it writes `mark`.
class MarkedStart {
 public:
  MarkedStart(const char* program, const QProcessEnvironment& env, const std::string& mark)
      : mark_(kStartMarkPrefix + mark + " ") {
    process_.setProcessEnvironment(env);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(QString::fromUtf8(program), {});
  }
  ~MarkedStart() {
    process_.kill();
    process_.waitForFinished(10'000);
  }

  // Asks the program to end, as the session does, and waits; false when it
  // had to be killed or ended with a failure.
  bool end() {
    process_.terminate();
    if (process_.waitForFinished(20'000)) {
      return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
    }
    process_.kill();
    process_.waitForFinished(10'000);
    return false;
  }

  // The resident memory (KiB) the mark gave; nothing when the program ended
  // or did not mark within the limit.
  std::optional<long> waitForMark() {
    std::optional<long> rssKib;
    QEventLoop loop;
    QObject::connect(&process_, &QProcess::readyReadStandardError, &loop, [&] {
      while (process_.canReadLine()) {
        process_.setReadChannel(QProcess::StandardError);
        const std::string line = process_.readLine().toStdString();
        output_ += line;
        if (line.starts_with(mark_)) {
          rssKib = std::stol(line.substr(line.find("rss_kib=") + 8));
          loop.quit();
        }
      }
    });
    QObject::connect(&process_, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process_, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(kMarkWaitMs, &loop, &QEventLoop::quit);
    process_.setReadChannel(QProcess::StandardError);
    loop.exec();
    return rssKib;
  }
  // What the program wrote on standard error so far.
  const std::string& output() const { return output_; }

 private:
  QProcess process_;
  std::string mark_;
  std::string output_;
};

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
      start.emplace(program, env, mark);
      const bool marked = start->waitForMark().has_value();
      if (!marked || !start->end()) {
        std::fprintf(stderr, "%s", start->output().c_str());
        state.SkipWithError("the earlier run did not reach its mark and end");
        break;
      }
    }
    state.ResumeTiming();
    start.emplace(program, env, mark);
    const std::optional<long> rssKib = start->waitForMark();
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
