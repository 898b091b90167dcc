// The real core runner, with small system programs standing in for the core.

#include "app/connection/core_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

namespace tarnwick::app {
namespace {

// Runs the event loop until `done` holds; false when it did not within 20 s.
bool spinUntil(const std::function<bool()>& done) {
  // `done` is tested ahead of the deadline on each pass, so a condition met by the last batch of
  // events still counts.
  QDeadlineTimer guard(20000);
  while (!done()) {
    if (guard.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

// Collects what a run emits. The connected lambdas write through `this`, so the object must stay
// where it is after watch().
struct Seen {
  QStringList out;
  QStringList err;
  int closed = 0;

  void watch(CoreRun& run) {
    QObject::connect(&run, &CoreRun::outLine, [this](const QString& l) { out.append(l); });
    QObject::connect(&run, &CoreRun::errLine, [this](const QString& l) { err.append(l); });
    QObject::connect(&run, &CoreRun::outClosed, [this] { ++closed; });
  }
};

// Children of this process running `program` (by its short name).
int childrenNamed(const QString& program) {
  int count = 0;
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat("/proc/" + pid + "/stat");
    // A process may end between the listing and this open, and some folders here are no process;
    // both are skipped.
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(stat.readAll());
    // The short name may itself hold spaces or `)`, so the last `)` ends it. From `412 (sleep) S
    // 97 ...` comes the name `sleep`, and the rest splits into `S`, `97` and so on: rest[1] is the
    // parent's id.
    const qsizetype close = text.lastIndexOf(u')');
    const QString name = text.mid(text.indexOf(u'(') + 1, close - text.indexOf(u'(') - 1);
    const QStringList rest = text.mid(close + 2).split(u' ');
    if (name == program && rest.size() > 1 && rest[1].toLongLong() == ::getpid()) ++count;
  }
  return count;
}

TEST(ProcessCoreRunner, GivesLinesWithoutLineEndsAndMalformedBytesReplaced) {
  const auto runner = makeProcessCoreRunner("/usr/bin/printf");
  ASSERT_TRUE(runner->coreExists());
  QString error;
  // A CRLF line, an LF line, a blank one, invalid UTF-8 and a last line
  // without its end.
  const auto run = runner->start({R"(one\r\ntwo\n\n\xff\xfe tail)"}, &error);
  ASSERT_TRUE(run) << error.toStdString();
  Seen seen;
  seen.watch(*run);
  ASSERT_TRUE(spinUntil([&] { return seen.closed > 0; }));
  // Each of the two invalid bytes becomes its own U+FFFD, and the unended last line has to arrive
  // before outClosed, where the wait stops.
  EXPECT_EQ(seen.out, (QStringList{"one", "two", "", QStringLiteral(u"\uFFFD\uFFFD tail")}));
  EXPECT_TRUE(seen.err.isEmpty());
  EXPECT_EQ(seen.closed, 1);
}

TEST(ProcessCoreRunner, KillEndsTheProcessAndNothingFollows) {
  const auto runner = makeProcessCoreRunner("/bin/sleep");
  QString error;
  const auto run = runner->start({"30"}, &error);
  ASSERT_TRUE(run) << error.toStdString();
  Seen seen;
  seen.watch(*run);
  EXPECT_EQ(childrenNamed("sleep"), 1);
  run->kill();
  // An ended child keeps its /proc entry until its parent reaps it, so kill() must have done that
  // before returning.
  EXPECT_EQ(childrenNamed("sleep"), 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(seen.closed, 0);
  run->kill();  // harmless twice
}

TEST(ProcessCoreRunner, AMissingOrUnrunnableCoreIsReported) {
  QTemporaryDir dir;
  const QString plain = dir.filePath("kavo-core");
  QFile file(plain);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // The second path exists but was created without execute permission, so coreExists() has to look
  // at more than presence.
  for (const QString& path : {dir.filePath("missing"), plain}) {
    const auto runner = makeProcessCoreRunner(path);
    EXPECT_FALSE(runner->coreExists()) << path.toStdString();
    QString error;
    EXPECT_FALSE(runner->start({"-urltest"}, &error)) << path.toStdString();
    EXPECT_FALSE(error.isEmpty());
  }
}

}  // namespace
}  // namespace tarnwick::app
