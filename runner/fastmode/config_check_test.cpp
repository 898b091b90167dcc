/*
 * Feeds small literal texts to ValidateCoreConfig and compares status, stop position, rewritten
 * text and dropped keys exactly, so a shift of one byte or one space shows up. Refused inputs
 * share one table; accepted ones are judged through text(), which joins the copied pieces with the
 * listen tail. The last test writes real files in a temporary home and looks at their permissions
 * and at what a failed write leaves behind.
 */
#include "runner/fastmode/config_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/temp_home.h"

namespace tarnwick::runner {
namespace {

// errorPos counts bytes from 0 in the text itself, not in the escaped C++ literal; -1 means the
// refusal had nothing to do with the text.
struct RefusalCase {
  std::string text;
  int port;
  ConfigStatus status;
  std::int32_t errorPos;
};

TEST(ConfigCheckTest, Refusals) {
  // The opening {"a": takes offsets 0 to 4, so the 65 opening brackets fill 5 to 69 and the scan
  // must stop at 69, on the bracket that goes one level too deep.
  const std::string deep65 = "{\"a\":" + std::string(65, '[') + std::string(65, ']') + "}";
  const RefusalCase cases[] = {
      {" \t\r\n ", 36800, ConfigStatus::kEmpty, 5},
      {"", 36800, ConfigStatus::kEmpty, 0},
      {"[]", 36800, ConfigStatus::kNotObject, 0},
      {"  \"x\"", 36800, ConfigStatus::kNotObject, 2},
      {"{\"a\":1,}", 36800, ConfigStatus::kBadJson, 7},
      {"{\"a\":1} x", 36800, ConfigStatus::kBadJson, 8},
      {"{\"a\":01}", 36800, ConfigStatus::kBadJson, 6},
      {"{\"a\":[1,]}", 36800, ConfigStatus::kBadJson, 8},
      {"{\"a\":tru}", 36800, ConfigStatus::kBadJson, 5},
      {"{\"a\" 1}", 36800, ConfigStatus::kBadJson, 5},
      {"{\"a\":\"x\ty\"}", 36800, ConfigStatus::kBadJson, 7},
      {"{\"a\":\"\\x\"}", 36800, ConfigStatus::kBadJson, 7},
      {"{\"a\":\"\\u12\"}", 36800, ConfigStatus::kBadJson, 7},
      {"{\"a\":1", 36800, ConfigStatus::kBadJson, 6},
      {"{\"tun\":{},\"tun\":{}}", 36800, ConfigStatus::kDupKey, 15},
      {"{\"a\":1,\"\\u0061\":2}", 36800, ConfigStatus::kDupKey, 15},
      {deep65, 36800, ConfigStatus::kTooDeep, 69},
      {"{}", 0, ConfigStatus::kBadPort, -1},
      {"not even json", 65536, ConfigStatus::kBadPort, -1},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.text);
    const ConfigCheck check = ValidateCoreConfig(c.text, c.port);
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.status, c.status);
    EXPECT_EQ(check.errorPos, c.errorPos);
    // Nothing may come out of a refused check, even when whole members were scanned before the
    // stop, as in {"a":1} x.
    EXPECT_TRUE(check.text().empty());
  }
  EXPECT_EQ(ConfigStatusName(ConfigStatus::kDupKey), "config_dup_key");
  EXPECT_EQ(ConfigStatusName(static_cast<ConfigStatus>(42)), "config_bad_json");
}

