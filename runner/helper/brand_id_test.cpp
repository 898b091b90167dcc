/*
 * Checks the brand id rules through a table of ids with their expected messages, then checks that
 * the helper's socket and service names are built from an accepted id and refused with the same
 * messages. The texts are compared whole, so rewording a message in the validator means changing
 * it here too.
 */
#include "runner/helper/brand_id.h"

#include <gtest/gtest.h>

#include "runner/helper/helper_names.h"

namespace tarnwick::runner {
namespace {

constexpr const char* kLengthText = "品牌标识太长(上限 64 字节)";
constexpr const char* kTraversalText = "品牌标识是路径穿越的形状";
constexpr const char* kDotText =
    "品牌标识不许以点开头或结尾(这样的名字在有的系统上会被悄悄改掉或藏起来)";
constexpr const char* kCharText = "品牌标识里有不允许的字符(只许 ASCII 字母、数字、'-'、'_'、'.')";
constexpr const char* kDeviceText =
    "品牌标识撞上了 Windows 的保留设备名(CON/PRN/AUX/NUL/COM1-9/LPT1-9)";
constexpr const char* kEmptyText = "品牌标识是空的(必须由调用方给出,不许在这里写死默认品牌)";

TEST(BrandId, Validation) {
  struct Case {
    std::string id;
    const char* error;  // null: valid
  };
  // The edges are 64 bytes against 65, COM1 against COM0 and COM10, and a device name before a dot
  // (Nul.x) against one after it (x.CON). Whitespace alone trims to nothing and counts as empty.
  const Case cases[] = {
      {"  Tarnwick\t", nullptr},
      {std::string(64, 'a'), nullptr},
      {std::string(65, 'a'), kLengthText},
      {" \v\f", kEmptyText},
      {".", kTraversalText},
      {"..", kTraversalText},
      {".x", kDotText},
      {"x.", kDotText},
      {"a b", kCharText},
      {"a/b", kCharText},
      {"a\\b", kCharText},
      {"\xE4\xB8\xAD", kCharText},
      {"con", kDeviceText},
      {"Nul.x", kDeviceText},
      {"COM1", kDeviceText},
      {"lpt9.y", kDeviceText},
      {"COM0", nullptr},
      {"COM10", nullptr},
      {"CONX", nullptr},
      {"x.CON", nullptr},
      {"a-b_c.d", nullptr},
  };
  for (const Case& c : cases) {
    std::string trimmed;
    std::string error;
    const bool ok = ValidateBrandId(c.id, &trimmed, &error);
    EXPECT_EQ(ok, c.error == nullptr) << c.id;
    if (c.error != nullptr) {
      EXPECT_EQ(error, c.error) << c.id;
    }
  }
  std::string trimmed;
  // A null `error` must be accepted; the table passes both outputs.
  ASSERT_TRUE(ValidateBrandId("  Tarnwick\t", &trimmed, nullptr));
  EXPECT_EQ(trimmed, "Tarnwick");
}

TEST(HelperNames, FormedFromTheBrandId) {
  std::string pipe;
  std::string service;
  std::string error;
  ASSERT_TRUE(HelperPipeNameUtf8(kBuiltInBrandId, &pipe, &error));
  ASSERT_TRUE(HelperServiceNameUtf8(kBuiltInBrandId, &service, &error));
  EXPECT_EQ(pipe, "/run/Tarnwick-helper.sock");
  EXPECT_EQ(service, "TarnwickHelper");

  // Both name builders hand on the validator's own message.
  EXPECT_FALSE(HelperPipeNameUtf8("", &pipe, &error));
  EXPECT_EQ(error, kEmptyText);
  EXPECT_FALSE(HelperServiceNameUtf8("a/b", &service, &error));
  EXPECT_EQ(error, kCharText);
}

}  // namespace
}  // namespace tarnwick::runner
