/*
 * Sends the SOCKS5 greeting to a loopback port and sorts the reply into a SocksProbeResult.
 * ProbeSocks5 does the exchange and hands the bytes to ClassifySocksReply, which needs no network
 * and can be called on its own.
 */
#include "runner/fastmode/socks_probe.h"

#include <string>

#include "platform/loopback_port.h"

namespace tarnwick::runner {
namespace {

constexpr int kProbeConnectMs = 1000;
constexpr int kProbeIoMs = 1000;

}  // namespace

std::string_view SocksProbeName(SocksProbeResult result) {
  switch (result) {
    case SocksProbeResult::kReady:
      return "probe_ready";
    case SocksProbeResult::kNeedsAuth:
      return "probe_needs_auth";
    case SocksProbeResult::kRejected:
      return "probe_rejected";
    case SocksProbeResult::kNotSocks:
      return "probe_not_socks";
    case SocksProbeResult::kShort:
      break;
  }
  return "probe_short";
}

SocksProbeResult ClassifySocksReply(const unsigned char* bytes, std::size_t count) {
  // Must come first: the checks below read bytes[0] and bytes[1], and an empty reply has neither.
  if (count < 2) return SocksProbeResult::kShort;
  if (bytes[0] != 5) return SocksProbeResult::kNotSocks;
  if (bytes[1] == 0) return SocksProbeResult::kReady;
  if (bytes[1] == 2) return SocksProbeResult::kNeedsAuth;
  // Any other second byte ends here, so {5, 0xFF} is a rejection.
  return SocksProbeResult::kRejected;
}

SocksProbeResult ProbeSocks5(int port, std::uint32_t* error) {
  const std::string reply =
      platform::LoopbackExchange(port, kSocks5Greeting, 2, kProbeConnectMs, kProbeIoMs, error);
  // Read as unsigned, a byte such as 0xFF stays 255 even where char is signed.
  return ClassifySocksReply(reinterpret_cast<const unsigned char*>(reply.data()), reply.size());
}

}  // namespace tarnwick::runner
