/*
 * Pins the exact command text for each of the three shells, with both ends of the port range, 1
 * and 65535, among the inputs, and checks that ports just outside the range throw.
 */
#include "app/nodes/terminal_proxy.h"

#include <gtest/gtest.h>

#include "app/testing/test_printers.h"

namespace tarnwick::app {
namespace {

TEST(TerminalProxyTest, CommandsPerShell) {
  EXPECT_EQ(buildTerminalProxyCommand(7890, TerminalProxyShell::posix),
            "export https_proxy=http://127.0.0.1:7890 http_proxy=http://127.0.0.1:7890 "
            "all_proxy=socks5://127.0.0.1:7890");
  EXPECT_EQ(buildTerminalProxyCommand(1, TerminalProxyShell::powerShell),
            R"($env:HTTP_PROXY="http://127.0.0.1:1"; $env:HTTPS_PROXY="http://127.0.0.1:1")");
  EXPECT_EQ(
      buildTerminalProxyCommand(65535, TerminalProxyShell::cmd),
      R"(set "http_proxy=http://127.0.0.1:65535" & set "https_proxy=http://127.0.0.1:65535")");
}

TEST(TerminalProxyTest, PortOutsideRangeIsRefused) {
  // One shell is enough here, because the range check runs before the shell is looked at.
  for (int port : {0, -1, 65536}) {
    EXPECT_THROW(buildTerminalProxyCommand(port, TerminalProxyShell::posix), std::out_of_range)
        << port;
  }
}

}  // namespace
}  // namespace tarnwick::app
