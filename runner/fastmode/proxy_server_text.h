#pragma once

// The runner's tests on proxy texts: whether a server text or a PAC address
// points at a loopback proxy, and whether it names one of the runner's own
// ports. Host names compare without regard to the case of ASCII letters.

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::runner {

struct HostPort {
  bool ok = false;
  std::string host;
  int port = 0;
};

// "localhost", "::1" (bracketed or not) or a dotted IPv4 text of four parts
// starting with 127.
bool IsLoopbackHost(std::string_view host);
// "host:port" or "[v6]:port" with a port from 1 to 65535.
HostPort ParseHostPort(std::string_view text);
// Every piece of the server text (";"-separated, "scheme=" dropped) is a
// loopback host with exactly this port, and there is at least one.
bool ServerNamesPort(std::string_view server, int port);
bool ServerNamesAnyPort(std::string_view server, const std::vector<int>& ports);
// Every piece is a loopback host on one of the ports (not necessarily the
// same one), and there is at least one: a setting in which the user typed a
// proxy of their own into any scheme is theirs.
bool EveryServerPieceNamesPorts(std::string_view server, const std::vector<int>& ports);
// Some piece is a loopback host on one of the ports: something of the
// runner's proxy is left in the setting.
bool SomeServerPieceNamesPorts(std::string_view server, const std::vector<int>& ports);
// The ports of the pieces that read as "host:port", in order.
std::vector<int> ServerPorts(std::string_view server);
// Every piece's host is loopback, whatever its port.
bool AllProxyServersLoopback(std::string_view server);
// The host of an http(s) PAC address is loopback.
bool PacHostIsLoopback(std::string_view pac);

}  // namespace tarnwick::runner
