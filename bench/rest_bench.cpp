// The whole program at rest: the runner with the application module, as a
// child process on the display the benchmark runs on (scripts/bench gives
// it a virtual X server), signed in to the stand-in panel (announcements,
// 1,000 servers), its home page shown and left alone:
//
// - disconnected;
// - connected in the fast way, with the stand-in core (peers/core) started
//   by the runner's fast mode and the desktop's proxy settings in a store of
//   the temporary home, the connect card's duration moving every second;
//
// beside a bare Qt Widgets window started the same way, and beside that
// window doing the least that shows what the home page shows at rest (its
// "--home-schedule": a 1 s timer and a notice strip that slides one page in
// 320 ms every 6 s, repainted at every animation frame; connected, also a
// duration that moves and a request to a loopback server every second), over
// 60 s each once the start-up work has run out. The program's share is
// printed beside that schedule's, the floor of the same work on the same
// machine in the same run: on a machine where each wake-up is dear, the
// schedule alone takes much of the goal. For each: the process's share of a core
// (the run time of its threads over the wall clock, in nanoseconds: the
// first field of /proc/<pid>/task/<tid>/schedstat, summed over the threads
// at the window's start and at its end), the wake-ups of its main thread
// per second (its voluntary and involuntary context switches, from
// /proc/<pid>/task/<pid>/status), the threads it started in the minute and
// the threads that ended in it (a thread's run time goes with it, so the
// threads' run times are read every 250 ms through the window, and one that
// ends is counted up to its last reading). The threads are counted from the
// clone calls of the program's threads, where strace is installed: the
// program runs under it, stopped (through a seccomp filter) at those calls
// alone, so every other call runs as it would without it; else they are
// the tasks of /proc/<pid>/task, listed every 20 ms, that were not there at
// the minute's start (a thread that lives less long goes unseen). The
// processes it started in the minute are counted the same way. Goals:
// under 0.2 % of a core disconnected and 0.3 % connected, read at a load
// below 1, and no thread started. The load average is printed beside the
// figures: the time-based ones grow with it. After the figures, each
// program's threads are listed with their run time in the window and its
// share of a core, so where the time goes shows without a profiler.
//
// Where valgrind is installed, the same minutes run again under callgrind,
// and the instructions each executed in its minute (counters zeroed at its
// start and dumped at its end through callgrind_control) are printed beside
// the bare window's and beside the window doing the same schedule: a figure
// the machine's load does not move. Goal: the program within 1.1x the
// schedule's instructions.
//
// TARNWICK_BENCH_REST_SECONDS shortens the window (the figures stay per
// second, and the instructions are scaled to a minute);
// TARNWICK_BENCH_CALLGRIND_DIR keeps callgrind's dumps there, for
// callgrind_annotate; TARNWICK_BENCH_REST_LOG prints what each program
// wrote on standard error.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_figures.h"
#include "bench/runner_home.h"

