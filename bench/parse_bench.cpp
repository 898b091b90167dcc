// Subscription parsing at 1k, 10k and 100k share links, plain and Base64,
// beside the least any reader must do with the same body: split it into
// lines, and for Base64 decode it first. The bodies are as services send
// them: lines ending in CR LF, the last one too.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "app/nodes/subscription.h"
#include "bench/bench_figures.h"
#include "bench/sample_links.h"

namespace tarnwick::bench {
namespace {

using app::Subscription;

QString PlainBody(int count) {
  return SampleLinks(count).join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

QString Base64Body(int count) {
  return QString::fromLatin1(PlainBody(count).toUtf8().toBase64());
}

void BM_ParsePlain(benchmark::State& state) {
  const QString body = PlainBody(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto nodes = Subscription::parse(body);
    benchmark::DoNotOptimize(nodes);
  }
}

void BM_ParseBase64(benchmark::State& state) {
  const QString body = Base64Body(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto nodes = Subscription::parse(body);
    benchmark::DoNotOptimize(nodes);
  }
}

void BM_LineSplitFloor(benchmark::State& state) {
  const QString body = PlainBody(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    QStringList lines = body.split(QLatin1Char('\n'));
    benchmark::DoNotOptimize(lines);
  }
}

void BM_Base64SplitFloor(benchmark::State& state) {
  const QString body = Base64Body(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const QString text = QString::fromUtf8(QByteArray::fromBase64(body.toLatin1()));
    QStringList lines = text.split(QLatin1Char('\n'));
    benchmark::DoNotOptimize(lines);
  }
}

#define TARNWICK_SIZES ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_ParsePlain) TARNWICK_SIZES;
BENCHMARK(BM_LineSplitFloor) TARNWICK_SIZES;
BENCHMARK(BM_ParseBase64) TARNWICK_SIZES;
BENCHMARK(BM_Base64SplitFloor) TARNWICK_SIZES;
#undef TARNWICK_SIZES

std::vector<Figure> Figures() {
  std::vector<Figure> figures;
  for (const char* n : {"1000", "10000", "100000"}) {
    const std::string size = n;
    figures.push_back({"BM_ParsePlain/" + size, "BM_LineSplitFloor/" + size, 3.0, ""});
  }
  for (const char* n : {"1000", "10000", "100000"}) {
    const std::string size = n;
    figures.push_back({"BM_ParseBase64/" + size, "BM_Base64SplitFloor/" + size, 3.0, ""});
  }
  return figures;
}

}  // namespace
}  // namespace tarnwick::bench

int main(int argc, char** argv) {
  return tarnwick::bench::RunWithFigures(argc, argv, tarnwick::bench::Figures());
}
