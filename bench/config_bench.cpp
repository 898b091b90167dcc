// The configuration builder for 1,000 servers, beside a plain dump(2) of
// the very document it produces: the floor is what writing the text alone
// costs, so the ratio is the price of building it. The two are timed in
// turns, so the machine's load falls on both alike.

#include <QList>

#include "app/base/node.h"
#include "app/nodes/kernel_config.h"
#include "bench/bench_figures.h"
#include "bench/sample_links.h"

namespace tarnwick::bench {
namespace {

using app::KernelConfig;
using app::ProxyNode;
using nlohmann::ordered_json;

constexpr int kServers = 1000;

QList<ProxyNode> Nodes() {
  QList<ProxyNode> nodes;
  int i = 0;
  for (const QString& link : SampleLinks(kServers)) {
    nodes.append(ProxyNode{QStringLiteral("server ") + QString::number(i++), link});
  }
  return nodes;
}

app::KernelBuildOptions Options() {
  app::KernelBuildOptions options;
  options.ctlPort = 9090;
  options.ctlSecret = QStringLiteral("bench-secret");
  return options;
}

void BM_ConfigBuild1000(benchmark::State& state) {
  const QList<ProxyNode> nodes = Nodes();
  const app::KernelBuildOptions options = Options();
  const ordered_json document = ordered_json::parse(
      KernelConfig::buildMulti(nodes, 0, 0, QStringLiteral("/rules"), options).toStdString());
  qsizetype length = 0;
  TimeInTurns(
      state,
      [&] {
        QString text = KernelConfig::buildMulti(nodes, 0, 0, QStringLiteral("/rules"), options);
        length = text.size();
        benchmark::DoNotOptimize(text);
      },
      [&] {
        std::string text = document.dump(2, ' ', false, ordered_json::error_handler_t::replace);
        benchmark::DoNotOptimize(text);
      });
  state.counters["chars"] = static_cast<double>(length);
}

BENCHMARK(BM_ConfigBuild1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwick::bench

int main(int argc, char** argv) {
  // Three repetitions, their medians read; arguments given override this.
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=3";
  char reportAggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {repetitions, reportAggregates});
  int count = static_cast<int>(args.size());
  return tarnwick::bench::RunWithFigures(
      count, args.data(),
      {tarnwick::bench::InTurns("BM_ConfigBuild1000", 3.0, "beside dump(2) of the same document")});
}
