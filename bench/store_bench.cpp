// One preference write (the whole file rewritten safely) beside the least a
// safe rewrite costs: write the same bytes to a new file, fsync it and
// rename it over the old one.

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <cstdio>
#include <string>

#include "app/base/prefs_file.h"
#include "bench/bench_figures.h"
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

BENCHMARK(BM_StoreWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_WriteFsyncRenameFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace tarnwick::bench

int main(int argc, char** argv) {
  return tarnwick::bench::RunWithFigures(
      argc, argv, {{"BM_StoreWrite", "BM_WriteFsyncRenameFloor", 0, "no goal set"}});
}
