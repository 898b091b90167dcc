/*
 * Checks autoRetryAllowed with a table of codes; the other two questions are not covered here.
 */
#include "app/connection/reconnect_codes.h"

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

TEST(ReconnectCodesTest, FinalCodesAndPrefixesEndTheChain) {
  struct Case {
    const char* code;
    bool allowed;
  };
  // The first four rows fix the default: codes on no list, even an empty one, are allowed. The
  // rest show listed codes and prefixes, plus one prefix text in mid-code that must not match.
  const Case cases[] = {
      {"helper_no_answer", true},  {"start_timeout", true},   {"tunnel_occupied", true},
      {"", true},                  {"canceled", false},        {"core_killed", false},
      {"config_error", false},     {"helper_install_needed", false},
      {"helper_installer_broken", false},  // every "helper_install" prefix
      {"identity_mismatch", false},        {"vpn_prepare_failed", false},
      {"my_identity_x", true},             // a prefix only at the start
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReconnectCodes::autoRetryAllowed(c.code), c.allowed) << c.code;
  }
}

}  // namespace
}  // namespace tarnwick::app