namespace tarnwick::bench {
namespace {

constexpr double kDisconnectedGoalPercent = 0.2;
constexpr double kConnectedGoalPercent = 0.3;
constexpr double kInstructionsGoalRatio = 1.1;
// Long enough for the start-up work to run out: the entrance, the server
// list's warm-up, the timed checks after the start (the update check at
// 5 s, the plan check at 8 s) and the switch to the picked server a moment
// after a connect.
constexpr int kSettleMs = 10'000;
// Under callgrind the same work takes many times as long.
constexpr int kCallgrindSettleMs = 30'000;
constexpr int kCallgrindMarkWaitMs = 600'000;
constexpr int kTaskListMs = 20;
// How often the threads' run times are read during the window: a thread
// that ends in it is counted up to its last reading.
constexpr int kThreadTimesMs = 250;

int WindowMs() {
  const int seconds = qEnvironmentVariableIntValue("TARNWICK_BENCH_REST_SECONDS");
  return (seconds > 0 ? seconds : 60) * 1000;
}

double LoadAverage() {
  QFile file(QStringLiteral("/proc/loadavg"));
  if (!file.open(QIODevice::ReadOnly)) return 0;
  return file.readLine().split(' ').value(0).toDouble();
}

// One thread of the process: its name and its run time so far, in
// nanoseconds.
struct ThreadTime {
  QString name;
  qint64 ns = 0;
};
using ThreadTimes = std::map<qint64, ThreadTime>;  // by thread id

// The run time of each thread the process `pid` has now (a thread that
// ended is in none of them); nothing when the process is gone.
std::optional<ThreadTimes> ReadThreadTimes(qint64 pid) {
  const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
  if (!QDir(tasks).exists()) return std::nullopt;
  ThreadTimes times;
  for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile schedstat(tasks + QLatin1Char('/') + tid + QStringLiteral("/schedstat"));
    QFile comm(tasks + QLatin1Char('/') + tid + QStringLiteral("/comm"));
    // A thread that ends while it is read is left out, as one ended before.
    if (!schedstat.open(QIODevice::ReadOnly) || !comm.open(QIODevice::ReadOnly)) continue;
    bool read = false;
    const qint64 ns = schedstat.readAll().split(' ').value(0).toLongLong(&read);
    if (!read) continue;
    times[tid.toLongLong()] = {QString::fromUtf8(comm.readAll().trimmed()), ns};
  }
  if (times.empty()) return std::nullopt;
  return times;
}

// Voluntary and involuntary context switches of the main thread.
std::optional<long> MainThreadSwitches(qint64 pid) {
  QFile file(QStringLiteral("/proc/%1/task/%1/status").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  long switches = 0;
  int found = 0;
  for (QByteArray line = file.readLine(); !line.isEmpty(); line = file.readLine()) {
    if (line.startsWith("voluntary_ctxt_switches:") ||
        line.startsWith("nonvoluntary_ctxt_switches:")) {
      switches += line.mid(line.indexOf(':') + 1).trimmed().toLong();
      ++found;
    }
  }
  if (found != 2) return std::nullopt;
  return switches;
}

std::set<qint64> Tasks(qint64 pid) {
  std::set<qint64> tasks;
  for (const QString& name :
       QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    tasks.insert(name.toLongLong());
  }
  return tasks;
}

// Runs the event loop for `ms`.
void RunFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

struct RestFigures {
  double sharePercent = 0;
  double wakeupsPerSecond = 0;
  double threadsStarted = 0;
  double threadsEnded = 0;
  double processesStarted = 0;
  double cpuSeconds = 0;
  double seconds = 0;     // the window, on the wall clock
  double windowFrom = 0;  // seconds since the epoch
  double windowTo = 0;
  qint64 pid = 0;
  // The threads at the window's start and at its end, those started in it
  // (by thread id), and the last reading of every thread seen in it.
  ThreadTimes before;
  ThreadTimes after;
  ThreadTimes last;
  std::set<qint64> started;
};

double EpochSeconds() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1e3; }

// What the clone calls in strace's log (-f -ttt) of the program `pid` say:
// the threads and the processes its threads started between `from` and
// `to` (seconds since the epoch). A call strace shows in two pieces
// ("<unfinished ...>", "<... clone3 resumed>") is read whole.
void CountClones(const QString& log, qint64 pid, double from, double to, RestFigures* figures) {
  QFile file(log);
  if (!file.open(QIODevice::ReadOnly)) return;
  std::set<qint64> threads = {pid};
  std::map<qint64, QByteArray> unfinished;
  figures->started.clear();
  figures->processesStarted = 0;
  for (QByteArray line = file.readLine(); !line.isEmpty(); line = file.readLine()) {
    const QList<QByteArray> words = line.split(' ');
    if (words.size() < 3) continue;
    const qint64 caller = words[0].toLongLong();
    const double at = words[1].toDouble();
    QByteArray call = line.mid(words[0].size() + words[1].size() + 2);
    if (call.contains("<unfinished ...>")) {
      unfinished[caller] = call;
      continue;
    }
    if (call.startsWith("<... clone")) call = unfinished[caller] + call;
    if (!call.startsWith("clone")) continue;
    const qint64 child = call.mid(call.lastIndexOf('=') + 1).trimmed().toLongLong();
    if (child <= 0 || !threads.count(caller)) continue;
    const bool thread = call.contains("CLONE_THREAD");
    if (thread) threads.insert(child);
    if (at < from || at > to) continue;
    if (thread) {
      figures->started.insert(child);
    } else {
      figures->processesStarted += 1;
    }
  }
}

// The threads started in the window and those that ended in it: there at
// its start, or started in it, and gone at its end.
void CountThreads(RestFigures* figures) {
  figures->threadsStarted = static_cast<double>(figures->started.size());
  std::set<qint64> seen = figures->started;
  for (const auto& [tid, time] : figures->before) seen.insert(tid);
  figures->threadsEnded = 0;
  for (const qint64 tid : seen) {
    if (!figures->after.count(tid)) figures->threadsEnded += 1;
  }
}

// The run time of thread `tid` in the window (up to its last reading).
qint64 RunInWindow(const RestFigures& figures, qint64 tid) {
  const auto last = figures.last.find(tid);
  if (last == figures.last.end()) return 0;
  const auto was = figures.before.find(tid);
  return last->second.ns - (was == figures.before.end() ? 0 : was->second.ns);
}

// The process `pid` over one window: the threads it started from what
// `straceLog` says when it is not empty (the caller reads it once the
// program has ended: CountClones, then CountThreads), else from the tasks
// listed.
std::optional<RestFigures> MeasureRest(qint64 pid, const QString& straceLog) {
  RestFigures figures;
  figures.pid = pid;
  const std::set<qint64> tasks = Tasks(pid);
  QTimer listing;
  QObject::connect(&listing, &QTimer::timeout, [&] {
    for (const qint64 task : Tasks(pid)) {
      if (!tasks.count(task)) figures.started.insert(task);
    }
  });
  const std::optional<ThreadTimes> before = ReadThreadTimes(pid);
  if (before) figures.last = *before;
  QTimer reading;
  QObject::connect(&reading, &QTimer::timeout, [&] {
    if (const std::optional<ThreadTimes> now = ReadThreadTimes(pid)) {
      for (const auto& [tid, time] : *now) figures.last[tid] = time;
    }
  });
  const std::optional<long> switches = MainThreadSwitches(pid);
  const double from = EpochSeconds();
  QElapsedTimer wall;
  wall.start();
  if (straceLog.isEmpty()) listing.start(kTaskListMs);
  reading.start(kThreadTimesMs);
  RunFor(WindowMs());
  listing.stop();
  reading.stop();
  const std::optional<ThreadTimes> after = ReadThreadTimes(pid);
  const std::optional<long> switchesAfter = MainThreadSwitches(pid);
  const double to = EpochSeconds();
  figures.seconds = static_cast<double>(wall.elapsed()) / 1e3;
  if (!before || !switches || !after || !switchesAfter || figures.seconds <= 0) {
    return std::nullopt;
  }
  figures.before = *before;
  figures.after = *after;
  for (const auto& [tid, time] : figures.after) figures.last[tid] = time;
  // Each thread's run time in the window, up to its last reading for one
  // that ended; one started in it ran all of its time there.
  qint64 ns = 0;
  for (const auto& [tid, time] : figures.last) ns += RunInWindow(figures, tid);
  figures.cpuSeconds = static_cast<double>(ns) / 1e9;
  figures.sharePercent = 100 * figures.cpuSeconds / figures.seconds;
  figures.wakeupsPerSecond = static_cast<double>(*switchesAfter - *switches) / figures.seconds;
  figures.windowFrom = from;
  figures.windowTo = to;
  CountThreads(&figures);
  return figures;
}

// Where a program's time went in its window: each thread's run time and its
// share of a core, the busiest first, and the threads that ended (counted
// up to their last reading).
std::string ThreadLines(const RestFigures& figures) {
  struct Line {
    qint64 ns;
    std::string text;
  };
  std::vector<Line> lines;
  int idle = 0;
  for (const auto& [tid, time] : figures.after) {
    const bool fresh = !figures.before.count(tid);
    const qint64 ns = RunInWindow(figures, tid);
    if (ns == 0 && tid != figures.pid) {
      ++idle;
      continue;
    }
    char text[160];
    std::snprintf(text, sizeof text, "  %-18s %8lld%s %12.3f ms %9.4f %%\n",
                  time.name.toUtf8().constData(), static_cast<long long>(tid),
                  tid == figures.pid ? " main" : (fresh ? " new " : "     "),
                  static_cast<double>(ns) / 1e6,
                  100 * static_cast<double>(ns) / 1e9 / figures.seconds);
    lines.push_back({ns, text});
  }
  std::stable_sort(lines.begin(), lines.end(),
                   [](const Line& a, const Line& b) { return a.ns > b.ns; });
  std::string out;
  for (const Line& line : lines) out += line.text;
  if (idle > 0) out += "  " + std::to_string(idle) + " more threads did not run in the window\n";
  int ended = 0;
  qint64 endedNs = 0;
  for (const auto& [tid, time] : figures.last) {
    if (figures.after.count(tid)) continue;
    ++ended;
    endedNs += RunInWindow(figures, tid);
  }
  int unseen = 0;
  for (const qint64 tid : figures.started) {
    if (!figures.last.count(tid)) ++unseen;
  }
  if (ended > 0) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "  %d threads ended in the window: %.3f ms counted, up to each one's last "
                  "reading (%d ms apart)\n",
                  ended, static_cast<double>(endedNs) / 1e6, kThreadTimesMs);
    out += text;
  }
  if (unseen > 0) {
    out += "  " + std::to_string(unseen) +
           " threads started and ended between two readings: their run time is not counted\n";
  }
  return out;
}

