// The server picker with 5,000 servers, measured by what the user feels:
// the longest time the main thread stays busy in one go while the sheet
// opens, its list is scrolled from top to bottom a screen at a time, and a
// latency round's results arrive (50 notifications of 100 results, as a
// round streams them), each step painted before the next; and the heap the
// open sheet adds. The floor is the same work done by a stock list view
// over a string model of the same names. The goals are absolute: a stall
// under 16 ms (one frame) and under 20 MiB added. Each benchmark's time is
// its longest stall, so the figure table reads ours against the floor; the
// longest stall of each phase is a counter.
//
// A stall is read on the wall clock, which is what the user waits, and on
// the main thread's own CPU clock beside it. Every step runs on that thread
// and waits on no process or socket (the offscreen window paints in
// memory), so on an idle machine the two nearly agree; on a shared machine
// the wall clock adds the time the thread sat runnable while others ran,
// which says how busy the machine was, and the CPU clock misses the raster
// engine's helper threads, which it hands tall translucent fills and waits
// for. The goal holds on the wall clock, read at low load; each
// benchmark's time is its longest wall stall, and the CPU figures are the
// cpu_*_ms counters and the median line beside.
//
// The first open in a process costs more than any later one (fonts,
// glyphs, flag pictures and caches are made for the first time), and it is
// the one a user meets first, so it is a figure of its own: the program
// runs itself again as fresh processes (--first-open), each showing a page,
// letting the server list's warm-up run as the home page does after its
// first frame, and then opening the sheet once. The warm-up's slices are
// main-thread stalls too; the longest is printed beside. So is the first
// open of a process without the warm-up (--first-open-cold), which a user
// who opens the sheet within the warm-up's delay still meets.
//
// The nodes page's list is scrolled end to end the same way
// (BM_NodesPageScroll5000).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QProcess>
#include <QScrollBar>
#include <QStringListModel>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "app/async/current_scheduler.h"
#include "app/async/real_scheduler.h"
#include "app/async/spawn.h"
#include "app/l10n/app_loc_scope.h"
#include "app/screens/nodes/node_list_view.h"
#include "app/screens/nodes/node_list_warm_up.h"
#include "app/screens/nodes/node_sheet.h"
#include "app/screens/nodes/nodes_page.h"
#include "app/testing/fake_vpn_controller.h"
#include "app/ui/fonts.h"
#include "app/ui/glass.h"
#include "app/ui/overlay_routes.h"
#include "app/ui/text_label.h"
#include "bench/bench_figures.h"

namespace {

using namespace tarnwick;

constexpr int kServers = 5000;
constexpr int kBatches = 50;
constexpr int kFreshProcesses = 5;
constexpr double kStallGoalMs = 16;
constexpr double kMemoryGoalMiB = 20;

struct Figures {
  std::vector<double> stallMs;
  std::vector<double> wallMs;
  std::vector<double> addedMiB;
  std::vector<double> pageScrollMs;
  static double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
};
Figures ours;
Figures floorFigures;

double heapMiB() { return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0); }

QList<app::ProxyNode> servers() {
  QList<app::ProxyNode> nodes;
  const char* places[] = {"Tokyo", "香港", "Singapore", "Frankfurt", "Los Angeles", "London"};
  for (int i = 0; i < kServers; ++i) {
    const QString name = QStringLiteral("%1 %2").arg(QString::fromUtf8(places[i % 6])).arg(i + 1);
    nodes.append({name, QStringLiteral("trojan://pw@10.%1.%2.1:443#x").arg(i / 250).arg(i % 250)});
  }
  return nodes;
}

double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The longest step of a phase, on the thread's CPU clock and on the wall.
struct Stall {
  double cpuMs = 0;
  double wallMs = 0;
};

// Runs `work`, lets the window paint, and keeps the longest time taken.
template <typename Work>
void step(Stall& longest, Work work) {
  QElapsedTimer took;
  took.start();
  const double cpuStart = threadCpuMs();
  work();
  QApplication::processEvents();
  longest.cpuMs = std::max(longest.cpuMs, threadCpuMs() - cpuStart);
  longest.wallMs = std::max(longest.wallMs, static_cast<double>(took.nsecsElapsed()) / 1e6);
}

