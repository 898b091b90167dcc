/*
 * Checks the log functions end to end by installing a capturing sink and reading back what
 * arrived. One test covers exact bytes and the end of a scope, the other concurrent writers.
 */
#include "platform/debug_log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tarnwick::platform {
namespace {

TEST(DebugLogTest, PrefixesLinesAndCapturesThem) {
  CapturingSink sink;
  {
    ScopedDebugSink scoped(sink);
    DebugLog("\xE7\xAE\xA1\xE9\x81\x93\xE5\xB0\xB1\xE7\xBB\xAA");  // a Chinese text
    ChannelLog("bridge/vpn ok");
    // Empty text still produces a line holding just the prefix.
    DebugLog("");
  }
  DebugLog("after the scope: to standard error, not captured");
  EXPECT_EQ(sink.text(),
            "[tarnwick] \xE7\xAE\xA1\xE9\x81\x93\xE5\xB0\xB1\xE7\xBB\xAA\n"
            "[tarnwick/vpn] bridge/vpn ok\n"
            "[tarnwick] \n");
  EXPECT_EQ(sink.lines().size(), 3u);
  EXPECT_EQ(sink.lines()[1], "[tarnwick/vpn] bridge/vpn ok");
  EXPECT_TRUE(sink.contains("vpn ok"));
  sink.clear();
  EXPECT_TRUE(sink.lines().empty());
}

TEST(DebugLogTest, LinesFromManyThreadsStayWhole) {
  CapturingSink sink;
  // Declared after sink, so it is destroyed first and uninstalls the sink while that still exists.
  ScopedDebugSink scoped(sink);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) DebugLog("thread " + std::to_string(t) + " line");
    });
  }
  for (auto& thread : threads) thread.join();
  const auto lines = sink.lines();
  // 4 threads times 200 lines each.
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& line : lines) {
    // rfind with position 0 can match only at the start, making it a prefix test.
    EXPECT_TRUE(line.rfind("[tarnwick] thread ", 0) == 0 && line.ends_with(" line")) << line;
  }
}

}  // namespace
}  // namespace tarnwick::platform