enum class Program {
  kBareWindow,
  kHomeScheduleDisconnected,
  kHomeScheduleConnected,
  kRunnerDisconnected,
  kRunnerConnected
};

const char* NameOf(Program which) {
  switch (which) {
    case Program::kBareWindow:
      return "BM_BareWindowAtRest";
    case Program::kHomeScheduleDisconnected:
      return "BM_HomeScheduleDisconnected";
    case Program::kHomeScheduleConnected:
      return "BM_HomeScheduleConnected";
    case Program::kRunnerDisconnected:
      return "BM_RunnerAtRestDisconnected";
    case Program::kRunnerConnected:
      return "BM_RunnerAtRestConnected";
  }
  return "";
}

// The threads of every window measured, printed after the figures.
std::string& ThreadReport() {
  static std::string report;
  return report;
}

// What the connected floor asks every second, as the connected runner asks
// the stand-in core: a small answer, and the connection closed after it.
QTcpServer& SampleServer() {
  static QTcpServer* server = [] {
    auto* made = new QTcpServer;
    QObject::connect(made, &QTcpServer::newConnection, made, [made] {
      while (QTcpSocket* socket = made->nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
          if (!socket->readAll().contains("\r\n\r\n")) return;
          socket->write(
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 17\r\n"
              "Connection: close\r\n\r\n{\"up\":0,\"down\":0}");
          socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
    made->listen(QHostAddress::LocalHost, 0);
    return made;
  }();
  return *server;
}

// A program of `which` on a fresh temporary home.
class RestingProgram {
 public:
  explicit RestingProgram(Program which) : which_(which) {}

  // Starts it, through `wrapper` (a program and its arguments, the program
  // to run last) when one is given, until it is shown (and connected) and
  // has settled. Empty when it rests; else why not.
  std::string start(const QStringList& wrapper, int markWaitMs, int settleMs) {
    if (!home_.isValid()) return "no temporary home";
    const bool runner =
        which_ == Program::kRunnerDisconnected || which_ == Program::kRunnerConnected;
    if (runner && !StoreSignedInAccount(home_.path())) return "no stored login";
    QProcessEnvironment env = HomeEnvironment(home_.path(), runner);
    if (which_ == Program::kRunnerConnected) {
      env.insert(QStringLiteral("TARNWICK_BENCH_CONNECT"), QStringLiteral("1"));
      env.insert(QStringLiteral("TARNWICK_CORE_DIR"), QStringLiteral(TARNWICK_BENCH_CORE_DIR));
      // The desktop's proxy settings in a store of the home, as a desktop
      // keeps them, read back by the guard at every status.
      env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
      // A stop event of this run's own: a test suite's runner beside it
      // stopping its core does not stop this one.
      env.insert(QStringLiteral("TARNWICK_FAST_MODE_STOP_BRAND"),
                 QStringLiteral("Tarnwick-rest-bench-%1").arg(::getpid()));
      if (::geteuid() == 0) env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), "1");
    }
    const QString program =
        QString::fromUtf8(runner ? TARNWICK_BENCH_RUNNER : TARNWICK_BENCH_BARE_WINDOW);
    QStringList arguments;
    if (which_ == Program::kHomeScheduleDisconnected) {
      arguments << QStringLiteral("--home-schedule");
    } else if (which_ == Program::kHomeScheduleConnected) {
      arguments << QStringLiteral("--home-schedule")
                << QStringLiteral("--connected=%1").arg(SampleServer().serverPort());
    }
    wrapped_ = !wrapper.isEmpty() && wrapper.first() == QStringLiteral("strace");
    if (wrapper.isEmpty()) {
      process_.emplace(program, arguments, env);
    } else {
      process_.emplace(wrapper.first(), wrapper.mid(1) << program << arguments, env);
    }
    const char* mark = runner ? "home-interactive" : "first-frame";
    if (!process_->waitForMark(mark, markWaitMs)) return std::string("no ") + mark + " mark";
    if (which_ == Program::kRunnerConnected && !process_->waitForMark("connected", markWaitMs)) {
      return "not connected";
    }
    RunFor(settleMs);
    return {};
  }
  // The program's own process: strace's child where it runs under strace
  // (valgrind runs in the program's process).
  qint64 pid() const {
    if (!process_) return 0;
    const qint64 pid = process_->pid();
    if (!wrapped_) return pid;
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!children.open(QIODevice::ReadOnly)) return 0;
    return children.readAll().trimmed().split(' ').value(0).toLongLong();
  }
  const std::string& output() const { return process_->output(); }
  QString folder() const { return home_.path(); }
  // Ends the program as the session does (the runner stops its core).
  // Under strace the program is asked, and strace ends with it.
  void end(int waitMs) {
    if (!process_) return;
    const qint64 own = pid();
    if (wrapped_ && own > 0) {
      ::kill(static_cast<pid_t>(own), SIGTERM);
      process_->waitForEnd(waitMs);
    } else {
      process_->end(waitMs);
    }
    process_.reset();
  }

 private:
  Program which_;
  QTemporaryDir home_;
  std::optional<MarkedStart> process_;
  bool wrapped_ = false;
};