TEST(ConfigCheckTest, RewriteKeepsMembersAndAppendsListen) {
  const ConfigCheck check = ValidateCoreConfig(
      " {\n  \"log\" : { \"level\": \"info\" },\n  \"tun\": {},\n  \"mode\":\"rule\"\n} ", 36800);
  ASSERT_TRUE(check.ok);
  EXPECT_EQ(check.status, ConfigStatus::kOk);
  // White space between top-level tokens goes, but the spaces inside the value of log stay because
  // the value is copied as it stands. Dropping tun must leave just one comma between its
  // neighbours.
  EXPECT_EQ(check.text(),
            "{\"log\":{ \"level\": \"info\" },\"mode\":\"rule\",\"listen\":\"127.0.0.1:36800\"}");
  EXPECT_EQ(check.droppedKeys, std::vector<std::string>{"tun"});

  // With no member kept, listen must not be preceded by a comma.
  EXPECT_EQ(ValidateCoreConfig("{}", 36800).text(), "{\"listen\":\"127.0.0.1:36800\"}");

  // Every dropped key goes, a different case stays, nested keys are not
  // looked at and may repeat, and escapes in values are copied as written.
  const ConfigCheck dropped = ValidateCoreConfig(
      "{\"listen\":\"0.0.0.0:1\",\"Listen\":1,\"bind_address\":\"*\",\"allow_lan\":true,"
      "\"authentication\":[\"u:p\"],\"inbounds\":[],\"external_controller_tls\":\"x\","
      "\"external_controller_unix\":\"/s\",\"dns\":{\"tun\":1,\"tun\":2},"
      "\"name\":\"\\u00e9\\n\",\"n\":-1.5e+3}",
      41804);
  ASSERT_TRUE(dropped.ok) << dropped.errorPos;
  EXPECT_EQ(dropped.text(),
            "{\"Listen\":1,\"dns\":{\"tun\":1,\"tun\":2},\"name\":\"\\u00e9\\n\",\"n\":-1.5e+3,"
            "\"listen\":\"127.0.0.1:41804\"}");
  EXPECT_EQ(
      dropped.droppedKeys,
      (std::vector<std::string>{"listen", "bind_address", "allow_lan", "authentication", "inbounds",
                                "external_controller_tls", "external_controller_unix"}));
}

TEST(ConfigCheckTest, EscapedKeysAreComparedDecoded) {
  // A key spelled with escapes is the same key to the core's JSON reader,
  // so it is dropped (or found a duplicate) just like the plain one.
  const ConfigCheck check = ValidateCoreConfig(
      "{\"\\u006cisten\":\"0.0.0.0:7890\",\"t\\u0075n\":{\"enable\":true},\"ok\":1}", 36800);
  ASSERT_TRUE(check.ok);
  EXPECT_EQ(check.text(), "{\"ok\":1,\"listen\":\"127.0.0.1:36800\"}");
  EXPECT_EQ(check.droppedKeys, (std::vector<std::string>{"listen", "tun"}));

  // Keys that differ inside their escapes are different keys.
  EXPECT_TRUE(ValidateCoreConfig("{\"\\u00e9\":1,\"\\u00e8\":2,\"\\ud83d\\ude00\":3}", 1).ok);
  EXPECT_EQ(ValidateCoreConfig("{\"listen\":1,\"\\u006Cisten\":2}", 1).status,
            ConfigStatus::kDupKey);
}

TEST(ConfigCheckTest, NestingLimit) {
  const auto nested = [](int levels) {
    return "{\"a\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  EXPECT_TRUE(ValidateCoreConfig(nested(64), 1).ok);
  EXPECT_EQ(ValidateCoreConfig(nested(65), 1).status, ConfigStatus::kTooDeep);
  // A scalar 65 levels down is too deep as well.
  const std::string scalar = "{\"a\":" + std::string(64, '[') + "1" + std::string(64, ']') + "}";
  // The 64 arrays alone would pass; it is the 1 inside them that reaches level 65.
  EXPECT_EQ(ValidateCoreConfig(scalar, 1).status, ConfigStatus::kTooDeep);
}

class WriteFileAtomicallyTest : public tarnwick::testing::TempHomeTest {};

TEST_F(WriteFileAtomicallyTest, WritesPrivatelyAndKeepsOldFileOnFailure) {
  const std::string path = tempHome_.root() + "/config.json";
  // Starts at 99 so that the check for 0 proves a successful write sets error too.
  std::uint32_t error = 99;
  ASSERT_TRUE(WriteFileAtomically(path, "{\"a\":1}", &error));
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Moving over a folder fails: the temporary file goes, the folder stays.
  const std::string blocked = tempHome_.root() + "/blocked";
  std::filesystem::create_directories(blocked + "/inside");
  EXPECT_FALSE(WriteFileAtomically(blocked, "x", &error));
  EXPECT_NE(error, 0u);
  EXPECT_FALSE(std::filesystem::exists(blocked + ".tmp"));
  EXPECT_TRUE(std::filesystem::is_directory(blocked + "/inside"));

  // Read back only after the failed write, to show that the failure left the earlier file alone.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "{\"a\":1}");
}

}  // namespace
}  // namespace tarnwick::runner
