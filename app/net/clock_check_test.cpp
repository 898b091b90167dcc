/*
 * Checks the clock measurement in two layers: conclude() directly on lists of answers, and
 * measure() through scripted replies on a virtual clock. The full runs place the local clock 30 s
 * ahead, so the expected skews can be worked out by hand. Both layers also compare the log line,
 * which shows the sorted answers and how many agreed.
 */
#include "app/net/clock_check.h"

#include <gtest/gtest.h>

#include "app/net/clock_skew.h"
#include "app/testing/test_printers.h"
#include "testing/fake_http_transport.h"
#include "testing/virtual_scheduler.h"

namespace tarnwick::app {
namespace {

using namespace std::chrono_literals;

// The skew record and the source list are process-wide, so they are reset here to keep one test
// from leaking into the next.
class ClockCheckTest : public ::testing::Test {
 protected:
  ClockCheckTest() { resetClockSkewForTesting(); }
  ~ClockCheckTest() override {
    resetClockSkewForTesting();
    ClockCheck::setSourcesForTesting({});
  }
  VirtualScheduler clock_;
};

TEST(ClockCheckConcludeTest, MedianOfAgreeingAnswers) {
  // The first list is unsorted on purpose. The two lists of four differ in one value: 0 is 4 s
  // from a median of 4 and agrees, but 6 s from a median of 6 and does not. The last pair lies so
  // far apart that an int subtraction would overflow.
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
      {{-2147483647, 2147483647}, {},
       "时钟: 几家授时对不上(-2147483647/2147483647),这次不下结论"},
  };
  for (const auto& c : cases) {
    QStringList lines;
    EXPECT_EQ(ClockCheck::conclude(c.answers, [&](const QString& l) { lines.append(l); }),
              c.result);
    EXPECT_EQ(lines, QStringList{QString::fromUtf8(c.line)});
  }
}

TEST_F(ClockCheckTest, MeasureAsksEverySourceWithHeadAndTakesTheMiddleOfTheExchange) {
  FakeHttpTransport http;
  ClockCheck::setSourcesForTesting(
      {"https://t1.example/", "https://t2.example/", "https://t3.example/", "https://t4.example/"});
  // Local clock 30 s ahead; answers take 4 s, so the middle is 2 s later.
  clock_.setWall(VirtualScheduler::kStartWallMs + 30'000);
  // Four seconds is longer than the 3 s given to measure(), yet the reply counts because one()
  // allows twice that, 6 s.
  auto dated = [](const char* date) {
    return FakeHttpTransport::ok("", 204).withHeader("Date", QString::fromLatin1(date)).after(4s);
  };
  http.on("https://t1.example/", dated("Sun, 15 Jun 2025 12:00:02 GMT"));  // 30
  http.on("https://t2.example/", dated("Sun, 15 Jun 2025 12:00:00 GMT"));  // 32
  http.on("https://t3.example/", FakeHttpTransport::ok("").after(1s));     // no Date
  // Never answers, so the round can end only through the time limit in one().
  http.on("https://t4.example/", FakeHttpTransport::hang());

  QStringList lines;
  const auto skew =
      clock_.runUntilDone(ClockCheck::measure(3s, [&](const QString& l) { lines.append(l); }));
  // Sent at 12:00:30 and answered at 12:00:34, the middle is 12:00:32. The two dates give 30 and
  // 32, and the upper one is the median of a pair.
  EXPECT_EQ(skew, 32);
  EXPECT_EQ(lines, QStringList{"时钟: 公共授时量到偏差 32 秒(正数=本机快;2/2 家一致:30/32)"});
  EXPECT_FALSE(clockSkewSeconds());  // storing it is the caller's business
  ASSERT_EQ(http.requests().size(), 4);
  const HttpRequest& r = http.requests()[0];
  EXPECT_EQ(r.method, "HEAD");
  EXPECT_TRUE(r.ownClient);
  EXPECT_EQ(r.connectTimeout, 3s);
  // Asked for in another case than the one it was set in: header names ignore case.
  EXPECT_EQ(headerValue(r.headers, u"Cache-Control"), "no-cache");
  EXPECT_EQ(headerValue(r.headers, u"pragma"), "no-cache");
}

TEST_F(ClockCheckTest, ADateTooFarOffForSecondsInAnIntIsNoAnswer) {
  FakeHttpTransport http;
  ClockCheck::setSourcesForTesting(
      {"https://t1.example/", "https://t2.example/", "https://t3.example/"});
  clock_.setWall(VirtualScheduler::kStartWallMs + 30'000);
  auto dated = [](const char* date) {
    return FakeHttpTransport::ok("", 204).withHeader("Date", QString::fromLatin1(date)).after(4s);
  };
  // Some 2.5e11 seconds ahead of the local clock, far below the smallest int once taken as a skew;
  // narrowed, it would turn into an arbitrary number.
  http.on("https://t1.example/", dated("Fri, 31 Dec 9999 23:59:59 GMT"));
  http.on("https://t2.example/", dated("Sun, 15 Jun 2025 12:00:02 GMT"));
  http.on("https://t3.example/", dated("Sun, 15 Jun 2025 12:00:00 GMT"));
  QStringList lines;
  const auto skew =
      clock_.runUntilDone(ClockCheck::measure(3s, [&](const QString& l) { lines.append(l); }));
  EXPECT_EQ(skew, 32);
  // The count reads 2/2, not 2/3: the rejected date is dropped before the conclusion and does not
  // weigh on the median.
  EXPECT_EQ(lines, QStringList{"时钟: 公共授时量到偏差 32 秒(正数=本机快;2/2 家一致:30/32)"});
}

}  // namespace
}  // namespace tarnwick::app
