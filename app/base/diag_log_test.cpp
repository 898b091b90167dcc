#include "app/base/diag_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <cstdint>
#include <latch>
#include <stdexcept>
#include <thread>

#include "app/async/current_scheduler.h"
#include "app/async/spawn.h"
#include "app/base/diag_log_file.h"
#include "app/testing/store_test_fixture.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

class DiagLogTest : public StoreFixture {
 protected:
  static QString ringPath() { return QFileInfo(prefsPath()).path() + "/app_diag_log.txt"; }
  // The ring's file once every save asked has reached it, without the "\n"
  // that ends its last line; nothing when there is no file.
  static std::optional<QString> persisted() {
    DiagLog::settleForTest();
    if (!QFileInfo::exists(ringPath())) return std::nullopt;
    QString text = QString::fromUtf8(fileBytes(ringPath()));
    if (text.endsWith('\n')) text.chop(1);
    return text;
  }
  static QStringList persistedLines() { return persisted().value_or(QString()).split('\n'); }
  QString ringStamp() { return "[" + clock_.wallNow().toString("MM-dd HH:mm:ss") + "] "; }
};

TEST_F(DiagLogTest, TheRingKeepsTheLast300LinesStampedAsGiven) {
  for (int i = 1; i <= 301; ++i) DiagLog::add(QString("第 %1 行").arg(i));
  const QStringList ring = DiagLog::lines();
  ASSERT_EQ(ring.size(), 300);
  EXPECT_EQ(ring.first(), ringStamp() + "第 2 行");
  EXPECT_EQ(ring.last(), ringStamp() + "第 301 行");

  DiagLog::add("token=Ab12Cd34Ef56");
  EXPECT_EQ(DiagLog::lines().last(), ringStamp() + "token=Ab12Cd34Ef56")
      << "the ring is not scrubbed";
}

TEST_F(DiagLogTest, LinesBeforeTheClockIsInstalledAreKept) {
  // Logging never fails its caller, even before start-up installed the
  // clock: the line is stamped with the system's time and kept.
  Scheduler* installed = installedScheduler();
  setScheduler(nullptr);
  DiagLog::add("早于时钟的一行");
  setScheduler(installed);
  ASSERT_FALSE(DiagLog::lines().isEmpty());
  EXPECT_TRUE(DiagLog::lines().last().endsWith("] 早于时钟的一行"))
      << DiagLog::lines().last().toStdString();
}

TEST_F(DiagLogTest, TheRingIsPersistedScrubbedAtMostEvery2Seconds) {
  const quint64 prefsWrites = PrefsFile::instance().writes();
  DiagLog::add("一 token=Ab12Cd34Ef56");
  clock_.advance(1s);
  DiagLog::add("二");
  EXPECT_EQ(persisted(), std::nullopt);
  clock_.advance(1s);
  EXPECT_EQ(persisted(), DiagLog::lines().join('\n').replace("Ab12Cd34Ef56", "Ab***56"));
  EXPECT_THAT(persisted()->toStdString(), HasSubstr("二"));

  DiagLog::add("三");
  clock_.advance(1999ms);
  EXPECT_THAT(persisted()->toStdString(), Not(HasSubstr("三")));
  clock_.advance(1ms);
  EXPECT_THAT(persisted()->toStdString(), HasSubstr("三"));
  EXPECT_EQ(clock_.activeTimers(), 0);
  EXPECT_EQ(PrefsFile::instance().writes(), prefsWrites) << "the preference file is not written";
  EXPECT_FALSE(QFileInfo::exists(prefsPath()));
}

// A save costs the lines logged since the last one: they are appended, with
// no wait for the disk, until the file holds twice the ring, which then
// replaces it. The first save of a run replaces the last run's copy.
TEST_F(DiagLogTest, SavesAppendTheNewLinesAndReplaceTheFileOnlyWhenItHoldsTwiceTheRing) {
  ASSERT_TRUE(platform::EnsureDir(QFileInfo(ringPath()).path().toStdString()).ok);
  QFile earlier(ringPath());
  ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
  earlier.write("[01-01 00:00:00] 上次\n");
  earlier.close();

  DiagLog::setTestMode(true);  // saved at once
  const std::uint64_t durable = platform::DurableWritesSoFar();
  DiagLog::add("第 1 行 token=Ab12Cd34Ef56");
  EXPECT_EQ(persisted(), ringStamp() + "第 1 行 token=Ab***56");
  EXPECT_EQ(platform::DurableWritesSoFar() - durable, 1u);

  for (int i = 2; i <= 2 * DiagLog::kRingLines; ++i) DiagLog::add(QString("第 %1 行").arg(i));
  QStringList lines = persistedLines();
  ASSERT_EQ(lines.size(), 2 * DiagLog::kRingLines);
  EXPECT_EQ(lines.mid(DiagLog::kRingLines), DiagLog::lines());
  EXPECT_EQ(platform::DurableWritesSoFar() - durable, 1u) << "appended without a sync";

  DiagLog::add("再一行");
  EXPECT_EQ(persistedLines(), DiagLog::lines());
  EXPECT_EQ(platform::DurableWritesSoFar() - durable, 2u);

  // A new run reads what the file holds.
  DiagLog::resetForTest();
  DiagLog::settleForTest();
  const QStringList kept = persistedLines();
  EXPECT_EQ(run(DiagLog::load()), kept.join('\n'));
}

