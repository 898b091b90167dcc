/*
 * Checks sealing at two levels. SealWithKey and OpenWithKey get key, binding and optional entropy
 * from the caller, so those tests need no key file and can damage single bytes at known offsets.
 * SealForUser and OpenForUser work with the key file at UserKeyPath, so the UserKeyTest cases run
 * in a temporary home and check the file's state as well as the result. Sealing may create or
 * replace that file; opening must not create it.
 */
#include "platform/user_data_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/folders.h"
#include "testing/temp_home.h"

namespace tarnwick::platform {
namespace {

using tarnwick::testing::TempHomeTest;

const std::string kUKey(kUserKeyBytes, 'k');
// Joined without a separator the two fields read "machine-a1000", exactly like the pair
// "machine-a1" and "000" that must fail below.
const ProtectionBinding kBinding{"machine-a", "1000"};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

unsigned FileModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so comparing with
  // 0600 rules those out too.
  return st.st_mode & 07777;
}

TEST(UserDataProtection, SealedBytesOpenOnlyUnderTheSameKeyAndBinding) {
  // The length is explicit because the literal holds a NUL: without it the string would stop after
  // 7 characters instead of 14.
  const std::string plain = std::string("secret \0 bytes", 14);
  const auto sealed = SealWithKey(kUKey, kBinding, plain);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->find("secret"), std::string::npos);
  EXPECT_EQ(sealed->substr(0, 4), "TWDP");
  EXPECT_EQ(OpenWithKey(kUKey, kBinding, *sealed), plain);

  // A fresh nonce each time: sealing twice never gives the same bytes.
  EXPECT_NE(SealWithKey(kUKey, kBinding, plain), sealed);

  const std::string otherKey(kUserKeyBytes, 'x');
  EXPECT_FALSE(OpenWithKey(otherKey, kBinding, *sealed));
  EXPECT_FALSE(OpenWithKey(kUKey, {"machine-b", "1000"}, *sealed));
  EXPECT_FALSE(OpenWithKey(kUKey, {"machine-a", "1001"}, *sealed));
  // Field boundaries count: the same characters split otherwise differ.
  EXPECT_FALSE(OpenWithKey(kUKey, {"machine-a1", "000"}, *sealed));
}

TEST(UserDataProtection, EntropyIsBoundInAndMustMatchToOpen) {
  const auto sealed = SealWithKey(kUKey, kBinding, "value", "Purpose.one.v1");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(OpenWithKey(kUKey, kBinding, *sealed, "Purpose.one.v1"), "value");
  EXPECT_FALSE(OpenWithKey(kUKey, kBinding, *sealed, "Purpose.two.v1"));
  EXPECT_FALSE(OpenWithKey(kUKey, kBinding, *sealed));
  // Values sealed without entropy keep opening without it.
  EXPECT_EQ(OpenWithKey(kUKey, kBinding, *SealWithKey(kUKey, kBinding, "old")), "old");
  EXPECT_FALSE(
      OpenWithKey(kUKey, kBinding, *SealWithKey(kUKey, kBinding, "old"), "Purpose.one.v1"));
}

TEST(UserDataProtection, DamagedOrForeignBytesNeverOpen) {
  const std::string sealed = *SealWithKey(kUKey, kBinding, "payload");
  // The offsets rely on this layout: the mark "TWDP" at 0 to 3, the version at 4, the nonce up to
  // 16, cipher text from 17, and the tag at the end.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"header only", sealed.substr(0, 17)},
      {"tag cut off", sealed.substr(0, sealed.size() - 1)},
      {"flipped cipher byte",
       [&] {
         auto s = sealed;
         s[18] ^= 1;
         return s;
       }()},
      {"flipped tag byte",
       [&] {
         auto s = sealed;
         s.back() ^= 1;
         return s;
       }()},
      {"flipped nonce byte",
       [&] {
         auto s = sealed;
         s[6] ^= 1;
         return s;
       }()},
      {"other version",
       [&] {
         auto s = sealed;
         s[4] = 2;
         return s;
       }()},
      {"plain text", "TWDP plain text that was never sealed"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(OpenWithKey(kUKey, kBinding, c.bytes)) << c.what;
  }
  EXPECT_FALSE(SealWithKey("short", kBinding, "x"));
  // An empty secret is valid: the result holds an empty string, whereas a failed open holds
  // nothing.
  EXPECT_EQ(OpenWithKey(kUKey, kBinding, *SealWithKey(kUKey, kBinding, "")), "");
}

class UserKeyTest : public TempHomeTest {};

TEST_F(UserKeyTest, FirstSealMakesAPrivateKeyThatLaterOpensUse) {
  const std::string path = UserKeyPath();
  ASSERT_EQ(path, ProductLocalDir() + "/keys/user.key");
  // Has to run before the first SealForUser, while no key file exists yet.
  EXPECT_FALSE(OpenForUser(*SealWithKey(kUKey, CurrentProtectionBinding(), "x")));

  const auto sealed = SealForUser("token-123");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(FileModeOf(path), 0600u);
  EXPECT_EQ(FileModeOf(ProductLocalDir() + "/keys"), 0700u);
  const std::string key = ReadFile(path);
  ASSERT_EQ(key.size(), kUserKeyBytes);

  EXPECT_EQ(OpenForUser(*sealed), "token-123");
  // Opening with the bytes read from disk shows that the file holds the raw key and that
  // SealForUser binds to CurrentProtectionBinding.
  EXPECT_EQ(OpenWithKey(key, CurrentProtectionBinding(), *sealed), "token-123");
  EXPECT_EQ(ReadFile(path), key) << "a second use keeps the key";
}

TEST_F(UserKeyTest, WithoutAKeyFileNothingOpensAndNothingIsMade) {
  const auto sealed = SealWithKey(kUKey, CurrentProtectionBinding(), "x");
  EXPECT_FALSE(OpenForUser(*sealed));
  struct stat st {};
  EXPECT_NE(::stat(UserKeyPath().c_str(), &st), 0);
}

TEST_F(UserKeyTest, ADamagedKeyFileIsReplacedWhenSealing) {
  ASSERT_TRUE(EnsureDir(ProductLocalDir() + "/keys").ok);
  // The temporary stream closes at the end of this statement, so the five bytes are on disk before
  // the key is next read.
  std::ofstream(UserKeyPath()) << "short";
  const auto sealed = SealWithKey(kUKey, CurrentProtectionBinding(), "x");
  EXPECT_FALSE(OpenForUser(*sealed));
  const auto fresh = SealForUser("y");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(ReadFile(UserKeyPath()).size(), kUserKeyBytes);
  EXPECT_EQ(OpenForUser(*fresh), "y");
}

TEST_F(UserKeyTest, NoProductFolderMeansNoProtection) {
  tempHome_.setEnv("HOME", std::nullopt);
  tempHome_.setEnv("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(UserKeyPath(), "");
  EXPECT_FALSE(SealForUser("x"));
}

TEST(UserDataProtection, BindingNamesThisMachineAndUser) {
  const ProtectionBinding b = CurrentProtectionBinding();
  EXPECT_FALSE(b.machineId.empty());
  EXPECT_EQ(b.userId, std::to_string(::getuid()));
  // Values sealed earlier open only if the binding comes out the same on each call.
  EXPECT_EQ(CurrentProtectionBinding(), b);
}

}  // namespace
}  // namespace tarnwick::platform
