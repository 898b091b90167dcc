/*
 * Builds one line of shell text that sets proxy variables to a loopback address carrying the given
 * port, in the syntax of the chosen shell. The posix form alone also sets a socks5 all_proxy.
 */
#include "app/nodes/terminal_proxy.h"

#include <stdexcept>

namespace tarnwick::app {

QString buildTerminalProxyCommand(int port, TerminalProxyShell shell) {
  if (port < 1 || port > 65535) {
    throw std::out_of_range("port: " + std::to_string(port) + " is outside 1..65535");
  }
  const QString number = QString::number(port);
  const QString address = QStringLiteral("http://127.0.0.1:") + number;
  const QString q = QStringLiteral("\"");
  switch (shell) {
    case TerminalProxyShell::posix:
      return QStringLiteral("export https_proxy=") + address + QStringLiteral(" http_proxy=") +
             address + QStringLiteral(" all_proxy=socks5://127.0.0.1:") + number;
    case TerminalProxyShell::powerShell:
      return QStringLiteral("$env:HTTP_PROXY=") + q + address + q +
             QStringLiteral("; $env:HTTPS_PROXY=") + q + address + q;
    case TerminalProxyShell::cmd:
      // The quotes enclose the whole name=value pair, so the blank before "&" does not become part
      // of the value in cmd.
      return QStringLiteral("set ") + q + QStringLiteral("http_proxy=") + address + q +
             QStringLiteral(" & set ") + q + QStringLiteral("https_proxy=") + address + q;
  }
  // Reached only by a value that is none of the enumerators.
  return QString();
}

}  // namespace tarnwick::app
