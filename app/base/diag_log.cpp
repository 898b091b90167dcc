#include "app/base/diag_log.h"

#include <QDateTime>
#include <cstdio>

#include "app/async/current_scheduler.h"
#include "app/async/spawn.h"
#include "app/base/diag_log_file.h"
#include "app/base/scrub_diagnostics.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kPersistDelay = 2s;

struct State {
  QStringList ring;
  TimerHandle persistTimer;
  bool loaded = false;
  bool persisting = false;
  bool persistAgain = false;
  DiagLog::RingStore store;
};

// Never destroyed: lines may be logged until the very end of the process.
State& state() {
  static State* s = new State;
  return *s;
}

void printToConsole(const QString& scrubbed) {
  const QByteArray line = (QStringLiteral("TARNWICKDIAG ") + scrubbed + QLatin1Char('\n')).toUtf8();
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}

void trimRing(QStringList& ring) {
  if (ring.size() > DiagLog::kRingLines) ring.remove(0, ring.size() - DiagLog::kRingLines);
}

// Stores the ring, scrubbed like everything else that leaves memory. A line
// logged while the write is under way (the store logs its own failures)
// triggers one more write, so the newest ring is the one that stays.
void persistRing() {
  State& s = state();
  if (s.persisting) {
    s.persistAgain = true;
    return;
  }
  s.persisting = true;
  do {
    s.persistAgain = false;
    if (!s.store.save) break;
    const QString text = scrubDiagnostics(s.ring.join(QLatin1Char('\n')));
    spawn(s.store.save(text), QStringLiteral("诊断日志落盘"));
  } while (s.persistAgain);
  s.persisting = false;
}

}  // namespace

void DiagLog::add(const QString& line) {
  try {
    const QString scrubbed = scrubDiagnostics(line);
    printToConsole(scrubbed);
    if (DiagLogFile::enabled()) DiagLogFile::write(scrubbed);

    State& s = state();
    // A line logged before start-up installed the clock still counts: it is
    // stamped with the system's time and persisted with the next one.
    Scheduler* clock = installedScheduler();
    const QDateTime now = clock ? clock->wallNow() : QDateTime::currentDateTime();
    s.ring.append(QLatin1Char('[') + now.toString(QStringLiteral("MM-dd HH:mm:ss")) +
                  QStringLiteral("] ") + line);
    trimRing(s.ring);

    if (inTestMode()) {
      persistRing();
    } else if (clock && !s.persistTimer.isActive()) {
      s.persistTimer = clock->singleShot(kPersistDelay, [] {
        state().persistTimer = {};
        persistRing();
      });
    }
  } catch (...) {
    // Logging never fails its caller.
  }
}

QCoro::Task<QString> DiagLog::load() {
  State& s = state();
  if (!s.loaded && s.store.load) {
    try {
      const QString stored = (co_await s.store.load()).value_or(QString());
      if (!stored.isEmpty() && s.ring.isEmpty()) {
        s.ring = stored.split(QLatin1Char('\n'));
        trimRing(s.ring);
      }
    } catch (...) {
      // An unreadable earlier log is simply not shown.
    }
    s.loaded = true;
  }
  co_return s.ring.isEmpty() ? QStringLiteral("(暂无)") : s.ring.join(QLatin1Char('\n'));
}

QStringList DiagLog::lines() { return state().ring; }

void DiagLog::installAsyncErrorSink() {
  setAsyncErrorSink([](const QString& label, const QString& error) {
    add(QStringLiteral("未捕获错误: ") + error + QStringLiteral(" | ") + label);
  });
}

void DiagLog::setRingStore(RingStore store) { state().store = std::move(store); }

bool DiagLog::inTestMode() { return DiagLogFile::inTestMode(); }

void DiagLog::setTestMode(std::optional<bool> on) { DiagLogFile::setTestMode(on); }

void DiagLog::resetForTest() {
  State& s = state();
  s.ring.clear();
  s.persistTimer = {};
  s.loaded = false;
}

}  // namespace tarnwick::app