bool Installed(const char* program) {
  return !QStandardPaths::findExecutable(QString::fromUtf8(program)).isEmpty();
}

void Rest(benchmark::State& state, Program which) {
  for (auto _ : state) {
    RestingProgram program(which);
    QTemporaryDir logs;
    const QString straceLog =
        Installed("strace") ? logs.path() + QStringLiteral("/clones") : QString();
    QStringList strace;
    if (!straceLog.isEmpty()) {
      strace = {QStringLiteral("strace"),    QStringLiteral("-f"),
                QStringLiteral("--seccomp-bpf"), QStringLiteral("-ttt"),
                QStringLiteral("-qq"),       QStringLiteral("-e"),
                QStringLiteral("trace=clone,clone3"), QStringLiteral("-e"),
                QStringLiteral("signal=none"), QStringLiteral("-o"),
                straceLog};
    }
    const std::string failed = program.start(strace, kMarkWaitMs, kSettleMs);
    if (!failed.empty()) {
      std::fprintf(stderr, "%s", program.output().c_str());
      state.SkipWithError(failed.c_str());
      break;
    }
    const double load = LoadAverage();
    const qint64 pid = program.pid();
    std::optional<RestFigures> figures = MeasureRest(pid, straceLog);
    if (qEnvironmentVariableIsSet("TARNWICK_BENCH_REST_LOG")) {
      std::fprintf(stderr, "%s", program.output().c_str());
    }
    program.end(30'000);
    if (!figures) {
      state.SkipWithError("the process's figures could not be read");
      break;
    }
    if (!straceLog.isEmpty()) {
      CountClones(straceLog, pid, figures->windowFrom, figures->windowTo, &*figures);
      CountThreads(&*figures);
    }
    char heading[160];
    std::snprintf(heading, sizeof heading,
                  "%s: %.3f %% of a core over %.1f s, %zu threads at the end\n",
                  NameOf(which), figures->sharePercent, figures->seconds, figures->after.size());
    ThreadReport() += heading + ThreadLines(*figures);
    state.SetIterationTime(figures->cpuSeconds);
    state.counters["cpu_share_pct"] = figures->sharePercent;
    state.counters["wakeups_per_s"] = figures->wakeupsPerSecond;
    state.counters["threads_started"] = figures->threadsStarted;
    state.counters["threads_ended"] = figures->threadsEnded;
    state.counters["processes_started"] = figures->processesStarted;
    state.counters["load"] = load;
  }
}

// The instructions of the total that callgrind_control's dump of `pid`
// leaves in `folder`; nothing when it left none.
std::optional<double> DumpedInstructions(const QString& folder, qint64 pid) {
  const QStringList dumps = QDir(folder).entryList(
      {QStringLiteral("callgrind.out.%1.*").arg(pid)}, QDir::Files, QDir::Time);
  for (const QString& name : dumps) {
    QFile file(folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly)) continue;
    for (QByteArray line = file.readLine(); !line.isEmpty(); line = file.readLine()) {
      if (line.startsWith("totals:") || line.startsWith("summary:")) {
        return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble();
      }
    }
  }
  return std::nullopt;
}

