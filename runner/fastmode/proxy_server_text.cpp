#include "runner/fastmode/proxy_server_text.h"

#include <algorithm>
#include <cstdint>

#include "platform/port_probe.h"
#include "platform/text_util.h"

namespace tarnwick::runner {
namespace {

// The length limit keeps DigitsValue from overflowing: ten digits reach at most 9999999999, which
// fits in 64 bits.
bool AllDigits(std::string_view text, std::size_t maxDigits) {
  return !text.empty() && text.size() <= maxDigits &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::uint64_t DigitsValue(std::string_view text) {
  std::uint64_t value = 0;
  for (char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

// The pieces of a server text: trimmed, empty ones skipped, "scheme=" dropped.
std::vector<std::string> ServerPieces(std::string_view server) {
  std::vector<std::string> pieces;
  for (const std::string& raw : platform::SplitText(server, ';')) {
    std::string piece = platform::TrimAscii(raw);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    // A piece like "http=" becomes empty here but is still kept, so it counts as a server that
    // names no port and fails the "every piece" checks.
    if (eq != std::string::npos) piece = platform::TrimAscii(piece.substr(eq + 1));
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

bool PieceNamesPorts(std::string_view piece, const std::vector<int>& ports) {
  const HostPort parsed = ParseHostPort(piece);
  return parsed.ok && IsLoopbackHost(parsed.host) &&
         std::find(ports.begin(), ports.end(), parsed.port) != ports.end();
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  std::string text = platform::LowerAscii(platform::TrimAscii(host));
  if (text.size() > 1 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  if (text == "localhost" || text == "::1") return true;
  const std::vector<std::string> parts = platform::SplitText(text, '.');
  if (parts.size() != 4) return false;
  for (const std::string& part : parts) {
    if (!AllDigits(part, 10) || DigitsValue(part) > 255) return false;
  }
  return DigitsValue(parts[0]) == 127;
}

// Needs an explicit port from 1 to 65535. The brackets stay in the host, so "[::1]:8080" gives
// "[::1]" and 8080; IsLoopbackHost strips them later.
HostPort ParseHostPort(std::string_view text) {
  const std::string trimmed = platform::TrimAscii(text);
  HostPort result;
  std::size_t colon = std::string::npos;
  if (!trimmed.empty() && trimmed.front() == '[') {
    const std::size_t close = trimmed.find(']');
    if (close == std::string::npos || close + 1 >= trimmed.size() || trimmed[close + 1] != ':') {
      return result;
    }
    colon = close + 1;
  } else {
    colon = trimmed.find(':');
    if (colon == std::string::npos || trimmed.find(':', colon + 1) != std::string::npos) {
      return result;
    }
  }
  const std::string host = trimmed.substr(0, colon);
  const std::string portText = trimmed.substr(colon + 1);
  if (host.empty() || !AllDigits(portText, 10)) return result;
  const std::uint64_t port = DigitsValue(portText);
  if (port < 1 || port > 65535) return result;
  result.ok = true;
  result.host = host;
  result.port = static_cast<int>(port);
  return result;
}

bool ServerNamesPort(std::string_view server, int port) {
  return platform::IsValidPort(port) && EveryServerPieceNamesPorts(server, {port});
}

bool ServerNamesAnyPort(std::string_view server, const std::vector<int>& ports) {
  return std::any_of(ports.begin(), ports.end(),
                     [&](int port) { return ServerNamesPort(server, port); });
}

bool EveryServerPieceNamesPorts(std::string_view server, const std::vector<int>& ports) {
  const std::vector<std::string> pieces = ServerPieces(server);
  // all_of is true for no pieces at all, so an empty server text has to be ruled out first.
  return !pieces.empty() && std::all_of(pieces.begin(), pieces.end(), [&](const std::string& p) {
    return PieceNamesPorts(p, ports);
  });
}

bool SomeServerPieceNamesPorts(std::string_view server, const std::vector<int>& ports) {
  const std::vector<std::string> pieces = ServerPieces(server);
  return std::any_of(pieces.begin(), pieces.end(),
                     [&](const std::string& p) { return PieceNamesPorts(p, ports); });
}

// Takes ports from remote hosts too, in text order and with duplicates kept; pieces without a
// valid port are skipped.
std::vector<int> ServerPorts(std::string_view server) {
  std::vector<int> ports;
  for (const std::string& piece : ServerPieces(server)) {
    if (const HostPort parsed = ParseHostPort(piece); parsed.ok) ports.push_back(parsed.port);
  }
  return ports;
}

bool AllProxyServersLoopback(std::string_view server) {
  const std::vector<std::string> pieces = ServerPieces(server);
  for (const std::string& piece : pieces) {
    const HostPort parsed = ParseHostPort(piece);
    // The port is optional here: a piece that does not parse is tried whole as a host, so a plain
    // "localhost" passes.
    if (!IsLoopbackHost(parsed.ok ? parsed.host : piece)) return false;
  }
  return !pieces.empty();
}

bool PacHostIsLoopback(std::string_view pac) {
  std::string text = platform::LowerAscii(platform::TrimAscii(pac));
  std::size_t prefix = 0;
  if (text.rfind("http://", 0) == 0) {
    prefix = 7;
  } else if (text.rfind("https://", 0) == 0) {
    prefix = 8;
  } else {
    return false;
  }
  if (text.size() <= prefix) return false;
  std::string rest = text.substr(prefix);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const std::size_t at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  if (rest.empty()) return false;
  const HostPort parsed = ParseHostPort(rest);
  return IsLoopbackHost(parsed.ok ? parsed.host : rest);
}

}  // namespace tarnwick::runner
