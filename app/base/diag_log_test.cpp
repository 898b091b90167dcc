#include "app/base/diag_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/async/current_scheduler.h"
#include "app/async/spawn.h"
#include "app/testing/store_test_fixture.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

class DiagLogTest : public StoreFixture {
 protected:
  std::optional<QString> persisted() {
    Store::reload();
    return run(Store::getRaw(prefs_keys::kDiagLog));
  }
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
}

TEST_F(DiagLogTest, InTestModeTheRingIsPersistedAtOnceAndNoFileIsWritten) {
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

TEST_F(DiagLogTest, LinesReachTheFileLogScrubbed) {
  DiagLog::add("连接 node1.example.com 203.0.113.9");
  DiagLogFile::flush();
  ASSERT_TRUE(DiagLogFile::path());
  EXPECT_THAT(fileBytes(*DiagLogFile::path()).toStdString(),
              HasSubstr(" 连接 ***.com 203.0.*.*\n"));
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
