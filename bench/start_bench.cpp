// Start -> first frame -> exit of the runner (with a stand-in application
// module that closes the window at its first frame, so the whole start-up
// and quit path runs), beside the same for a bare Qt Widgets window. Each
// run gets a fresh temporary home, as a first start on a new profile.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

void RunToExit(benchmark::State& state, const char* program) {
  QTemporaryDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  const QString root = home.path();
  env.insert("HOME", root);
  env.insert("XDG_DATA_HOME", root + "/data");
  env.insert("XDG_CONFIG_HOME", root + "/config");
  env.insert("XDG_CACHE_HOME", root + "/cache");
  env.insert("XDG_STATE_HOME", root + "/state");
  env.insert("XDG_RUNTIME_DIR", root);
  env.insert("TARNWICK_PROGRAMDATA", root + "/programdata");
  env.insert("GSETTINGS_BACKEND", "memory");
  env.remove("LOCALAPPDATA");
  env.insert("TARNWICK_PROBE_CLOSE_AT_FIRST_FRAME", "1");
  if (!env.contains("QT_QPA_PLATFORM")) env.insert("QT_QPA_PLATFORM", "offscreen");
  for (auto _ : state) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QString::fromUtf8(program), {});
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
      state.SkipWithError("the program did not start and end cleanly");
      break;
    }
  }
}

void BM_BareWidgetsWindow(benchmark::State& state) { RunToExit(state, TARNWICK_BENCH_BARE_WINDOW); }
void BM_RunnerStartFirstFrameExit(benchmark::State& state) {
  RunToExit(state, TARNWICK_BENCH_RUNNER);
}

BENCHMARK(BM_BareWidgetsWindow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunnerStartFirstFrameExit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
