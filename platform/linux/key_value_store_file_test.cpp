#include "platform/linux/key_value_store_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/staged_store_edit.h"
#include "testing/temp_home.h"

namespace tarnwick::platform {
namespace {

using tarnwick::testing::TempHomeTest;

constexpr std::string_view kKey = "Software\\Test";

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class StoreFileTest : public TempHomeTest {
 protected:
  KeyValueStoreFile store_{&UserStorePath, false};
};

TEST_F(StoreFileTest, KeepsEveryTypeAndAwkwardTextsAcrossTheFile) {
  const std::string awkward("a=b%c\r\nd\0e ü [x]", 17);
  const std::vector<StoreEdit> edits = {
      {std::string(kKey), "Text", StoreValue::String(awkward)},
      {std::string(kKey), "Name=With%Odd\nChars", StoreValue::Dword(7)},
      {std::string(kKey), "Expand", StoreValue{StoreValueType::kExpandString, 0, "%HOME%"}},
      {std::string(kKey), "Big", StoreValue{StoreValueType::kDwordBigEndian, 1, {}}},
      {std::string(kKey), "Bytes",
       StoreValue{StoreValueType::kBinary, 0, std::string("\x00\xff", 2)}},
      {"Other\\Key]", "V", StoreValue::Dword(4294967295u)},
  };
  ASSERT_TRUE(store_.apply(edits).ok);
  for (const StoreEdit& edit : edits) {
    StoreValue value;
    ASSERT_EQ(store_.readValue(edit.key, edit.name, &value), 0u) << edit.name;
    EXPECT_EQ(value, *edit.value) << edit.name;
  }
  // Keys and names compare without regard to letter case.
  StoreValue value;
  EXPECT_EQ(store_.readValue("SOFTWARE\\test", "text", &value), 0u);
  EXPECT_EQ(store_.openKey("software\\TEST"), 0u);
  EXPECT_EQ(store_.openKey("Software\\Missing"), 2u);
  EXPECT_EQ(store_.readValue(kKey, "Missing", &value), 2u);

  // Deleting one value keeps the rest; deleting a missing one succeeds.
  ASSERT_TRUE(
      store_
          .apply({{std::string(kKey), "TEXT", std::nullopt}, {"No\\Such\\Key", "X", std::nullopt}})
          .ok);
  EXPECT_EQ(store_.readValue(kKey, "Text", &value), 2u);
  EXPECT_EQ(store_.readValue(kKey, "Expand", &value), 0u);
}

TEST_F(StoreFileTest, UnreadableFileIsReportedAndLeftAlone) {
  ASSERT_TRUE(EnsureDir(ProductLocalDir()).ok);
  ASSERT_TRUE(WriteFileAtomic(UserStorePath(), "not a store\n").ok);
  StoreValue value;
  EXPECT_EQ(store_.openKey(kKey), 13u);
  EXPECT_EQ(store_.readValue(kKey, "X", &value), 13u);
  const OpResult result = store_.apply({{std::string(kKey), "X", StoreValue::Dword(1)}});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.op, "open");
  EXPECT_EQ(FileText(UserStorePath()), "not a store\n");

  KeyValueStoreFile machine(&MachineStorePath, true);
  EXPECT_EQ(machine.apply({{std::string(kKey), "X", StoreValue::Dword(1)}}).op, "open");
}

TEST_F(StoreFileTest, StagedEditRewritesOnlyItsValues) {
  ASSERT_TRUE(store_
                  .apply({{std::string(kKey), "Server", StoreValue::String("127.0.0.1:36800")},
                          {std::string(kKey), "Keep", StoreValue::String("kept")},
                          {std::string(kKey), "Gone", StoreValue::Dword(1)},
                          {"Software\\Else", "Server", StoreValue::String("untouched")}})
                  .ok);
  StagedStoreEdit staged;
  ASSERT_TRUE(StageUserStoreEdit(kKey, "Server", "127.0.0.1:36800",
                                 {{std::string(kKey), "Server", StoreValue::String("proxy=1;x\ny")},
                                  {std::string(kKey), "gone", std::nullopt},
                                  {std::string(kKey), "New", StoreValue::Dword(0)}},
                                 &staged));
  // A guard that no longer matches writes nothing.
  ASSERT_TRUE(store_.apply({{std::string(kKey), "Server", StoreValue::String("elsewhere:1")}}).ok);
  const std::string before = FileText(UserStorePath());
  EXPECT_EQ(ApplyStagedStoreEdit(staged), StagedEditResult::kGuardMismatch);
  EXPECT_EQ(FileText(UserStorePath()), before);

  ASSERT_TRUE(
      store_.apply({{std::string(kKey), "Server", StoreValue::String("127.0.0.1:36800")}}).ok);
  EXPECT_EQ(ApplyStagedStoreEdit(staged), StagedEditResult::kWritten);
  StoreValue value;
  ASSERT_EQ(store_.readValue(kKey, "Server", &value), 0u);
  EXPECT_EQ(value.text, "proxy=1;x\ny");
  EXPECT_EQ(store_.readValue(kKey, "Gone", &value), 2u);
  ASSERT_EQ(store_.readValue(kKey, "New", &value), 0u);
  EXPECT_EQ(value, StoreValue::Dword(0));
  ASSERT_EQ(store_.readValue(kKey, "Keep", &value), 0u);
  EXPECT_EQ(value.text, "kept");
  ASSERT_EQ(store_.readValue("Software\\Else", "Server", &value), 0u);
  EXPECT_EQ(value.text, "untouched");
}

TEST_F(StoreFileTest, StagedEditNeverGrowsTheStorePastWhatReadersAccept) {
  const std::string filler = "Software\\Filler";
  ASSERT_TRUE(store_
                  .apply({{std::string(kKey), "V", StoreValue::String("short")},
                          {filler, "F", StoreValue::String("")}})
                  .ok);
  const std::size_t room = kStoreMaxBytes - FileText(UserStorePath()).size();
  ASSERT_TRUE(store_.apply({{filler, "F", StoreValue::String(std::string(room - 100, 'x'))}}).ok);
  StagedStoreEdit staged;
  ASSERT_TRUE(StageUserStoreEdit(
      kKey, "", "", {{std::string(kKey), "V", StoreValue::String(std::string(2000, 'v'))}},
      &staged));
  const std::string before = FileText(UserStorePath());
  EXPECT_EQ(ApplyStagedStoreEdit(staged), StagedEditResult::kFailed);
  EXPECT_EQ(FileText(UserStorePath()), before);
  EXPECT_EQ(store_.openKey(kKey), 0u);
}

TEST_F(StoreFileTest, StagedEditNeedsTheStoreAndTheKey) {
  StagedStoreEdit staged;
  ASSERT_TRUE(
      StageUserStoreEdit(kKey, "", "", {{std::string(kKey), "V", StoreValue::Dword(1)}}, &staged));
  EXPECT_EQ(ApplyStagedStoreEdit(staged), StagedEditResult::kNotOpened);
  ASSERT_TRUE(store_.apply({{"Software\\Else", "V", StoreValue::Dword(1)}}).ok);
  EXPECT_EQ(ApplyStagedStoreEdit(staged), StagedEditResult::kNotOpened);
  EXPECT_FALSE(StageUserStoreEdit(kKey, "", "", std::vector<StoreEdit>(5), &staged));
}

}  // namespace
}  // namespace tarnwick::platform
