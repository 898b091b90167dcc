#pragma once

#include <QString>

namespace tarnwick::app {

enum class TerminalProxyShell { posix, powerShell, cmd };

// The command that points a terminal session at the local proxy on `port`.
// Throws std::out_of_range for a port outside 1..65535.
QString buildTerminalProxyCommand(int port, TerminalProxyShell shell);

}  // namespace tarnwick::app