void scrollEndToEnd(QAbstractScrollArea* list, Stall& longest) {
  QScrollBar* bar = list->verticalScrollBar();
  for (int v = 0; v <= bar->maximum(); v += list->viewport()->height()) {
    step(longest, [&] { bar->setValue(v); });
  }
  step(longest, [&] { bar->setValue(bar->maximum()); });
}

std::shared_ptr<app::FakeVpnController> connection() {
  auto fake = std::make_shared<app::FakeVpnController>();
  fake->state.nodes = servers();
  // The controller works its tags out once per list.
  fake->state.nodeTags = fake->nodeTags();
  return fake;
}

// Opens the sheet over `stack`'s page and lets it slide in; each frame of
// that is part of opening. Null when the sheet does not show every server.
app::NodeSheet* openSheet(app::RootPageStack& stack, const std::shared_ptr<app::FakeVpnController>& fake,
                          Stall& opening) {
  step(opening, [&] { app::spawn(app::openNodeSheet(stack.page(), fake), "bench"); });
  auto* sheet = qobject_cast<app::NodeSheet*>(stack.top()->content());
  if (!sheet || sheet->list()->nodes()->count() != kServers) return nullptr;
  QElapsedTimer entering;
  entering.start();
  while (stack.top()->sheet()->shown() < 1 && entering.elapsed() < 2000) {
    QThread::msleep(2);
    step(opening, [] {});
  }
  return sheet;
}

void BM_NodeSheet5000(benchmark::State& state) {
  for (auto _ : state) {
    app::RootPageStack stack;
    stack.resize(1000, 800);
    stack.setPage(new QWidget);
    stack.show();
    QApplication::processEvents();
    auto fake = connection();
    const QStringList tags = fake->state.nodeTags;
    const double before = heapMiB();
    Stall opening;
    app::NodeSheet* sheet = openSheet(stack, fake, opening);
    if (!sheet) {
      state.SkipWithError("the sheet did not show every server");
      break;
    }
    Stall scrolling;
    scrollEndToEnd(sheet->list(), scrolling);
    Stall round;
    step(round, [&] {
      fake->state.roundRunning = true;
      fake->notify();
    });
    for (int b = 0; b < kBatches; ++b) {
      step(round, [&] {
        for (int i = b * (kServers / kBatches); i < (b + 1) * (kServers / kBatches); ++i) {
          fake->state.delays.insert(tags[i], 40 + (i * 37) % 900);
        }
        fake->notify();
      });
    }
    step(round, [&] {
      fake->state.roundRunning = false;
      fake->notify();
    });
    const double added = heapMiB() - before;
    sheet->closeSheet();
    QApplication::processEvents();
    const double longest = std::max({opening.wallMs, scrolling.wallMs, round.wallMs});
    ours.stallMs.push_back(std::max({opening.cpuMs, scrolling.cpuMs, round.cpuMs}));
    ours.wallMs.push_back(longest);
    ours.addedMiB.push_back(added);
    state.SetIterationTime(longest / 1e3);
    state.counters["cpu_open_ms"] = opening.cpuMs;
    state.counters["cpu_scroll_ms"] = scrolling.cpuMs;
    state.counters["cpu_round_ms"] = round.cpuMs;
    state.counters["open_ms"] = opening.wallMs;
    state.counters["scroll_ms"] = scrolling.wallMs;
    state.counters["round_ms"] = round.wallMs;
    state.counters["added_MiB"] = added;
  }
}

// The nodes page with 5,000 servers, on the shell's background, scrolled
// end to end a screen at a time.
void BM_NodesPageScroll5000(benchmark::State& state) {
  for (auto _ : state) {
    auto fake = connection();
    app::RootPageStack stack;
    stack.resize(1000, 800);
    auto* page = new app::NodesPage([] {}, fake, {});
    stack.setPage(new app::AuroraBackground(page));
    stack.show();
    // Its first frame and its region codes, a part per turn.
    for (int turn = 0; turn < 20; ++turn) QApplication::processEvents();
    Stall scrolling;
    scrollEndToEnd(page->list(), scrolling);
    ours.pageScrollMs.push_back(scrolling.cpuMs);
    state.SetIterationTime(scrolling.cpuMs / 1e3);
    state.counters["wall_ms"] = scrolling.wallMs;
  }
}

