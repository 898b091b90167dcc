/*
 * Takes one HTTP proxy request from a connected client, finds the target in its request line,
 * connects there as the policy allows and relays bytes both ways. ServeHttpProxy sets the order:
 * read the head, parse it, parse the target, connect, then forward. A request that is read but not
 * understood, or whose target cannot be connected, ends in a bare status answer, so no success
 * line goes out before the connection stands. The upstream socket is closed here, while the client
 * socket is left for the caller to close.
 */
#include "peers/core/http_proxy.h"

#include <unistd.h>

#include <cstdint>
#include <string>

#include "peers/core/core_traffic.h"
#include "peers/core/socket_io.h"

namespace tarnwick::peers {
namespace {

constexpr std::size_t kMaxHead = 64 * 1024;

struct Target {
  std::string host;  // without brackets
  std::uint16_t port = 0;
};

// "host:port", "[v6]:port", or without the port when `defaultPort` is not 0.
bool ParseAuthority(const std::string& text, std::uint16_t defaultPort, Target* out) {
  std::string portText;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos) return false;
    // For "[::1]:80" the bracket closes at index 4, so three characters from index 1 give "::1",
    // and the port text starts two places after the bracket.
    out->host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      portText = text.substr(close + 2);
    }
  } else {
    const std::size_t colon = text.rfind(':');
    // Without a colon `colon` is npos, and the whole text becomes the host.
    out->host = text.substr(0, colon);
    if (colon != std::string::npos) portText = text.substr(colon + 1);
  }
  if (out->host.empty() || out->host.find_first_of(" \t[]/@") != std::string::npos) return false;
  if (portText.empty()) {
    out->port = defaultPort;
    return defaultPort != 0;
  }
  // At most five digits and nothing else, so std::stoul can neither throw nor overflow; "99999"
  // passes here and fails the range check below.
  if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const unsigned long port = std::stoul(portText);
  if (port == 0 || port > 65535) return false;
  out->port = static_cast<std::uint16_t>(port);
  return true;
}

// "http://authority/path?query" into the target and the origin-form path.
bool ParseAbsoluteUrl(const std::string& url, Target* target, std::string* path) {
  static constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() || LowerAscii(url.substr(0, kScheme.size())) != kScheme) {
    return false;
  }
  const std::size_t start = kScheme.size();
  const std::size_t end = url.find_first_of("/?#", start);
  if (!ParseAuthority(url.substr(start, end - start), 80, target)) return false;
  *path = end == std::string::npos ? "/" : url.substr(end);
  if (path->front() != '/') *path = "/" + *path;
  const std::size_t fragment = path->find('#');
  if (fragment != std::string::npos) path->resize(fragment);
  return true;
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 407:
      return "Proxy Authentication Required";
    case 502:
      return "Bad Gateway";
    default:
      return "Error";
  }
}

// A refused connection and any other connection failure share 502; only the policy's refusal gives
// 403.
int StatusFor(ConnectFailure failure) {
  return failure == ConnectFailure::kNotAllowed ? 403 : 502;
}

// The request as the target gets it: origin form, without the fields meant
// for the proxy or for keeping this connection, and closed after one answer.
std::string OriginRequest(const HttpHead& head, const std::string& path) {
  std::string out = head.method;
  out += ' ';
  out += path;
  out += ' ';
  out += head.version;
  out += "\r\n";
  for (const auto& [name, value] : head.fields) {
    const std::string lower = LowerAscii(name);
    if (lower == "proxy-connection" || lower == "proxy-authorization" || lower == "connection" ||
        lower == "keep-alive") {
      continue;
    }
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "Connection: close\r\n\r\n";
  return out;
}

}  // namespace

void AnswerHttpStatus(int client, int status) {
  std::string answer = "HTTP/1.1 ";
  answer += std::to_string(status);
  answer += ' ';
  answer += ReasonPhrase(status);
  answer += "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  SendAll(client, answer);
}

void ServeHttpProxy(int client, const ForwardPolicy& policy) {
  std::string headText;
  std::string rest;
  // A head that cannot be read ends the connection without an answer.
  if (!ReadHttpHead(client, kMaxHead, &headText, &rest)) return;
  HttpHead head;
  if (!ParseHttpHead(headText, &head) || head.version.rfind("HTTP/1.", 0) != 0) {
    AnswerHttpStatus(client, 400);
    return;
  }
  const bool tunnel = LowerAscii(head.method) == "connect";
  Target target;
  std::string path;
  const bool understood = tunnel ? ParseAuthority(head.target, 0, &target)
                                 : ParseAbsoluteUrl(head.target, &target, &path);
  if (!understood) {
    AnswerHttpStatus(client, 400);
    return;
  }
  ConnectFailure failure = ConnectFailure::kFailed;
  const int upstream = ConnectTarget(target.host, target.port, policy, &failure);
  if (upstream < 0) {
    AnswerHttpStatus(client, StatusFor(failure));
    return;
  }
  // Must go out before Relay starts, or the target's bytes could reach the client ahead of the
  // status line.
  if (tunnel && !SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n")) {
    ::close(upstream);
    return;
  }
  // Bytes the client sent after the head belong to the tunnel or the body.
  const std::string first = tunnel ? rest : OriginRequest(head, path) + rest;
  if (SendAll(upstream, first)) {
    // Counts what the target was sent, so for a plain request this is the size of the rewritten
    // head plus the early body bytes.
    ProcessTraffic().up += first.size();
    Relay(client, upstream);
  }
  ::close(upstream);
}

}  // namespace tarnwick::peers
