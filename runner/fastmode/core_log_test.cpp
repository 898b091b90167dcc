/*
 * Checks rotation, the in-memory tail and reopening against real files in a temporary home,
 * reading sizes while the log is still open, so written bytes must be visible at once.
 */
#include "runner/fastmode/core_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/temp_home.h"

namespace tarnwick::runner {
namespace {

class CoreLogTest : public tarnwick::testing::TempHomeTest {
 protected:
  std::string logPath() const { return tempHome_.root() + "/core.log"; }
  std::string oldPath() const { return tempHome_.root() + "/core.old.log"; }
};

TEST_F(CoreLogTest, RotatesAtTwoMegabytesAndKeepsTheTail) {
  CoreLog log;
  log.openForCore(logPath(), oldPath());
  // Leaves 10 bytes before the limit. The guard line is 13 characters plus CR LF, so 2097142 + 15
  // passes 2097152 and the file is moved before the line is written.
  const std::string big(static_cast<std::size_t>(kCoreLogRotateBytes) - 10, 'a');
  log.appendChunk(big);
  EXPECT_FALSE(std::filesystem::exists(oldPath()));
  log.appendLine("[guard] hello");
  EXPECT_EQ(std::filesystem::file_size(oldPath()), big.size());
  EXPECT_EQ(std::filesystem::file_size(logPath()), 15u);

  const std::string tail = log.tail();
  EXPECT_EQ(tail.size(), kCoreLogTailBytes);
  EXPECT_TRUE(tail.ends_with("aaa[guard] hello\r\n"));

  // Closed: lines still reach the tail, not the file; a new core empties
  // the tail and appends to the same file.
  log.close();
  log.appendLine("[exit] x");
  EXPECT_TRUE(log.tail().ends_with("[exit] x\r\n"));
  EXPECT_EQ(std::filesystem::file_size(logPath()), 15u);
  log.openForCore(logPath(), oldPath());
  EXPECT_EQ(log.tail(), "");
  log.appendChunk("more");
  // 15 bytes from before plus 4: reopening appends and does not truncate.
  EXPECT_EQ(std::filesystem::file_size(logPath()), 19u);
  EXPECT_EQ(std::filesystem::status(logPath()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace tarnwick::runner