bool CallgrindControl(const char* option, qint64 pid) {
  QProcess control;
  control.setStandardOutputFile(QProcess::nullDevice());
  control.setStandardErrorFile(QProcess::nullDevice());
  control.start(QStringLiteral("callgrind_control"), {QString::fromUtf8(option),
                                                      QString::number(pid)});
  return control.waitForFinished(120'000) && control.exitStatus() == QProcess::NormalExit &&
         control.exitCode() == 0;
}

void RestUnderCallgrind(benchmark::State& state, Program which) {
  for (auto _ : state) {
    QTemporaryDir temporary;
    const QString kept = qEnvironmentVariable("TARNWICK_BENCH_CALLGRIND_DIR");
    const QString dumps = kept.isEmpty() ? temporary.path() : kept;
    RestingProgram program(which);
    const QStringList valgrind = {QStringLiteral("--tool=callgrind"),
                                  QStringLiteral("--callgrind-out-file=") + dumps +
                                      QStringLiteral("/callgrind.out.%p")};
    const std::string failed = program.start(QStringList{QStringLiteral("valgrind")} << valgrind,
                                             kCallgrindMarkWaitMs, kCallgrindSettleMs);
    if (!failed.empty()) {
      std::fprintf(stderr, "%s", program.output().c_str());
      state.SkipWithError(failed.c_str());
      break;
    }
    const qint64 pid = program.pid();
    QElapsedTimer wall;
    wall.start();
    const bool zeroed = CallgrindControl("-z", pid);
    RunFor(WindowMs());
    const bool dumped = CallgrindControl("-d", pid);
    const double seconds = static_cast<double>(wall.elapsed()) / 1e3;
    const std::optional<double> instructions =
        zeroed && dumped ? DumpedInstructions(dumps, pid) : std::nullopt;
    program.end(120'000);
    if (!instructions) {
      state.SkipWithError("callgrind_control gave no dump of the minute");
      break;
    }
    state.SetIterationTime(seconds);
    state.counters["M_instructions_per_min"] = *instructions * 60 / seconds / 1e6;
  }
}

// One minute each, whatever repetitions scripts/bench asks of the others.
void Register(const char* name, void (*function)(benchmark::State&, Program), Program which) {
  benchmark::RegisterBenchmark(name, function, which)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(1);
}

}  // namespace
}  // namespace tarnwick::bench