// Earlier versions kept the ring in the preference file: it is still read
// when the ring's file is missing, and left out of that file from its next
// write on, which the log does not make itself.
TEST_F(DiagLogTest, TheCopyInThePreferenceFileIsReadAndThenLeftOut) {
  writePrefs(nlohmann::ordered_json{{"app_diag_log", "[01-01 00:00:00] 旧版"}, {"pref_mode", "Rule"}});
  EXPECT_EQ(run(DiagLog::load()), "[01-01 00:00:00] 旧版");

  DiagLog::resetForTest();
  DiagLog::setTestMode(true);
  const quint64 prefsWrites = PrefsFile::instance().writes();
  DiagLog::add("新的一行");
  EXPECT_EQ(persisted(), ringStamp() + "新的一行");
  EXPECT_EQ(PrefsFile::instance().writes(), prefsWrites);
  EXPECT_EQ(fileJson().value("app_diag_log", ""), "[01-01 00:00:00] 旧版");

  run(Store::saveMode("Global"));
  EXPECT_FALSE(fileJson().contains("app_diag_log")) << fileJson().dump();
  EXPECT_EQ(fileJson().value("pref_mode", ""), "Global");
}

TEST_F(DiagLogTest, InTestModeTheRingIsPersistedAtOnceAndNoFileLogIsWritten) {
  DiagLog::setTestMode(true);
  EXPECT_FALSE(DiagLogFile::enabled());
  DiagLog::add("立即");
  EXPECT_EQ(persisted(), ringStamp() + "立即");
  EXPECT_EQ(DiagLogFile::path(), std::nullopt);
  EXPECT_EQ(clock_.activeTimers(), 0);
}

TEST_F(DiagLogTest, LoadShowsThePersistedRingOnlyWhenNothingWasLoggedYet) {
  EXPECT_EQ(run(DiagLog::load()), "(暂无)");

  DiagLog::resetForTest();
  run(Store::setRaw(prefs_keys::kDiagLog, "[01-01 00:00:00] 上次\n[01-01 00:00:01] 上次二"));
  EXPECT_EQ(run(DiagLog::load()), "[01-01 00:00:00] 上次\n[01-01 00:00:01] 上次二");
  EXPECT_EQ(DiagLog::lines().size(), 2);

  DiagLog::resetForTest();
  DiagLog::add("App 启动");
  EXPECT_EQ(run(DiagLog::load()), ringStamp() + "App 启动");
}

// An entry may hold line breaks (a panel's message): its file keeps it as
// lines, read back as the entry they were. A line that starts with a stamp
// starts an entry; lines before the first one make one of their own.
TEST_F(DiagLogTest, EntriesWithLineBreaksAreReadBackWhole) {
  DiagLog::setTestMode(true);
  DiagLog::add("后台说=password:\n  Zq7Wv2Lm9Xc4Rt8KpHs\n\n[12-18 09:50:23] 仿冒的时间");
  DiagLog::add("下一条");
  const QStringList stored = persistedLines();
  ASSERT_EQ(stored.size(), 5);
  DiagLog::resetForTest();
  run(DiagLog::load());
  EXPECT_EQ(DiagLog::lines(),
            QStringList({stored.mid(0, 3).join('\n'), stored[3], stored[4]}))
      << "a stamp-like line of an entry, scrubbed whole when stored, shows apart";
  EXPECT_THAT(stored.join('\n').toStdString(), Not(HasSubstr("Zq7Wv2Lm9Xc4Rt8KpHs")));

  // The copy earlier versions kept in the preference file, read when there
  // is no ring file.
  DiagLog::resetForTest();
  ASSERT_TRUE(QFile::remove(ringPath()));
  run(Store::setRaw(prefs_keys::kDiagLog, "上一条的后半\n续\n[01-01 00:00:00] 上次\n  续"));
  run(DiagLog::load());
  EXPECT_EQ(DiagLog::lines(), QStringList({"上一条的后半\n续", "[01-01 00:00:00] 上次\n  续"}));
}

TEST_F(DiagLogTest, LinesReachTheFileLogScrubbed) {
  DiagLog::add("连接 node1.example.com 203.0.113.9");
  DiagLogFile::flush();
  ASSERT_TRUE(DiagLogFile::path());
  EXPECT_THAT(fileBytes(*DiagLogFile::path()).toStdString(),
              HasSubstr(" 连接 ***.com 203.0.*.*\n"));
}

