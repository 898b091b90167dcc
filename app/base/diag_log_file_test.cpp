/*
 * Checks the file log against real files while a hand-driven clock decides when its timer fires.
 * Tests queue lines, then advance the clock, reach the batch size or call flush(), and read the
 * file back to see what arrived. Sizes around the rotation limit are prepared by filling files
 * beforehand. The log's state is static and the file is opened once, so a second opening within a
 * test needs resetForTest() first.
 */
#include "app/base/diag_log_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>

#include "app/testing/store_test_fixture.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;

class DiagLogFileTest : public StoreFixture {
 protected:
  static QString logPath() { return DiagLogFile::folder() + "/app.log"; }
  // Splitting an empty string would give one empty entry, and a final line break would give an
  // extra one, so both are handled before lines are counted.
  static QStringList fileLines(const QString& path = logPath()) {
    QString text = QString::fromUtf8(fileBytes(path));
    if (text.endsWith('\n')) text.chop(1);
    return text.isEmpty() ? QStringList() : text.split('\n');
  }
  // Missing parent folders are created too, which lets a test turn "app.log.1" into a folder by
  // asking for a file inside it.
  static void makeFile(const QString& path, qint64 size) {
    ASSERT_TRUE(platform::EnsureDir(QFileInfo(path).path().toStdString()).ok);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray(size, 'x'));
  }
  static void writeLines(int from, int to) {
    for (int i = from; i <= to; ++i) DiagLogFile::write(QString("行 %1").arg(i));
  }
};

TEST_F(DiagLogFileTest, LinesAreStampedAndWrittenInBatches) {
  clock_.setWall(clock_.wallMs() + 42);
  const QString stamp = clock_.wallNow().toString("yyyy-MM-dd HH:mm:ss.zzz");
  ASSERT_THAT(stamp.toStdString(), ::testing::EndsWith(".042"));

  // 59 lines are one short of a batch, so only the timer can write them: nothing after 799 ms,
  // everything at 800 ms.
  writeLines(1, 59);
  EXPECT_EQ(DiagLogFile::path(), logPath());
  EXPECT_EQ(logPath(), QString::fromStdString(platform::ProductLocalDir()) + "/logs/app.log");
  clock_.advance(799ms);
  EXPECT_TRUE(fileLines().isEmpty());
  clock_.advance(1ms);
  ASSERT_EQ(fileLines().size(), 59);
  EXPECT_EQ(fileLines().first(), stamp + " 行 1");

  // Another 59 lines wait while the file stays at 59; the next line makes 60 waiting, and 59 + 60
  // gives 119. The timer started for this batch must be gone as well.
  writeLines(60, 118);
  EXPECT_EQ(fileLines().size(), 59);
  DiagLogFile::write("第 60 行一到就写");
  EXPECT_EQ(fileLines().size(), 119) << "the 60th waiting line forces the write";
  EXPECT_TRUE(DiagLogFile::pending().isEmpty());
  EXPECT_EQ(clock_.activeTimers(), 0);
}

TEST_F(DiagLogFileTest, AnOversizedFileIsRotatedAtOpening) {
  makeFile(logPath(), DiagLogFile::kRotateBytes + 1);
  makeFile(logPath() + ".1", 3);
  DiagLogFile::write("新的一行");
  DiagLogFile::flush();
  EXPECT_EQ(QFileInfo(logPath() + ".1").size(), DiagLogFile::kRotateBytes + 1);
  ASSERT_EQ(fileLines().size(), 1);
  EXPECT_THAT(fileLines().first().toStdString(), ::testing::EndsWith(" 新的一行"));

  DiagLogFile::resetForTest();
  // The limit itself is still allowed: 1048576 bytes stay in place, while 1048577 above were
  // moved. write() opens the file but only queues the line, so the size is unchanged.
  makeFile(logPath(), DiagLogFile::kRotateBytes);
  DiagLogFile::write("正好 1 MiB 的文件打开时不转");
  EXPECT_EQ(QFileInfo(logPath()).size(), DiagLogFile::kRotateBytes);
  EXPECT_EQ(QFileInfo(logPath() + ".1").size(), DiagLogFile::kRotateBytes + 1);
}