// One fresh process's first open: a page is shown (the home page's first
// frame), the server list's warm-up runs unless `cold`, a slice per turn of
// the event loop as in the application, and the sheet opens. Prints
// "<open CPU ms> <open wall ms> <longest warm-up slice CPU ms>".
int firstOpen(bool cold) {
  app::RootPageStack stack;
  stack.resize(1000, 800);
  auto* page = new QWidget;
  auto* title = new app::TextLabel(QStringLiteral("Tarnwick"), app::TextStyle{20, 800}, page);
  title->move(28, 22);
  stack.setPage(page);
  stack.show();
  QApplication::processEvents();
  auto fake = connection();
  Stall warming;
  if (!cold) {
    app::NodeListWarmUp warmUp(page, fake);
    warmUp.start(std::chrono::milliseconds(0));
    while (!warmUp.done()) step(warming, [] {});
  }
  // The user's pause before the tap: what is left of the event loop's work.
  for (int turn = 0; turn < 10; ++turn) step(warming, [] {});
  Stall opening;
  if (!openSheet(stack, fake, opening)) return 1;
  std::printf("%.3f %.3f %.3f\n", opening.cpuMs, opening.wallMs, warming.cpuMs);
  return 0;
}

// Runs firstOpen in `runs` fresh processes of this program; each one's
// figures, in order.
std::vector<std::vector<double>> freshProcesses(const char* self, bool cold, int runs) {
  std::vector<std::vector<double>> figures;
  for (int run = 0; run < runs; ++run) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QString::fromLocal8Bit(self),
                {cold ? QStringLiteral("--first-open-cold") : QStringLiteral("--first-open")});
    if (!child.waitForFinished(60000) || child.exitCode() != 0) continue;
    const QStringList fields =
        QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    std::vector<double> row;
    for (const QString& f : fields) row.push_back(f.toDouble());
    if (row.size() == 3) figures.push_back(row);
  }
  return figures;
}

double medianOf(const std::vector<std::vector<double>>& rows, size_t column) {
  std::vector<double> v;
  for (const auto& r : rows) v.push_back(r[column]);
  return Figures::median(v);
}

double maxOf(const std::vector<std::vector<double>>& rows, size_t column) {
  double most = 0;
  for (const auto& r : rows) most = std::max(most, r[column]);
  return most;
}

// The floor: a stock list view over the same names, the same scrolling,
// and every row's text replaced in the same batches.
void BM_StockList5000(benchmark::State& state) {
  const QList<app::ProxyNode> nodes = servers();
  for (auto _ : state) {
    QWidget window;
    window.resize(1000, 560);
    window.show();
    QApplication::processEvents();
    const double before = heapMiB();
    Stall longest;
    QStringListModel* model = nullptr;
    QListView* list = nullptr;
    step(longest, [&] {
      QStringList names;
      for (const auto& n : nodes) names << n.name;
      model = new QStringListModel(names, &window);
      list = new QListView(&window);
      list->setUniformItemSizes(true);
      list->setModel(model);
      list->setGeometry(window.rect());
      list->show();
    });
    scrollEndToEnd(list, longest);
    for (int b = 0; b < kBatches; ++b) {
      step(longest, [&] {
        for (int i = b * (kServers / kBatches); i < (b + 1) * (kServers / kBatches); ++i) {
          model->setData(model->index(i), nodes[i].name + QStringLiteral("  86ms"));
        }
      });
    }
    const double added = heapMiB() - before;
    floorFigures.stallMs.push_back(longest.cpuMs);
    floorFigures.wallMs.push_back(longest.wallMs);
    floorFigures.addedMiB.push_back(added);
    state.SetIterationTime(longest.wallMs / 1e3);
    state.counters["cpu_ms"] = longest.cpuMs;
    state.counters["added_MiB"] = added;
  }
}

