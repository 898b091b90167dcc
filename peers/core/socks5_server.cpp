/*
 * Takes one client through the SOCKS5 exchange in strict order: greeting, method choice, request,
 * reply, then relay. ServeSocks5 reads each part whole before acting on it, has ReadAddress turn
 * the target into text, and maps a failed ConnectTarget to a reply code. A message cut short or
 * with the wrong version ends the exchange silently, while a request it understands but cannot
 * fulfil gets a reply. The upstream socket is closed here, the client's is left to the caller.
 */
#include "peers/core/socks5_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "peers/core/socket_io.h"

namespace tarnwick::peers {
namespace {

// SOCKS5 reply codes.
constexpr unsigned char kReplySucceeded = 0x00;
constexpr unsigned char kReplyFailure = 0x01;
constexpr unsigned char kReplyNotAllowed = 0x02;
constexpr unsigned char kReplyRefused = 0x05;
constexpr unsigned char kReplyCommandNotSupported = 0x07;
constexpr unsigned char kReplyAddressNotSupported = 0x08;

void Reply(int fd, unsigned char code) {
  const char reply[10] = {5, static_cast<char>(code), 0, 1, 0, 0, 0, 0, 0, 0};
  SendAll(fd, std::string_view(reply, sizeof reply));
}

// The request's address as text (an IP literal or a name); false when the
// client is gone or names an address type SOCKS5 does not have.
bool ReadAddress(int client, unsigned char type, std::string* host, bool* known) {
  *known = true;
  char text[INET6_ADDRSTRLEN] = {};
  if (type == 1) {
    in_addr v4{};
    if (!ReadExact(client, reinterpret_cast<unsigned char*>(&v4), 4)) return false;
    *host = ::inet_ntop(AF_INET, &v4, text, sizeof text);
  } else if (type == 4) {
    in6_addr v6{};
    if (!ReadExact(client, reinterpret_cast<unsigned char*>(&v6), 16)) return false;
    *host = ::inet_ntop(AF_INET6, &v6, text, sizeof text);
  } else if (type == 3) {
    unsigned char size = 0;
    unsigned char name[255];
    // One length byte reaches at most 255, so the name always fits the buffer. A length of 0 gives
    // an empty host.
    if (!ReadExact(client, &size, 1) || !ReadExact(client, name, size)) return false;
    host->assign(reinterpret_cast<const char*>(name), size);
  } else {
    *known = false;
  }
  return true;
}

}  // namespace

void ServeSocks5(int client, const ForwardPolicy& policy, bool needsAuth) {
  unsigned char head[2];
  if (!ReadExact(client, head, 2) || head[0] != 5) return;
  unsigned char methods[255];
  if (!ReadExact(client, methods, head[1])) return;
  // The answer is method 2 even if the client did not offer it.
  if (needsAuth) {
    SendAll(client, std::string_view("\x05\x02", 2));
    return;
  }
  // Zero offered methods give a null pointer here, so the client gets 0xFF and the exchange ends.
  const bool noAuth = std::memchr(methods, 0, head[1]) != nullptr;
  const char choice[2] = {5, static_cast<char>(noAuth ? 0x00 : 0xFF)};
  if (!SendAll(client, std::string_view(choice, 2)) || !noAuth) return;

  unsigned char request[4];
  if (!ReadExact(client, request, 4) || request[0] != 5) return;
  std::string host;
  bool known = false;
  if (!ReadAddress(client, request[3], &host, &known)) return;
  // The length of an unknown address type cannot be told, so the port behind it cannot be found
  // and the reply has to go out now.
  if (!known) {
    Reply(client, kReplyAddressNotSupported);
    return;
  }
  unsigned char portBytes[2];
  if (!ReadExact(client, portBytes, 2)) return;
  // The port comes high byte first: 0x01 0xBB is 256 + 187 = 443.
  const auto port = static_cast<std::uint16_t>((portBytes[0] << 8) | portBytes[1]);
  // The command is judged after the whole request is read, so an unknown address type is reported
  // ahead of a bad command.
  if (request[1] != 1) {
    Reply(client, kReplyCommandNotSupported);
    return;
  }
  ConnectFailure failure = ConnectFailure::kFailed;
  const int upstream = ConnectTarget(host, port, policy, &failure);
  if (upstream < 0) {
    Reply(client, failure == ConnectFailure::kNotAllowed ? kReplyNotAllowed
                  : failure == ConnectFailure::kRefused  ? kReplyRefused
                                                         : kReplyFailure);
    return;
  }
  // The reply must go out before the relay starts, or the target's first bytes would reach the
  // client in its place.
  Reply(client, kReplySucceeded);
  Relay(client, upstream);
  ::close(upstream);
}

}  // namespace tarnwick::peers
