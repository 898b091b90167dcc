#include "app/base/diag_log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <climits>
#include <cstdio>

#include "app/async/current_scheduler.h"
#include "app/async/spawn.h"
#include "app/base/diag_log_file.h"
#include "app/base/diag_ring_file.h"
#include "app/base/scrubbed_head.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kPersistDelay = 2s;

struct State {
  QStringList ring;
  // The ring's entries as they are persisted: stamp and scrubbed line.
  QStringList scrubbed;
  // Entries added since the last save.
  qsizetype unsaved = 0;
  TimerHandle persistTimer;
  bool loaded = false;
  bool legacyRetired = false;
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

// An entry's stamp, "[MM-dd HH:mm:ss] ", as add() writes it.
constexpr qsizetype kStampChars = 17;
bool startsWithStamp(QStringView line) {
  if (line.size() < kStampChars) return false;
  static constexpr char16_t kShape[] = u"[00-00 00:00:00] ";
  for (qsizetype i = 0; i < kStampChars; ++i) {
    const bool digit = kShape[i] == u'0';
    if (digit ? !(line[i] >= u'0' && line[i] <= u'9') : line[i] != kShape[i]) return false;
  }
  return true;
}

// Stored lines as the entries they were: a line that starts with a stamp
// starts one, any other goes on the one before (lines before the first
// stamp, the end of an entry whose start was not kept, make one of their
// own).
QStringList entriesOf(const QStringList& lines) {
  QStringList entries;
  for (const QString& line : lines) {
    if (entries.isEmpty() || startsWithStamp(line)) {
      entries.append(line);
    } else {
      entries.last() += QLatin1Char('\n') + line;
    }
  }
  return entries;
}

void trimRing(QStringList& ring) {
  if (ring.size() > DiagLog::kRingLines) ring.remove(0, ring.size() - DiagLog::kRingLines);
}

// Hands the ring to its file, which takes only what is new since the last
// save. The file's work runs on its own thread; nothing here waits for it.
void persistRing() {
  State& s = state();
  if (!s.store.path) return;
  const QString path = s.store.path();
  if (path.isEmpty()) return;
  DiagRingFile::save(path, s.scrubbed, static_cast<int>(std::min<qsizetype>(s.unsaved, INT_MAX)));
  s.unsaved = 0;
  if (!s.legacyRetired && s.store.retireLegacy) {
    s.legacyRetired = true;  // first: the store may log
    s.store.retireLegacy();
  }
}

// The application's thread, when a line comes from another one: Qt reports
// errors (qCritical, qFatal) on whatever thread they happen, the network's,
// the web engine's or a pool's. Before the application exists there is no
// other thread to come from.
QObject* mainThreadObjectIfElsewhere() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || app->thread() == QThread::currentThread()) return nullptr;
  return app;
}

}  // namespace

void DiagLog::add(const QString& line) {
  try {
    // The ring, its persist timer and the file log's queue belong to the
    // application's thread: a line from another thread is handed to it, in
    // the order that thread logged its lines, and taken there like any other.
    if (QObject* app = mainThreadObjectIfElsewhere()) {
      QMetaObject::invokeMethod(app, [line] { add(line); }, Qt::QueuedConnection);
      return;
    }
    // A line that carries a long outside text (a panel's reply, a
    // program's output) is cut before it is scrubbed, and says so. What is
    // kept of it is its scrubbed start: cut where its text was cut, it no
    // longer reads whole to the scrubber.
    const ScrubbedHead head = scrubbedHead(line, kLineChars);
    QString scrubbed = head.text;
    QString kept = line;
    if (head.cut) {
      scrubbed += QStringLiteral("…(这一行共 %1 个字符,太长,只记下开头)").arg(line.size());
      kept = scrubbed;
    }
    printToConsole(scrubbed);
    if (DiagLogFile::enabled()) DiagLogFile::write(scrubbed);

    State& s = state();
    // A line logged before start-up installed the clock still counts: it is
    // stamped with the system's time and persisted with the next one.
    Scheduler* clock = installedScheduler();
    const QDateTime now = clock ? clock->wallNow() : QDateTime::currentDateTime();
    const QString stamp = QLatin1Char('[') + now.toString(QStringLiteral("MM-dd HH:mm:ss")) +
                          QStringLiteral("] ");
    s.ring.append(stamp + kept);
    s.scrubbed.append(stamp + scrubbed);
    trimRing(s.ring);
    trimRing(s.scrubbed);
    ++s.unsaved;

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

QCoro::Task<QStringList> DiagLog::loadEntries() {
  State& s = state();
  // What is stored is of use only while nothing was logged in this run.
  if (!s.loaded && s.ring.isEmpty()) {
    try {
      std::optional<QStringList> stored;
      const QString path = s.store.path ? s.store.path() : QString();
      if (!path.isEmpty()) stored = DiagRingFile::load(path, kRingLines);
      if (!stored && s.store.legacy) {
        const QString text = (co_await s.store.legacy()).value_or(QString());
        if (!text.isEmpty()) stored = text.split(QLatin1Char('\n'));
      }
      if (stored && !stored->isEmpty() && s.ring.isEmpty()) {
        // What was stored is scrubbed already.
        s.ring = entriesOf(*stored);
        trimRing(s.ring);
        s.scrubbed = s.ring;
      }
    } catch (...) {
      // An unreadable earlier log is simply not shown.
    }
  }
  s.loaded = true;
  // A copy: QCoro moves from an lvalue handed to co_return.
  co_return QStringList(s.ring);
}

QCoro::Task<QString> DiagLog::load() { co_return text(co_await loadEntries()); }

QString DiagLog::text(const QStringList& entries) {
  return entries.isEmpty() ? QStringLiteral("(暂无)") : entries.join(QLatin1Char('\n'));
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

void DiagLog::settleForTest() { DiagRingFile::settle(); }

void DiagLog::resetForTest() {
  State& s = state();
  s.ring.clear();
  s.scrubbed.clear();
  s.unsaved = 0;
  s.persistTimer = {};
  s.loaded = false;
  s.legacyRetired = false;
  DiagRingFile::resetForTest();
}

}  // namespace tarnwick::app