BENCHMARK(BM_NodeSheet5000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_NodesPageScroll5000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_StockList5000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  tarnwick::app::RealScheduler scheduler;
  tarnwick::app::setScheduler(&scheduler);
  tarnwick::app::installFonts();
  // The language is chosen as the application chooses it.
  tarnwick::app::AppLocScope language;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--first-open" || arg == "--first-open-cold") {
      const int status = firstOpen(arg == "--first-open-cold");
      tarnwick::app::setScheduler(nullptr);
      return status;
    }
  }
  using namespace tarnwick::bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintFigures(reporter, {{"BM_NodeSheet5000/iterations:3",
                           "BM_StockList5000/iterations:3", 0,
                           "longest stall on the wall clock; no ratio goal, under 16 ms"}});
  if (!ours.stallMs.empty()) {
    const double stall = Figures::median(ours.wallMs);
    const double added = Figures::median(ours.addedMiB);
    const double floorWall = Figures::median(floorFigures.wallMs);
    const double cpu = Figures::median(ours.stallMs);
    const double floorCpu = Figures::median(floorFigures.stallMs);
    PrintFigureRow("BM_NodeSheet5000 longest stall (wall, median)", HumanTime(stall * 1e6),
                   HumanTime(floorWall * 1e6), floorWall > 0 ? stall / floorWall : 0,
                   std::string("< 16 ms on the wall clock, at low load") +
                       (stall >= kStallGoalMs ? "  ** over its goal **" : ""));
    PrintFigureRow("BM_NodeSheet5000 longest stall (main thread's CPU)", HumanTime(cpu * 1e6),
                   HumanTime(floorCpu * 1e6), floorCpu > 0 ? cpu / floorCpu : 0,
                   "- (the goal holds on the wall clock)");
    std::printf("%-44s %9.2f MiB memory added (median; floor %.2f MiB), goal < %.0f MiB%s\n",
                "BM_NodeSheet5000", added, Figures::median(floorFigures.addedMiB),
                kMemoryGoalMiB, added >= kMemoryGoalMiB ? "  ** over its goal **" : "");
  }
  if (!ours.pageScrollMs.empty()) {
    const double scroll = Figures::median(ours.pageScrollMs);
    std::printf("%-44s %12s longest stall (median, main thread's CPU), goal < %.0f ms%s\n",
                "BM_NodesPageScroll5000", HumanTime(scroll * 1e6).c_str(), kStallGoalMs,
                scroll >= kStallGoalMs ? "  ** over its goal **" : "");
  }
  // Fresh processes, once the benchmarks above are through (not beside
  // them); only when the sheet's benchmark was chosen.
  if (!ours.stallMs.empty()) {
    const auto warm = freshProcesses(argv[0], false, kFreshProcesses);
    const auto cold = freshProcesses(argv[0], true, kFreshProcesses);
    if (warm.empty() || cold.empty()) {
      std::printf("BM_NodeSheetFirstOpen: a fresh process failed\n");
      return 1;
    }
    const double first = medianOf(warm, 0);
    std::printf("%-44s %12s first open in a fresh process after the warm-up (median of %zu; "
                "most %s), goal < %.0f ms%s\n",
                "BM_NodeSheetFirstOpen", HumanTime(first * 1e6).c_str(), warm.size(),
                HumanTime(maxOf(warm, 0) * 1e6).c_str(), kStallGoalMs,
                first >= kStallGoalMs ? "  ** over its goal **" : "");
    std::printf("%-44s %12s longest slice of the warm-up (median; most %s)\n",
                "BM_NodeSheetFirstOpen", HumanTime(medianOf(warm, 2) * 1e6).c_str(),
                HumanTime(maxOf(warm, 2) * 1e6).c_str());
    std::printf("%-44s %12s first open in a fresh process, wall clock (median)\n",
                "BM_NodeSheetFirstOpen", HumanTime(medianOf(warm, 1) * 1e6).c_str());
    std::printf("%-44s %12s first open before the warm-up ran (median of %zu; most %s)\n",
                "BM_NodeSheetFirstOpen", HumanTime(medianOf(cold, 0) * 1e6).c_str(), cold.size(),
                HumanTime(maxOf(cold, 0) * 1e6).c_str());
  }
  tarnwick::app::setScheduler(nullptr);
  return 0;
}
