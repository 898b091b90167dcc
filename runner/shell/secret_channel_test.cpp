/*
 * Drives the secret channel end to end: calls go from an application-side MethodChannel through
 * the engine to a host registered on the other side, and the tests check both the reply and the
 * files left in a temporary home. The fixture supplies the engine, the host and short helpers for
 * set, get and delete, so each test starts with its own host object. Besides plain storing, the
 * cases cover refused names, occupied temporary names, blocked paths, files that do not open and a
 * relative product folder.
 */
#include "runner/shell/secret_channel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "bridge/channel_names.h"
#include "platform/user_data_protection.h"
#include "testing/channel_call.h"
#include "testing/temp_home.h"

namespace tarnwick::runner {
namespace {

namespace fs = std::filesystem;
using bridge::EncodableValue;
using bridge::MethodReply;
using tarnwick::testing::Args;
using tarnwick::testing::CallChannel;

const MethodReply kInvalidName = MethodReply::error("argument_error", "Invalid secret name");
const MethodReply kDeleteFailed = MethodReply::error("secret_delete_failed", "Cannot delete secret");
// Success without a value answers both a get that finds nothing and a delete that worked.
const MethodReply kNone = MethodReply::success();

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

unsigned ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class SecretChannelTest : public tarnwick::testing::TempHomeTest {
 protected:
  SecretChannelTest() { EXPECT_TRUE(host_.registerChannel(&engine_.hostMessenger())); }

  MethodReply set(const std::string& name, const EncodableValue& value) {
    return CallChannel(app_, "set", Args({{"name", name}, {"value", value}}));
  }
  MethodReply get(const std::string& name) {
    return CallChannel(app_, "get", Args({{"name", name}}));
  }
  MethodReply remove(const std::string& name) {
    return CallChannel(app_, "delete", Args({{"name", name}}));
  }

  fs::path folder() const { return fs::path(tempHome_.dataHome()) / "Tarnwick" / "secret"; }
  fs::path fileOf(const std::string& name) const { return folder() / (name + ".bin"); }

  // Names in the secret folder other than the secrets themselves.
  std::vector<std::string> strayFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) {
      if (entry.path().extension() != ".bin") names.push_back(entry.path().filename());
    }
    return names;
  }

  // Declared before host_ and app_, so it is already built when they are set up and is destroyed
  // after both.
  bridge::Engine engine_;
  SecretChannelHost host_;
  bridge::MethodChannel app_{engine_.appMessenger(), bridge::kSecretChannel};
};

TEST_F(SecretChannelTest, StoresReplacesReadsAndDeletesProtectedFiles) {
  EXPECT_EQ(set("subscription_key", "first"), MethodReply::success(true));
  // The second set must replace the first value; its non-ASCII part shows that the bytes come back
  // unchanged.
  EXPECT_EQ(set("subscription_key", "second 秘密"), MethodReply::success(true));
  EXPECT_EQ(get("subscription_key"), MethodReply::success("second 秘密"));

  const fs::path file = fileOf("subscription_key");
  EXPECT_EQ(ModeOf(folder()), 0700u);
  EXPECT_EQ(ModeOf(folder().parent_path()), 0700u);
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(ReadAll(file).find("second"), std::string::npos);
  EXPECT_TRUE(strayFiles().empty());

  EXPECT_EQ(remove("subscription_key"), kNone);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(get("subscription_key"), kNone);
}

TEST_F(SecretChannelTest, AnEmptyValueIsAValueAndAMissingOneIsNot) {
  EXPECT_EQ(set("empty", ""), MethodReply::success(true));
  // An empty text reads back as success(""), distinct from the success without a value given for a
  // secret that does not exist.
  EXPECT_EQ(get("empty"), MethodReply::success(""));

  // No value, or not a text: nothing is written, not even the folders.
  EXPECT_EQ(CallChannel(app_, "set", Args({{"name", "absent"}})), MethodReply::success(false));
  EXPECT_EQ(set("number", 42), MethodReply::success(false));
  EXPECT_FALSE(fs::exists(fileOf("absent")));
  EXPECT_FALSE(fs::exists(fileOf("number")));
  // The first set in this test made the folders, so they are removed to show that a refused value
  // does not bring them back.
  fs::remove_all(folder().parent_path());
  EXPECT_EQ(set("number", bridge::EncodableBytes{1, 2}), MethodReply::success(false));
  EXPECT_FALSE(fs::exists(folder().parent_path()));
}

TEST_F(SecretChannelTest, ANameNeverSetReadsAsNothingAndDeletesFine) {
  // Before any folder exists, and neither call makes one.
  EXPECT_EQ(get("never_set"), kNone);
  EXPECT_EQ(remove("never_set"), kNone);
  EXPECT_FALSE(fs::exists(folder().parent_path()));
  ASSERT_EQ(set("other", "x"), MethodReply::success(true));
  EXPECT_EQ(get("never_set"), kNone);
  EXPECT_EQ(remove("never_set"), kNone);
}

