// The core controller's loopback client against a local process that holds
// the controller's port and sends what no controller sends, each shape for
// as long as the client reads: chunk extensions of 4,000 bytes per body
// byte, trailer lines without end, "100 Continue" without end, and a 4 MiB
// body at once. Measured by what the user feels: the longest time the main
// thread does not get back to its event loop while the exchange runs (a
// 1 ms timer watches the gaps), beside the same watch over a bare event
// loop for as long. A stall must stay under 16 ms to keep the screens at one
// frame; that goal is absolute and printed apart, with how long the
// exchange took and how it ended (at a bound, well within the controller's
// 4 s limit).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/async/current_scheduler.h"
#include "app/async/real_scheduler.h"
#include "app/net/loopback_http_transport.h"
#include "bench/bench_figures.h"
#include "bench/stall_watch.h"
#include "testing/run_task.h"

namespace {

using namespace tarnwick;
using namespace std::chrono_literals;

constexpr double kStallGoalMs = 16;
constexpr qint64 kBigBody = 4 * 1024 * 1024;

struct Shape {
  const char* name;
  QByteArray prefix;
  QByteArray unit;  // sent over and over after the prefix; empty: nothing more
  qint64 maxBody;
};

const QByteArray kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"chunk extensions of 4,000 B per body byte", kChunked,
       "1;x=" + QByteArray(4000, 'e') + "\r\nA\r\n", 64 * 1024},
      {"trailer lines without end", kChunked + "1\r\nA\r\n0\r\n", "X-Trailer: 1\r\n", 64 * 1024},
      {"100 Continue without end", "", "HTTP/1.1 100 Continue\r\n\r\n", 64 * 1024},
      {"a 4 MiB body at once",
       "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(kBigBody) + "\r\n\r\n" +
           QByteArray(kBigBody, 'b'),
       "", kBigBody},
  };
  return all;
}

// The other process: a server on a thread of its own, so its writing is not
// counted against the main thread. It answers every request with the
// shape's prefix and then its unit for as long as the client reads.
class EndlessPeer {
 public:
  explicit EndlessPeer(const Shape& shape) {
    std::promise<quint16> listening;
    std::future<quint16> port = listening.get_future();
    thread_ = std::thread([this, shape, &listening] {
      QTcpServer server;
      server.listen(QHostAddress::LocalHost);
      listening.set_value(server.serverPort());
      QByteArray block;
      while (!shape.unit.isEmpty() && block.size() < 64 * 1024) block += shape.unit;
      while (!stop_) {
        if (!server.waitForNewConnection(20)) continue;
        QTcpSocket* socket = server.nextPendingConnection();
        socket->waitForReadyRead(2000);
        socket->readAll();
        socket->write(shape.prefix);
        while (!stop_ && socket->state() == QAbstractSocket::ConnectedState &&
               (!block.isEmpty() || socket->bytesToWrite() > 0)) {
          if (!block.isEmpty() && socket->bytesToWrite() < 256 * 1024) socket->write(block);
          socket->waitForBytesWritten(20);
        }
        delete socket;
      }
    });
    port_ = port.get();
  }
  ~EndlessPeer() {
    stop_ = true;
    thread_.join();
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/traffic").arg(port_); }

 private:
  std::atomic<bool> stop_ = false;
  std::thread thread_;
  quint16 port_ = 0;
};

struct Result {
  std::vector<double> stallMs;
  std::vector<double> tookMs;
  std::string ending;
};
std::map<int, Result> results;
std::vector<double> floorStalls;
double longestTookMs = 1;

void BM_LoopbackShape(benchmark::State& state) {
  const Shape& shape = shapes()[static_cast<std::size_t>(state.range(0))];
  EndlessPeer peer(shape);
  app::LoopbackHttpTransport transport;
  Result& result = results[static_cast<int>(state.range(0))];
  for (auto _ : state) {
    app::HttpRequest request;
    request.url = peer.url();
    request.connectTimeout = 2s;
    request.totalTimeout = 4s;
    request.maxBodyBytes = shape.maxBody;
    bench::StallWatch watch;
    QElapsedTimer took;
    took.start();
    const app::HttpExchange exchange = tarnwick::testing::runTask(transport.send(request));
    const double ms = static_cast<double>(took.nsecsElapsed()) / 1e6;
    const double stall = watch.longestMsUpToNow();
    result.stallMs.push_back(stall);
    result.tookMs.push_back(ms);
    longestTookMs = std::max(longestTookMs, ms);
    result.ending = exchange.response
                        ? "HTTP " + std::to_string(exchange.response->status) + ", " +
                              std::to_string(exchange.response->body.size()) + " B"
                        : exchange.error.toStdString();
    state.counters["longest_stall_ms"] = stall;
  }
  state.SetLabel(shape.name);
}

// The floor: the same watch over a bare event loop for as long as the
// longest exchange.
void BM_BareEventLoop(benchmark::State& state) {
  for (auto _ : state) {
    floorStalls.push_back(bench::BareLoopStallMs(static_cast<int>(longestTookMs)));
    state.counters["longest_stall_ms"] = floorStalls.back();
  }
}

BENCHMARK(BM_LoopbackShape)
    ->DenseRange(0, static_cast<int>(shapes().size()) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);
BENCHMARK(BM_BareEventLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  tarnwick::app::RealScheduler scheduler;
  tarnwick::app::setScheduler(&scheduler);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double floor = tarnwick::bench::MedianOf(floorStalls);
  std::printf("\n%-44s %12s %12s %8s  %s\n", "longest stall (median of 10)", "ours", "floor",
              "ratio", "goal");
  for (const auto& [index, result] : results) {
    const double ours = tarnwick::bench::MedianOf(result.stallMs);
    tarnwick::bench::PrintFigureRow(
        shapes()[static_cast<std::size_t>(index)].name, tarnwick::bench::HumanTime(ours * 1e6),
        tarnwick::bench::HumanTime(floor * 1e6), floor > 0 ? ours / floor : 0,
        "< 16 ms (worst " +
            tarnwick::bench::HumanTime(
                *std::max_element(result.stallMs.begin(), result.stallMs.end()) * 1e6) +
            ", exchange " +
            tarnwick::bench::HumanTime(tarnwick::bench::MedianOf(result.tookMs) * 1e6) +
            ", ended: " + result.ending + ")" +
            (ours >= kStallGoalMs ? "  ** over its goal **" : ""));
  }
  tarnwick::app::setScheduler(nullptr);
  return 0;
}
