/*
 * Checks where the lock folder is placed and what acquiring and probing report for free, held,
 * leftover and unreachable locks. Environment variables are changed through the fixture's
 * temporary home to steer the folder choice.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "testing/temp_home.h"

namespace tarnwick::platform {
namespace {

class SingleInstanceTest : public testing::TempHomeTest {};

TEST_F(SingleInstanceTest, RuntimeFolderIsPrivateAndFallsBackToTheLocalFolder) {
  const std::string dir = InstanceRuntimeDir();
  EXPECT_EQ(dir, tempHome_.runtimeDir() + "/Tarnwick");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A relative path is ignored, so the folder under the data home is used.
  tempHome_.setEnv("XDG_RUNTIME_DIR", "relative/run");
  EXPECT_EQ(InstanceRuntimeDir(), tempHome_.dataHome() + "/Tarnwick/run");
}

TEST_F(SingleInstanceTest, TheFirstHolderKeepsTheLockAndTheProbeDoesNotTakeIt) {
  EXPECT_EQ(ProbeInstanceLock("app.one"), 0);  // no lock file yet
  // Starts at 1 so that the 0 below shows the call cleared it.
  std::uint32_t error = 1;
  EXPECT_EQ(AcquireInstanceLock("app.one", &error), InstanceLock::kAcquired);
  EXPECT_EQ(error, 0u);
  // Probing repeatedly leaves it held.
  EXPECT_EQ(ProbeInstanceLock("app.one"), 1);
  EXPECT_EQ(ProbeInstanceLock("app.one"), 1);
  // Another open of the same lock is another holder: refused.
  EXPECT_EQ(AcquireInstanceLock("app.one", &error), InstanceLock::kHeldElsewhere);
  // Other names and other users' folders are other locks.
  EXPECT_EQ(ProbeInstanceLock("app.two"), 0);
}

// The file exists but nobody has locked it, as after a process has ended.
TEST_F(SingleInstanceTest, ALockFileLeftByAnEndedRunIsFree) {
  { std::ofstream(InstanceRuntimeDir() + "/app.left.lock") << ""; }
  EXPECT_EQ(ProbeInstanceLock("app.left"), 0);
  std::uint32_t error = 0;
  EXPECT_EQ(AcquireInstanceLock("app.left", &error), InstanceLock::kAcquired);
}

TEST_F(SingleInstanceTest, UnreadableOrUnknownPlacesAreNotAnInstance) {
  { std::ofstream(InstanceRuntimeDir() + "/app.closed.lock") << ""; }
  ::chmod((InstanceRuntimeDir() + "/app.closed.lock").c_str(), 0);
  // Root passes the permission check whatever the file's mode, so the result 2 is expected only
  // for other users.
  if (::geteuid() != 0) {
    EXPECT_EQ(ProbeInstanceLock("app.closed"), 2);
  }

  // With all three unset no folder can be formed, so the probe gives 3 and acquiring fails with an
  // error code.
  tempHome_.setEnv("XDG_RUNTIME_DIR", std::nullopt);
  tempHome_.setEnv("XDG_DATA_HOME", std::nullopt);
  tempHome_.setEnv("HOME", std::nullopt);
  EXPECT_EQ(InstanceRuntimeDir(), "");
  EXPECT_EQ(ProbeInstanceLock("app.one"), 3);
  std::uint32_t error = 0;
  EXPECT_EQ(AcquireInstanceLock("app.one", &error), InstanceLock::kFailed);
  EXPECT_NE(error, 0u);
}

}  // namespace
}  // namespace tarnwick::platform