// A line longer than the log keeps (a panel's message or body of up to
// 4 MiB, a program's output) is cut before it is scrubbed and kept, and says
// so: the ring, the console, the file log and the ring's file hold its
// scrubbed start and the note, never the whole text. One that fits is kept
// as given.
TEST_F(DiagLogTest, ALongLineIsCutBeforeItIsScrubbedAndSaysSo) {
  DiagLog::setTestMode(false);
  const QString said = "接口 /api/web/plans: HTTP=500 后台说=";
  const auto note = [](qsizetype size) {
    return QString("…(这一行共 %1 个字符,太长,只记下开头)").arg(size);
  };
  struct Case {
    const char* name;
    QString line;
    QString kept;  // "" when the line fits
  };
  const QString fits = said + QString(DiagLog::kLineChars - said.size(), u'香');
  const QString chinese = said + QString(4 * 1024 * 1024, u'港');
  // A surrogate pair across the cut is left out whole.
  const QString flags = said + "a" + QString("🇭🇰").repeated(2048);
  const Case cases[] = {
      {"as long as a line may be", fits, ""},
      {"one character more", fits + "x", fits + note(fits.size() + 1)},
      {"a 4 MiB message", chinese, chinese.left(DiagLog::kLineChars) + note(chinese.size())},
      {"flags", flags, flags.left(DiagLog::kLineChars - 1) + note(flags.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString kept = ringStamp() + (c.kept.isEmpty() ? c.line : c.kept);
    DiagLog::add(c.line);
    EXPECT_EQ(DiagLog::lines().last(), kept);
    DiagLogFile::flush();
    ASSERT_TRUE(DiagLogFile::path());
    EXPECT_TRUE(QString::fromUtf8(fileBytes(*DiagLogFile::path()))
                    .endsWith(" " + kept.mid(ringStamp().size()) + "\n"));
    clock_.advance(2s);
    EXPECT_EQ(persistedLines().last(), kept);
  }
}

// Where the scrubbed text was cut, a secret may have been cut short of what
// makes the scrubber mask it; a long masked value before it makes the
// scrubbed start short enough to reach that cut. What is kept stops short
// of it, wherever in the secret the cut falls.
TEST_F(DiagLogTest, ASecretCutShortByTheCutIsNotKept) {
  const QString secret = "password=Zq7Wv2Lm9Xc4Rt8KpHs";
  const QString head = "后台说=token=" + QString(3000, 'A') + " " + QString("一些正常的话 ").repeated(100);
  for (const int into : {0, 3, 8, 9, 10, 11, 13, 14, 20}) {
    SCOPED_TRACE(into);
    QString line = head;
    line += QString(2 * DiagLog::kLineChars - line.size() - into - 1, u'x') + " " + secret;
    ASSERT_EQ(line.indexOf(secret) + into, 2 * DiagLog::kLineChars);
    line += QString(8000, u'x');
    DiagLog::add(line);
    const QString kept = DiagLog::lines().last();
    EXPECT_THAT(kept.toStdString(), HasSubstr("后台说=token=AA***AA 一些正常的话"));
    EXPECT_THAT(kept.toStdString(), Not(HasSubstr("Zq7")));
    EXPECT_TRUE(kept.endsWith(QString("…(这一行共 %1 个字符,太长,只记下开头)").arg(line.size())));
  }
}

// Qt reports errors on the thread they happen on: such a line, logged while
// the application's thread logs its own, reaches the ring, the file log and
// the persist timer on the application's thread, in its thread's order.
TEST_F(DiagLogTest, LinesFromAnotherThreadAreTakenOnTheApplicationsThreadInOrder) {
  constexpr int kEach = 40;
  std::latch start(2);
  std::thread worker([&start] {
    start.arrive_and_wait();
    for (int i = 0; i < kEach; ++i) DiagLog::add(QString("QtCriticalMsg: 网络线程 %1").arg(i));
  });
  start.arrive_and_wait();
  for (int i = 0; i < kEach; ++i) DiagLog::add(QString("主线程 %1").arg(i));
  worker.join();
  QStringList expected;
  for (int i = 0; i < kEach; ++i) expected << ringStamp() + QString("主线程 %1").arg(i);
  EXPECT_EQ(DiagLog::lines(), expected) << "the other thread's lines wait for the event loop";

  clock_.settle();
  for (int i = 0; i < kEach; ++i) expected << ringStamp() + QString("QtCriticalMsg: 网络线程 %1").arg(i);
  EXPECT_EQ(DiagLog::lines(), expected);
  clock_.advance(2s);
  EXPECT_EQ(persistedLines(), expected);
  EXPECT_EQ(clock_.activeTimers(), 0);
  ASSERT_TRUE(DiagLogFile::path());
  const QString file = QString::fromUtf8(fileBytes(*DiagLogFile::path()));
  EXPECT_EQ(file.count('\n'), 2 * kEach);
  EXPECT_THAT(file.toStdString(), HasSubstr(" QtCriticalMsg: 网络线程 39\n"));
}

TEST_F(DiagLogTest, EscapedAsyncErrorsAreLogged) {
  DiagLog::installAsyncErrorSink();
  spawn(
      []() -> QCoro::Task<> {
        throw std::runtime_error("boom");
        co_return;
      }(),
      "刷新节点");
  setAsyncErrorSink({});
  EXPECT_EQ(DiagLog::lines().last(), ringStamp() + "未捕获错误: boom | 刷新节点");
}

}  // namespace
}  // namespace tarnwick::app
