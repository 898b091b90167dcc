/*
 * Checks how event names are encoded, that a set made through one handle is seen through another,
 * and that creating an event replaces a leftover of the same name. The events are real semaphores,
 * so names carry the process id to keep parallel runs apart.
 */
#include "platform/named_event.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace tarnwick::platform {
namespace {

std::string UniqueName(const char* what) {
  return std::string("Global\\tarnwick-test-") + what + "-" + std::to_string(::getpid());
}

TEST(NamedEventTest, ObjectNames) {
  const std::string uid = std::to_string(::geteuid());
  EXPECT_EQ(NamedEventObjectName("Global\\Tarnwick-fast-core-stop"),
            "/u" + uid + ".Global%5CTarnwick-fast-core-stop");
  EXPECT_EQ(NamedEventObjectName("a/b%c"), "/u" + uid + ".a%2Fb%25c");
  EXPECT_EQ(NamedEventObjectName(""), "");
  // Even the shortest prefix, "/u0.", takes 4 characters, and 254 is over the limit of 251.
  EXPECT_EQ(NamedEventObjectName(std::string(250, 'x')), "");
}

TEST(NamedEventTest, SetIsSeenByAnOpenerAndStaysSet) {
  const std::string name = UniqueName("set");
  std::uint32_t error = 0;
  auto event = NamedEvent::Create(name, &error);
  ASSERT_TRUE(event) << error;
  // The object name starts with a slash that its file name lacks, hence substr(1).
  EXPECT_EQ(std::filesystem::status("/dev/shm/sem." + NamedEventObjectName(name).substr(1))
                    .permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto opened = NamedEvent::Open(name, &error);
  ASSERT_TRUE(opened) << error;
  EXPECT_FALSE(opened->wait(20));

  // Whether the wait starts before or after the set, it succeeds, because the count stays up until
  // taken and each waiter puts it back.
  std::thread waiter([&opened] { EXPECT_TRUE(opened->wait(5000)); });
  ASSERT_TRUE(event->set(&error));
  waiter.join();
  EXPECT_TRUE(opened->wait(0));  // manual reset: still set
  EXPECT_TRUE(event->wait(0));

  event.reset();  // the creator removes the name
  EXPECT_FALSE(NamedEvent::Open(name, &error));
  EXPECT_NE(error, 0u);
}

TEST(NamedEventTest, LeftoverOfACrashedRunIsReplaced) {
  const std::string name = UniqueName("stale");
  std::uint32_t error = 0;
  auto leftover = NamedEvent::Create(name, &error);
  ASSERT_TRUE(leftover);
  ASSERT_TRUE(leftover->set(&error));
  // Create unlinks the name and makes a new semaphore with a count of 0. The leftover handle stays
  // alive because its destructor would remove the name, which a crash does not do.
  auto fresh = NamedEvent::Create(name, &error);
  ASSERT_TRUE(fresh) << error;
  auto opened = NamedEvent::Open(name, &error);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->wait(0));  // the new one, not the old set one
}

}  // namespace
}  // namespace tarnwick::platform
