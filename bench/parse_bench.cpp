// Subscription parsing at 1k, 10k and 100k share links, plain and Base64,
// beside the least any reader must do with the same body: split it into
// lines, and for Base64 decode it first. The bodies are as services send
// them: lines ending in CR LF, the last one too. Each benchmark times the
// parse and its floor in turns, so the machine's load falls on both alike.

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

void Parse(const QString& body) {
  auto nodes = Subscription::parse(body);
  benchmark::DoNotOptimize(nodes);
}

void BM_ParsePlain(benchmark::State& state) {
  const QString body = PlainBody(static_cast<int>(state.range(0)));
  TimeInTurns(
      state, [&] { Parse(body); },
      [&] {
        QStringList lines = body.split(QLatin1Char('\n'));
        benchmark::DoNotOptimize(lines);
      });
}

void BM_ParseBase64(benchmark::State& state) {
  const QString body = Base64Body(static_cast<int>(state.range(0)));
  TimeInTurns(
      state, [&] { Parse(body); },
      [&] {
        const QString text = QString::fromUtf8(QByteArray::fromBase64(body.toLatin1()));
        QStringList lines = text.split(QLatin1Char('\n'));
        benchmark::DoNotOptimize(lines);
      });
}

// A turn at 100,000 links takes half a second: those run longer, so that
// each repetition's median is one of several turns.
#define TARNWICK_SIZES(bench)                                                          \
  BENCHMARK(bench)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);              \
  BENCHMARK(bench)->Arg(100000)->MinTime(3)->Unit(benchmark::kMillisecond)
TARNWICK_SIZES(BM_ParsePlain);
TARNWICK_SIZES(BM_ParseBase64);
#undef TARNWICK_SIZES

std::vector<Figure> Figures() {
  std::vector<Figure> figures;
  for (const char* kind : {"BM_ParsePlain/", "BM_ParseBase64/"}) {
    for (const char* size : {"1000", "10000", "100000"}) {
      figures.push_back(InTurns(std::string(kind) + size, 3.0, "beside a line split"));
    }
  }
  return figures;
}

}  // namespace
}  // namespace tarnwick::bench

int main(int argc, char** argv) {
  // Three repetitions of each, their medians read; arguments given
  // override this.
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=3";
  char reportAggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {repetitions, reportAggregates});
  int count = static_cast<int>(args.size());
  return tarnwick::bench::RunWithFigures(count, args.data(), tarnwick::bench::Figures());
}