int main(int argc, char** argv) {
  using namespace tarnwick::bench;
  QCoreApplication app(argc, argv);
  if (!Panel().listening) {
    std::fprintf(stderr, "rest bench: the stand-in panel cannot listen\n");
    return 1;
  }
  if (!SampleServer().isListening()) {
    std::fprintf(stderr, "rest bench: the sample server cannot listen\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const Program programs[] = {Program::kBareWindow, Program::kHomeScheduleDisconnected,
                              Program::kRunnerDisconnected, Program::kHomeScheduleConnected,
                              Program::kRunnerConnected};
  for (const Program which : programs) Register(NameOf(which), Rest, which);
  const bool callgrind = Installed("valgrind") && Installed("callgrind_control");
  if (callgrind) {
    for (const Program which : programs) {
      Register((NameOf(which) + std::string("Callgrind")).c_str(), RestUnderCallgrind, which);
    }
  }
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\n%-44s %12s %12s %8s  %s\n", "figure", "ours", "floor", "ratio", "goal");
  const std::string bare = "BM_BareWindowAtRest";
  const int seconds = WindowMs() / 1000;
  struct Rested {
    const char* name;
    const char* schedule;  // the least a window does to show the same
    double goal;
  };
  for (const Rested& rested :
       {Rested{"BM_RunnerAtRestDisconnected", "BM_HomeScheduleDisconnected",
               kDisconnectedGoalPercent},
        Rested{"BM_RunnerAtRestConnected", "BM_HomeScheduleConnected", kConnectedGoalPercent}}) {
    const std::string name = rested.name;
    double load = 0;
    reporter.counterOf(name, "load", &load);
    char goalText[160];
    std::snprintf(goalText, sizeof goalText,
                  "goal < %.1f %% of a core over %d s at a load below 1 (load %.2f here); "
                  "floor: %s",
                  rested.goal, seconds, load, rested.schedule);
    PrintCountedFigure(reporter, name, rested.schedule, "cpu_share_pct", "%.3f %%", rested.goal,
                       goalText);
    PrintCountedFigure(reporter, name, rested.schedule, "wakeups_per_s", "%.2f", -1,
                       "main thread's context switches per second; floor: the same schedule");
    PrintCountedFigure(reporter, name, bare, "cpu_share_pct", "%.3f %%", -1,
                       "beside the bare window at rest");
    PrintCountedFigure(reporter, name, bare, "threads_started", "%.0f", 0,
                       "goal: no thread started at rest");
    PrintCountedFigure(reporter, name, bare, "threads_ended", "%.0f", -1,
                       "threads ended at rest (each counted up to its last reading)");
    PrintCountedFigure(reporter, name, bare, "processes_started", "%.0f", -1,
                       "processes started at rest");
    PrintCountedFigure(reporter, name + std::string("Callgrind"), bare + "Callgrind",
                       "M_instructions_per_min", "%.1f M", -1,
                       "instructions in a minute under callgrind (load does not move it)");
    double ours = 0;
    double schedule = 0;
    if (reporter.counterOf(name + "Callgrind", "M_instructions_per_min", &ours) &&
        reporter.counterOf(rested.schedule + std::string("Callgrind"), "M_instructions_per_min",
                           &schedule) &&
        schedule > 0) {
      char oursText[32];
      char scheduleText[32];
      std::snprintf(oursText, sizeof oursText, "%.1f M", ours);
      std::snprintf(scheduleText, sizeof scheduleText, "%.1f M", schedule);
      const double ratio = ours / schedule;
      PrintFigureRow(name + "Callgrind M_instructions_per_min", oursText, scheduleText, ratio,
                     "<= 1.1x the same schedule's instructions under callgrind; floor: " +
                         std::string(rested.schedule) + "Callgrind" +
                         (ratio > kInstructionsGoalRatio ? "  ** over its goal **" : ""));
    }
  }
  if (!ThreadReport().empty()) {
    std::printf("\nrun time per thread in the window (/proc/<pid>/task/<tid>/schedstat):\n%s",
                ThreadReport().c_str());
  }
  return 0;
}
