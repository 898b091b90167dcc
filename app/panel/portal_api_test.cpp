/*
 * Checks how brand prefixes are normalised and joined to paths, and how form bodies are encoded.
 * The prefix is shared by the whole process, so the fixture puts the default back after each test.
 */
#include "app/panel/portal_api.h"

#include <gtest/gtest.h>

#include "app/testing/test_printers.h"

namespace tarnwick::app {
namespace {

class PortalApiTest : public ::testing::Test {
 protected:
  // Runs even when a test fails, so the next one again starts from "/api/web", which the first
  // expectation of the path test needs.
  ~PortalApiTest() override { PortalApi::setPrefix(QStringLiteral("api/web")); }
};

TEST_F(PortalApiTest, PathsHangUnderTheBrandsPrefix) {
  EXPECT_EQ(PortalApi::prefix(), "/api/web");
  EXPECT_EQ(PortalApi::subscription(), "/api/web/me/subscription");
  EXPECT_EQ(PortalApi::checkout(), "/api/web/orders/pay");
  EXPECT_EQ(PortalApi::resetPassword(), "/api/web/auth/reset");

  struct Case {
    const char* brand;
    const char* prefix;
  };
  const Case cases[] = {
      {"", "/api/web"},         {"  ", "/api/web"},      {"/v2/client/", "/v2/client"},
      {"api//web", "/api/web"}, {"../etc", "/api/web"},  {"api/web?x=1", "/api/web"},
      {" portal ", "/portal"},  {"a_b-c/d", "/a_b-c/d"},
  };
  // Each call replaces the prefix entirely, so a rejected brand value such as "../etc" gives the
  // default and not the previous row's prefix.
  for (const auto& c : cases) {
    PortalApi::setPrefix(QString::fromUtf8(c.brand));
    EXPECT_EQ(PortalApi::prefix(), c.prefix) << c.brand;
  }
  PortalApi::setPrefix(QStringLiteral("/v2/client/"));
  EXPECT_EQ(PortalApi::signin(), "/v2/client/auth/signin");
  EXPECT_EQ(PortalApi::site(), "/v2/client/site");
}

TEST_F(PortalApiTest, FormBodiesEncodeEveryReservedCharacter) {
  EXPECT_EQ(PortalApi::queryEncode(QStringLiteral("a+b c&d=é~_.-%/?#")),
            "a%2Bb+c%26d%3D%C3%A9~_.-%25%2F%3F%23");
  // Empty values are left out; names are encoded too; order is kept.
  EXPECT_EQ(PortalApi::formBody({{"email", "u+1@x.example"},
                                 {"invite_code", ""},
                                 {"pass word", "a+b c&d=é"},
                                 {"purpose", "register"}}),
            "email=u%2B1%40x.example&pass+word=a%2Bb+c%26d%3D%C3%A9&purpose=register");
  // With its only field left out, the body is empty and has no stray "=" or "&".
  EXPECT_EQ(PortalApi::formBody({{"a", ""}}), "");
}

}  // namespace
}  // namespace tarnwick::app