TEST_F(SecretChannelTest, EveryMethodRefusesANameOutsideTheRule) {
  const std::string longest(64, 'a');
  EXPECT_EQ(set(longest, "v"), MethodReply::success(true));
  EXPECT_EQ(get(longest), MethodReply::success("v"));
  EXPECT_EQ(remove(longest), kNone);
  EXPECT_EQ(set("az_09", "v"), MethodReply::success(true));

  // The first entry is one character over the limit; the last is a number, which fails because
  // FindStringArg takes only texts.
  const EncodableValue badNames[] = {
      std::string(65, 'a'), "", "Key", "sub-key", "sub.key", "../key", "a/b", "key\n", "ключ",
      5,
  };
  for (const char* method : {"set", "get", "delete"}) {
    for (const EncodableValue& name : badNames) {
      EXPECT_EQ(CallChannel(app_, method, Args({{"name", name}, {"value", "v"}})), kInvalidName)
          << method << " " << name;
    }
    EXPECT_EQ(CallChannel(app_, method, Args({{"value", "v"}})), kInvalidName) << method;
    // Here the arguments are a bare text and not a map, so no name can be found in them.
    EXPECT_EQ(CallChannel(app_, method, EncodableValue("key")), kInvalidName) << method;
  }
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder())) files.push_back(entry.path().filename());
  // The longest name was deleted above, so one file is left if no refused set wrote into the
  // folder.
  EXPECT_EQ(files, std::vector<std::string>{"az_09.bin"});

  EXPECT_EQ(CallChannel(app_, "Get", Args({{"name", "az_09"}})), MethodReply::notImplemented());
  EXPECT_EQ(CallChannel(app_, "list", Args({{"name", "az_09"}})), MethodReply::notImplemented());
}

TEST_F(SecretChannelTest, ATemporaryNameInUseIsPassedOver) {
  ASSERT_EQ(set("key", "old"), MethodReply::success(true));
  // The counter is shared by the whole process, so its value is read rather than assumed. If it is
  // 1, the file made below takes number 2 and the next write has to settle on 3.
  const std::uint32_t last = LastSecretTempNumber();
  const std::string prefix =
      fileOf("key").string() + "." + std::to_string(QCoreApplication::applicationPid()) + ".";
  std::ofstream(prefix + std::to_string(last + 1) + ".tmp") << "not ours";

  EXPECT_EQ(set("key", "new"), MethodReply::success(true));
  EXPECT_EQ(LastSecretTempNumber(), last + 2);
  EXPECT_EQ(get("key"), MethodReply::success("new"));
  // The occupied file is neither overwritten nor cleaned up.
  EXPECT_EQ(ReadAll(prefix + std::to_string(last + 1) + ".tmp"), "not ours");
  EXPECT_EQ(strayFiles(), std::vector<std::string>{fs::path(prefix).filename().string() +
                                                   std::to_string(last + 1) + ".tmp"});
}

TEST_F(SecretChannelTest, AFailedWriteLeavesNothingBehindAndAFailedDeleteSaysSo) {
  // This write also creates the secret folder, which create_directory below needs as a parent.
  ASSERT_EQ(set("kept", "old"), MethodReply::success(true));
  // A folder where the file should be: the replace fails and so does the delete.
  fs::create_directory(fileOf("blocked"));
  EXPECT_EQ(set("blocked", "v"), MethodReply::success(false));
  EXPECT_TRUE(strayFiles().empty());
  EXPECT_EQ(get("blocked"), kNone);
  EXPECT_EQ(remove("blocked"), kDeleteFailed);

  // A file where the folder should be: nothing can be stored.
  fs::remove_all(folder());
  std::ofstream(folder()) << "x";
  // The folder cannot be made where a file stands, so SecretFilePath returns an empty path and
  // nothing is written.
  EXPECT_EQ(set("kept", "new"), MethodReply::success(false));
  EXPECT_EQ(ReadAll(folder()), "x");
}

TEST_F(SecretChannelTest, FilesThatDoNotOpenForThisUserReadAsNothing) {
  ASSERT_EQ(set("key", "mine"), MethodReply::success(true));
  // The set above needed the user's key, so its file can be read here and used to seal for a
  // different machine.
  std::ifstream keyFile(platform::UserKeyPath(), std::ios::binary);
  const std::string key{std::istreambuf_iterator<char>(keyFile), {}};
  platform::ProtectionBinding elsewhere = platform::CurrentProtectionBinding();
  elsewhere.machineId += "-other";
  const struct {
    const char* what;
    std::optional<std::string> bytes;
  } cases[] = {
      {"another machine", platform::SealWithKey(key, elsewhere, "theirs", kSecretEntropy)},
      {"another purpose", platform::SealForUser("theirs")},
      {"another user's key",
       platform::SealWithKey(std::string(platform::kUserKeyBytes, 'k'),
                             platform::CurrentProtectionBinding(), "theirs", kSecretEntropy)},
      {"empty", ""},
      {"damaged", ReadAll(fileOf("key")).substr(0, 20)},
  };
  for (const auto& c : cases) {
    // A failed seal would leave no bytes to write, so it is ruled out before the reply is judged.
    ASSERT_TRUE(c.bytes) << c.what;
    std::ofstream(fileOf("copied"), std::ios::binary | std::ios::trunc) << *c.bytes;
    EXPECT_EQ(get("copied"), kNone) << c.what;
  }
  // The real secret still opens, so the failures above come from the copied files and not from a
  // lost key.
  EXPECT_EQ(get("key"), MethodReply::success("mine"));
}

TEST_F(SecretChannelTest, ARelativeProductFolderFailsEveryMethod) {
  ASSERT_EQ(set("key", "v"), MethodReply::success(true));
  const fs::path cwd = fs::current_path();
  // From inside the temporary root, a relative folder made by mistake would appear where the check
  // below looks for it.
  fs::current_path(tempHome_.root());
  tempHome_.setEnv("LOCALAPPDATA", "relative/appdata");
  EXPECT_EQ(set("key", "v"), MethodReply::success(false));
  EXPECT_EQ(get("key"), kNone);
  // A missing file counts as deleted, but without a usable path DeleteSecretFile returns false, so
  // this is an error reply.
  EXPECT_EQ(remove("key"), kDeleteFailed);
  EXPECT_FALSE(fs::exists(fs::path(tempHome_.root()) / "relative"));
  // The working directory belongs to the whole process, so it is put back for later tests.
  fs::current_path(cwd);
}

}  // namespace
}  // namespace tarnwick::runner
