#include "app/net/clock_check.h"

#include <gtest/gtest.h>

#include "app/testing/test_printers.h"
#include "testing/fake_http_transport.h"
#include "testing/virtual_scheduler.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

// The virtual wall clock starts at 2025-06-15T12:00:00Z.
const QString kNowDate = QStringLiteral("Sun, 15 Jun 2025 12:00:00 GMT");

class ClockSkewTest : public ::testing::Test {
 protected:
  ClockSkewTest() { resetClockSkewForTesting(); }
  ~ClockSkewTest() override {
    resetClockSkewForTesting();
    ClockCheck::setSourcesForTesting({});
  }
  VirtualScheduler clock_;
};

TEST_F(ClockSkewTest, DateHeadersGiveAnHttpSkewThatIsAlwaysStale) {
  const struct {
    std::optional<QString> date;
    qint64 wallOffsetMs;  // local clock against kNowDate
    std::optional<int> seconds;
  } cases[] = {
      {kNowDate, 90'000, 90},
      {kNowDate, -90'000, -90},
      {kNowDate, 1'999, 1},    // truncated toward zero
      {kNowDate, -1'999, -1},  // toward zero, not down
      {kNowDate, 0, 0},
      {std::nullopt, 5'000, {}},
      {QString(), 5'000, {}},
      {QStringLiteral("yesterday"), 5'000, {}},
      // Too far off to be a skew at all: nothing is recorded.
      {QStringLiteral("Fri, 31 Dec 9999 23:59:59 GMT"), 0, {}},
  };
  for (const auto& c : cases) {
    resetClockSkewForTesting();
    clock_.setWall(VirtualScheduler::kStartWallMs + c.wallOffsetMs);
    recordClockSkewFromDate(c.date);
    EXPECT_EQ(clockSkewSeconds(), c.seconds) << c.wallOffsetMs;
    EXPECT_EQ(clockSkewSource(), c.seconds ? std::optional<QString>("http") : std::nullopt);
    EXPECT_TRUE(clockSkewIsStale());
    EXPECT_EQ(clockCorrectionMs(), c.seconds ? -1000LL * *c.seconds : 0);
  }
}

TEST_F(ClockSkewTest, AMeasurementWinsOverDateHeadersForGood) {
  recordClockSkewFromDate(kNowDate);
  recordClockSkewFromCheck(-7);
  EXPECT_EQ(clockSkewSource(), "ntp");
  EXPECT_EQ(clockSkewMeasuredAt(), VirtualScheduler::kStartWallMs);
  clock_.setWall(VirtualScheduler::kStartWallMs + 60'000);
  recordClockSkewFromDate(kNowDate);
  EXPECT_EQ(clockSkewSeconds(), -7);
  EXPECT_EQ(clockCorrectionMs(), 7000);
  clock_.advance(700s);  // stale now, and still no Date header counts
  recordClockSkewFromDate(kNowDate);
  EXPECT_EQ(clockSkewSeconds(), -7);
}

TEST_F(ClockSkewTest, MeasurementGoesStaleAfter600sOrWhenTheWallClockMoves) {
  recordClockSkewFromCheck(3);
  EXPECT_FALSE(clockSkewIsStale());
  clock_.advance(599s);
  EXPECT_FALSE(clockSkewIsStale());
  clock_.advance(1s);
  EXPECT_TRUE(clockSkewIsStale());

  for (const qint64 shiftMs : {5'001, -5'001}) {
    recordClockSkewFromCheck(3);
    clock_.setWall(clock_.wallMs() + shiftMs);
    EXPECT_TRUE(clockSkewIsStale()) << shiftMs;
  }
  recordClockSkewFromCheck(3);
  clock_.setWall(clock_.wallMs() + 5'000);
  EXPECT_FALSE(clockSkewIsStale());
}

TEST(ClockCheckConcludeTest, MedianOfAgreeingAnswers) {
  const struct {
    QList<int> answers;
    std::optional<int> result;
    const char* line;
  } cases[] = {
      {{40, 12, 13}, 13, "时钟: 公共授时量到偏差 13 秒(正数=本机快;2/3 家一致:12/13/40)"},
      {{3, 30}, {}, "时钟: 几家授时对不上(3/30),这次不下结论"},
      {{5}, {}, "时钟: 只问到 1 家公共授时,不下结论"},
      {{}, {}, "时钟: 只问到 0 家公共授时,不下结论"},
      {{1, 2}, 2, "时钟: 公共授时量到偏差 2 秒(正数=本机快;2/2 家一致:1/2)"},
      {{-100, 0, 4, 200}, 4, "时钟: 公共授时量到偏差 4 秒(正数=本机快;2/4 家一致:-100/0/4/200)"},
      {{-100, 0, 6, 200}, {}, "时钟: 几家授时对不上(-100/0/6/200),这次不下结论"},
  };
  for (const auto& c : cases) {
    QStringList lines;
    EXPECT_EQ(ClockCheck::conclude(c.answers, [&](const QString& l) { lines.append(l); }),
              c.result);
    EXPECT_EQ(lines, QStringList{QString::fromUtf8(c.line)});
  }
}

TEST_F(ClockSkewTest, MeasureAsksEverySourceWithHeadAndTakesTheMiddleOfTheExchange) {
  FakeHttpTransport http;
  ClockCheck::setSourcesForTesting(
      {"https://t1.example/", "https://t2.example/", "https://t3.example/", "https://t4.example/"});
  // Local clock 30 s ahead; answers take 4 s, so the middle is 2 s later.
  clock_.setWall(VirtualScheduler::kStartWallMs + 30'000);
  auto dated = [](const char* date) {
    return FakeHttpTransport::ok("", 204).withHeader("Date", QString::fromLatin1(date)).after(4s);
  };
  http.on("https://t1.example/", dated("Sun, 15 Jun 2025 12:00:02 GMT"));  // 30
  http.on("https://t2.example/", dated("Sun, 15 Jun 2025 12:00:00 GMT"));  // 32
  http.on("https://t3.example/", FakeHttpTransport::ok("").after(1s));     // no Date
  http.on("https://t4.example/", FakeHttpTransport::hang());

  QStringList lines;
  const auto skew =
      clock_.runUntilDone(ClockCheck::measure(3s, [&](const QString& l) { lines.append(l); }));
  EXPECT_EQ(skew, 32);
  EXPECT_EQ(lines, QStringList{"时钟: 公共授时量到偏差 32 秒(正数=本机快;2/2 家一致:30/32)"});
  EXPECT_FALSE(clockSkewSeconds());  // storing it is the caller's business
  ASSERT_EQ(http.requests().size(), 4);
  const HttpRequest& r = http.requests()[0];
  EXPECT_EQ(r.method, "HEAD");
  EXPECT_TRUE(r.ownClient);
  EXPECT_EQ(r.connectTimeout, 3s);
  EXPECT_EQ(headerValue(r.headers, u"Cache-Control"), "no-cache");
  EXPECT_EQ(headerValue(r.headers, u"pragma"), "no-cache");
}

}  // namespace
}  // namespace tarnwick::app
