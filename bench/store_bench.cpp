// One preference write (the whole file rewritten safely) beside the least a
// safe rewrite costs: write the same bytes to a new file, fsync it and
// rename it over the old one.
//
// The panel heartbeat's turn on the UI thread with 1,000 servers stored: the
// session's time stamp written in the background, timed from the call until
// the UI thread has its event loop back while the file is written
// elsewhere. Beside the same turn with no servers stored; the goal, under
// 2 ms, is absolute and printed apart with the worst turn.

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/async/current_scheduler.h"
#include "app/async/installed.h"
#include "app/async/real_scheduler.h"
#include "app/base/node.h"
#include "app/base/prefs_file.h"
#include "app/base/store.h"
#include "app/connection/running_snapshot.h"
#include "bench/bench_figures.h"
#include "bench/sample_links.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"

namespace tarnwick::bench {
namespace {

using app::PrefsFile;

// A file of the size a used installation has: a few dozen keys.
void Fill(PrefsFile& prefs) {
  for (int i = 0; i < 40; ++i) {
    prefs.setString(QStringLiteral("pref_key_%1").arg(i),
                    QStringLiteral("a value of some length, number %1").arg(i));
  }
}

void BM_StoreWrite(benchmark::State& state) {
  tarnwick::testing::TempHome home;
  PrefsFile prefs;
  Fill(prefs);
  const QString modes[] = {QStringLiteral("Rule"), QStringLiteral("Global")};
  int i = 0;
  for (auto _ : state) {
    if (!prefs.setString(QStringLiteral("pref_mode"), modes[++i % 2])) {
      state.SkipWithError("the preference file could not be written");
      break;
    }
  }
}

void BM_WriteFsyncRenameFloor(benchmark::State& state) {
  tarnwick::testing::TempHome home;
  PrefsFile prefs;
  Fill(prefs);
  prefs.setString(QStringLiteral("pref_mode"), QStringLiteral("Rule"));
  QFile file(PrefsFile::defaultPath());
  file.open(QIODevice::ReadOnly);
  const QByteArray bytes = file.readAll();
  const std::string path = home.root() + "/floor.json";
  const std::string temporary = path + ".tmp";
  for (auto _ : state) {
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool ok = fd >= 0 && ::write(fd, bytes.constData(), bytes.size()) == bytes.size() &&
                    ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
      state.SkipWithError("the floor's file could not be written");
      break;
    }
  }
}

constexpr int kServers = 1000;
constexpr double kHeartbeatGoalMs = 2;

// A signed-in account as the heartbeat finds it, connected: a session, and
// with `servers` that many servers, a latency result for each and the
// running configuration's record of them.
void FillAccount(int servers) {
  using tarnwick::testing::runTask;
  runTask(app::Store::saveAuth(QStringLiteral("token-0123456789abcdef"),
                               QStringLiteral("user@example.com")));
  runTask(app::Store::saveSession(app::Store::Json{{"used", 123456789},
                                                   {"total", 107374182400},
                                                   {"expiredAt", 1900000000},
                                                   {"planName", "Standard"}}));
  if (servers == 0) return;
  QList<app::ProxyNode> nodes;
  QString cache = QStringLiteral(R"({"v":1,"roundAt":1750000000000,"e":{)");
  const QStringList links = SampleLinks(servers);
  for (int i = 0; i < servers; ++i) {
    const QString name = QStringLiteral("Server %1").arg(i);
    nodes.append({name, links[i]});
    cache += QStringLiteral(R"(%1"%2":[%3,1750000000000,"0123456789abcdef01234567"])")
                 .arg(i == 0 ? "" : ",", name)
                 .arg(40 + i % 300);
  }
  cache += QStringLiteral("}}");
  const qint64 epoch = app::Store::accountEpoch();
  runTask(app::Store::saveNodes(nodes, epoch));
  runTask(app::Store::saveLatencyCache(cache, epoch));
  runTask(app::Store::saveRunningSnapshot(app::RunningSnapshot::of(nodes, 0, {}).toJson(), epoch));
}

std::map<int, std::vector<double>> heartbeatTurnsMs;

void BM_HeartbeatTurn(benchmark::State& state) {
  const int servers = static_cast<int>(state.range(0));
  tarnwick::testing::TempHome home;
  PrefsFile prefs;
  app::Installed<PrefsFile>::set(&prefs);
  Fill(prefs);
  FillAccount(servers);
  state.SetLabel("file of " + std::to_string(QFileInfo(PrefsFile::defaultPath()).size() / 1024) +
                 " KiB");
  std::vector<double>& turns = heartbeatTurnsMs[servers];
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    QCoro::Task<> touch = app::Store::touchSessionAt();
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    state.SetIterationTime(seconds);
    turns.push_back(seconds * 1e3);
    tarnwick::testing::runTask(std::move(touch));
  }
  app::Installed<PrefsFile>::set(nullptr);
}

BENCHMARK(BM_StoreWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_WriteFsyncRenameFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HeartbeatTurn)
    ->Arg(kServers)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(40);

void PrintHeartbeatGoal() {
  const auto ours = heartbeatTurnsMs.find(kServers);
  const auto floor = heartbeatTurnsMs.find(0);
  if (ours == heartbeatTurnsMs.end() || floor == heartbeatTurnsMs.end()) return;
  const double median = MedianOf(ours->second);
  const double worst = *std::max_element(ours->second.begin(), ours->second.end());
  const double floorMedian = MedianOf(floor->second);
  PrintFigureRow("heartbeat turn, 1,000 servers (median)", HumanTime(median * 1e6),
                 HumanTime(floorMedian * 1e6), floorMedian > 0 ? median / floorMedian : 0,
                 "< 2 ms (worst of " + std::to_string(ours->second.size()) + ": " +
                     HumanTime(worst * 1e6) + ")" +
                     (median >= kHeartbeatGoalMs ? "  ** over its goal **" : ""));
}

}  // namespace
}  // namespace tarnwick::bench

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  tarnwick::app::RealScheduler scheduler;
  tarnwick::app::setScheduler(&scheduler);
  const int result = tarnwick::bench::RunWithFigures(
      argc, argv, {{"BM_StoreWrite", "BM_WriteFsyncRenameFloor", 0, "no goal set"}},
      [](const tarnwick::bench::FigureReporter&) { tarnwick::bench::PrintHeartbeatGoal(); });
  tarnwick::app::setScheduler(nullptr);
  return result;
}
