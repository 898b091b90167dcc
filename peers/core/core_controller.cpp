/*
 * Answers small HTTP requests on a loopback port, one request per connection. listen() must
 * succeed before serveInBackground(), whose thread hands accepted clients to serveConnection().
 * There the request is read within size limits, compared with the secret, passed to answer() if
 * authorised, and recorded before the reply goes out. The "silent" and "close" faults leave that
 * path before answer(), so a PATCH under them does not change the mode. The current mode and the
 * count of traffic reads are shared between requests and are used under the mutex.
 */
#include "peers/core/core_controller.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "peers/core/core_traffic.h"
#include "peers/core/loopback_listener.h"
#include "peers/core/socket_io.h"

namespace tarnwick::peers {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kMaxControlHead = 16 * 1024;
constexpr std::size_t kMaxBody = 64 * 1024;

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

struct Request {
  std::string method;
  std::string path;
  std::string authorization;
  std::string body;
};

// Reads one request; false when the client sent no whole request.
bool ReadRequest(int fd, Request* request) {
  std::string head;
  std::string rest;
  if (!ReadHttpHead(fd, kMaxControlHead, &head, &rest)) return false;
  HttpHead parsed;
  if (!ParseHttpHead(head, &parsed)) return false;
  request->method = parsed.method;
  request->path = parsed.target;
  request->authorization = parsed.field("authorization");
  std::size_t contentLength = 0;
  const std::string length = parsed.field("content-length");
  if (!length.empty()) {
    // Six digits at most keep stoul from overflowing, and the real limit follows: `70000` passes
    // here but is refused below as more than 65536. A sign, as in `+5`, is refused here.
    if (length.size() > 6 || length.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    contentLength = static_cast<std::size_t>(std::stoul(length));
    if (contentLength > kMaxBody) return false;
  }
  // Reading the head may already have taken in the start of the body, so the count begins with
  // those bytes.
  request->body = std::move(rest);
  char buffer[4096];
  while (request->body.size() < contentLength) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    request->body.append(buffer, static_cast<std::size_t>(n));
  }
  // Drops what came after the announced length; without a Content-Length the body ends up empty.
  request->body.resize(contentLength);
  return true;
}

}  // namespace

bool ParseLoopbackAddress(const std::string& address, int* port) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = address.substr(0, colon);
  if (host != "127.0.0.1" && host != "localhost") return false;
  const std::string digits = address.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *port = std::stoi(digits);
  // Five digits can still be too many: `localhost:70000` stores 70000 and returns false, so `port`
  // is only meaningful after true.
  return *port >= 1 && *port <= 65535;
}

// `mode_` is read from the member `options_`, not from the moved-from parameter; this needs
// `options_` to stay declared before `mode_`.
CoreController::CoreController(CoreControllerOptions options, LaunchRecord record, int pid)
    : options_(std::move(options)), record_(std::move(record)), pid_(pid), mode_(options_.mode) {}

CoreController::~CoreController() {
  if (listener_ >= 0) ::close(listener_);
}

bool CoreController::listen(int port, std::string* error) {
  listener_ = ListenOnLoopback(port, 16, error);
  return listener_ >= 0;
}

void CoreController::serveInBackground() {
  std::thread([this] {
    AcceptForever(listener_, [this](int client) { serveConnection(client); });
  }).detach();
}

void CoreController::serveConnection(int client) {
  Request request;
  // A request that cannot be read whole gets neither a reply nor a record entry.
  if (!ReadRequest(client, &request)) return;
  const bool authorised =
      options_.secret.empty() || request.authorization == "Bearer " + options_.secret;
  Json entry;
  entry["pid"] = pid_;
  entry["event"] = "ctl_request";
  entry["method"] = request.method;
  entry["path"] = request.path;
  entry["authorized"] = authorised;
  if (request.method == "PATCH") entry["body"] = request.body;

  if (options_.fault == "silent" || options_.fault == "close") {
    entry["status"] = 0;
    record_.append(entry);
    if (options_.fault == "silent") {
      char sink[256];
      // Holds the request unanswered until the client closes or the socket fails. The record entry
      // is already written, so it can be seen while the client still waits.
      while (::recv(client, sink, sizeof sink, 0) > 0) {
      }
    }
    return;
  }

  std::string body;
  const int status = authorised ? answer(request.method, request.path, request.body, &body) : 401;
  // Also covers a scripted status of 401, not just a wrong secret.
  if (status == 401) body = R"({"message":"Unauthorized"})";
  entry["status"] = status;
  record_.append(entry);
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
  if (status != 204) {
    reply += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\n";
  }
  reply += "Connection: close\r\n\r\n";
  if (status != 204) reply += body;
  SendAll(client, reply);
}

int CoreController::answer(const std::string& method, const std::string& path,
                           const std::string& body, std::string* reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (path == "/configs" && method == "PATCH") {
    // A scripted status comes before the body is parsed, so even a well-formed PATCH leaves the
    // mode as it was.
    if (options_.configsStatus >= 0) return options_.configsStatus;
    const Json json = Json::parse(body, nullptr, false);
    const auto it = json.is_object() ? json.find("mode") : json.end();
    if (!json.is_object() || it == json.end() || !it->is_string()) return 400;
    // Case is folded before the check, so `Global` is accepted and later reported as `global`.
    const std::string mode = LowerAscii(it->get<std::string>());
    if (mode != "rule" && mode != "global" && mode != "direct") return 400;
    mode_ = mode;
    return 204;
  }
  if (path == "/configs" && method == "GET") {
    *reply = Json{{"mode", mode_}}.dump();
    return 200;
  }
  if (path == "/traffic" && method == "GET") {
    if (options_.trafficStatus >= 0) return options_.trafficStatus;
    ++trafficReads_;
    std::uint64_t up = ProcessTraffic().up.load();
    std::uint64_t down = ProcessTraffic().down.load();
    // The offset shrinks by 100,000 a read: 900,000 on the first, 800,000 on the second, 0 from
    // the tenth on. The totals fall during that time only if less than 100,000 bytes were relayed
    // between two reads.
    if (options_.fault == "decreasing") {
      // As if the core had restarted between reads: the totals fall.
      const std::uint64_t offset =
          static_cast<std::uint64_t>(std::max<long>(0, 1'000'000 - trafficReads_ * 100'000));
      up += offset;
      down += offset;
    }
    *reply = Json{{"upTotal", up}, {"downTotal", down}}.dump();
    return 200;
  }
  // A known path with another method ends here too, as does a path with a query, since paths are
  // compared whole.
  return 404;
}

}  // namespace tarnwick::peers