TEST_F(DiagLogFileTest, AFlushThatPassesTheLimitRotates) {
  // The stamp alone is longer than the 10 bytes left. Rotation follows the append, so the line
  // ends up in "app.log.1" and no "app.log" exists until the next flush.
  makeFile(logPath(), DiagLogFile::kRotateBytes - 10);
  DiagLogFile::write("这一行让文件超过一兆");
  DiagLogFile::flush();
  EXPECT_FALSE(QFileInfo::exists(logPath()));
  EXPECT_GT(QFileInfo(logPath() + ".1").size(), DiagLogFile::kRotateBytes);
  DiagLogFile::write("轮转之后");
  DiagLogFile::flush();
  ASSERT_EQ(fileLines().size(), 1);
  EXPECT_THAT(fileLines().first().toStdString(), ::testing::EndsWith(" 轮转之后"));
}

TEST_F(DiagLogFileTest, ARotationThatCannotRenameTruncatesInstead) {
  makeFile(logPath(), DiagLogFile::kRotateBytes + 1);
  makeFile(logPath() + ".1/keep", 1);  // a non-empty folder is in the way
  DiagLogFile::write("截断后");
  DiagLogFile::flush();
  ASSERT_EQ(fileLines().size(), 1);
  EXPECT_THAT(fileLines().first().toStdString(), ::testing::EndsWith(" 截断后"));
}

TEST_F(DiagLogFileTest, FailedWritesKeepAtMost200WaitingLines) {
  DiagLogFile::write("开始");
  DiagLogFile::flush();
  ASSERT_TRUE(QFile::remove(logPath()));
  ASSERT_TRUE(QDir().mkdir(logPath()));  // appending fails from now on

  writeLines(1, 150);
  DiagLogFile::flush();
  EXPECT_EQ(DiagLogFile::pending().size(), 150);
  writeLines(151, 200);
  EXPECT_EQ(DiagLogFile::pending().size(), 200);
  EXPECT_THAT(DiagLogFile::pending().first().toStdString(), ::testing::EndsWith(" 行 1"));
  writeLines(201, 201);
  EXPECT_TRUE(DiagLogFile::pending().isEmpty()) << "a batch beyond 200 lines is dropped";

  ASSERT_TRUE(QDir().rmdir(logPath()));
  writeLines(202, 203);
  DiagLogFile::flush();
  EXPECT_EQ(fileLines().size(), 2);
}

TEST_F(DiagLogFileTest, TheHeaderNamesVersionSystemAndFile) {
  DiagLogFile::header("1.4.0");
  DiagLogFile::flush();
  const QStringList lines = fileLines();
  ASSERT_EQ(lines.size(), 3);
  const QString stamp = clock_.wallNow().toString("yyyy-MM-dd HH:mm:ss.zzz ");
  EXPECT_EQ(lines[0], stamp + "════════ 启动 " +
                          clock_.wallNow().toString("yyyy-MM-ddTHH:mm:ss.zzz") + " ════════");
  EXPECT_THAT(lines[1].toStdString(), StartsWith((stamp + "版本=1.4.0 系统=linux ").toStdString()));
  EXPECT_THAT(lines[1].toStdString(), ::testing::HasSubstr(" 语言="));
  EXPECT_EQ(lines[2], stamp + "日志文件=" + logPath());
}

TEST_F(DiagLogFileTest, WithoutADataFolderThereIsNoFileLogButTheRingStillFills) {
  // With neither variable set there is no folder to open the log in, so the line is not queued for
  // a file either.
  tempHome_.setEnv("HOME", std::nullopt);
  tempHome_.setEnv("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(DiagLogFile::folder(), "");
  DiagLog::add("没有日志文件");
  EXPECT_EQ(DiagLogFile::path(), std::nullopt);
  EXPECT_TRUE(DiagLogFile::pending().isEmpty());
  EXPECT_THAT(DiagLog::lines().last().toStdString(), ::testing::EndsWith("] 没有日志文件"));
}

}  // namespace
}  // namespace tarnwick::app
