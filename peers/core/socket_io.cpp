/*
 * Moves bytes over connected stream sockets and takes HTTP heads apart. SendAll and ReadExact loop
 * over partial transfers until the full amount has passed, ReadHttpHead gathers a head that
 * ParseHttpHead then splits, and Relay pumps both directions through SendAll while adding to the
 * process counters. The helpers expect blocking descriptors, because an EAGAIN ends them like a
 * lost peer. None of them closes a descriptor, so ownership stays with the caller.
 */
#include "peers/core/socket_io.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

#include "peers/core/core_traffic.h"

namespace tarnwick::peers {

bool SendAll(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // With MSG_NOSIGNAL a vanished peer shows up as an error return; without it, SIGPIPE would by
    // default end the whole process.
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadExact(int fd, unsigned char* out, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    // On failure the bytes already read stay in `out` and are gone from the socket, so a caller
    // cannot retry. A count of 0 succeeds without reading.
    const ssize_t n = ::recv(fd, out + done, count - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadHttpHead(int fd, std::size_t limit, std::string* head, std::string* rest) {
  std::string data;
  std::size_t headEnd = std::string::npos;
  char buffer[4096];
  // The search covers all of `data` each round, so a blank line split between two reads is still
  // found.
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > limit) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  // The loop tests the size only before a read, so one more read can carry the head past the
  // limit. With a limit of 8192, 8000 bytes held and 4096 more read, a blank line at 9000 is found
  // but refused here.
  if (headEnd > limit) return false;
  *head = data.substr(0, headEnd);
  *rest = data.substr(headEnd + 4);
  return true;
}

bool ParseHttpHead(const std::string& head, HttpHead* out) {
  std::size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const std::size_t space1 = requestLine.find(' ');
  if (space1 == std::string::npos) return false;
  const std::size_t space2 = requestLine.find(' ', space1 + 1);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, giving "GET", "/a" and "HTTP/1.1". An empty
  // word is refused before `out` is touched; a third space simply stays in the version.
  if (space2 == std::string::npos || space1 == 0 || space2 == space1 + 1 ||
      space2 + 1 == requestLine.size()) {
    return false;
  }
  out->method = requestLine.substr(0, space1);
  out->target = requestLine.substr(space1 + 1, space2 - space1 - 1);
  out->version = requestLine.substr(space2 + 1);
  out->fields.clear();
  // The last field line has no CRLF of its own, so `lineEnd` turns npos on it and the loop ends
  // after handling it.
  while (lineEnd != std::string::npos) {
    const std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos
                                                                              : lineEnd - start);
    // The first colon splits the line, so "Host: a:80" keeps "a:80" as its value.
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    out->fields.emplace_back(TrimBlanks(line.substr(0, colon)), TrimBlanks(line.substr(colon + 1)));
  }
  return true;
}

std::string HttpHead::field(std::string_view lowerName) const {
  for (const auto& [name, value] : fields) {
    // Just the stored name is lowered, so an argument with a capital letter never matches.
    if (LowerAscii(name) == lowerName) return value;
  }
  return {};
}

void Relay(int client, int upstream) {
  const int fds[2] = {client, upstream};
  bool open[2] = {true, true};
  char buffer[16384];
  while (open[0] || open[1]) {
    // A side that has finished is polled for no events, while the other direction goes on.
    pollfd p[2] = {{fds[0], static_cast<short>(open[0] ? POLLIN : 0), 0},
                   {fds[1], static_cast<short>(open[1] ? POLLIN : 0), 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (p[i].revents == 0 || !open[i]) continue;
      const int to = fds[1 - i];
      const ssize_t n = ::recv(fds[i], buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      // End of input on one side is passed on as a half-close, so the other side can still send
      // the rest of its answer.
      if (n <= 0) {
        ::shutdown(to, SHUT_WR);
        open[i] = false;
        continue;
      }
      if (!SendAll(to, std::string_view(buffer, static_cast<std::size_t>(n)))) return;
      // What the client sends goes up, what it receives comes down.
      (i == 0 ? ProcessTraffic().up : ProcessTraffic().down) += static_cast<std::uint64_t>(n);
    }
  }
}

std::string LowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

std::string TrimBlanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  // A non-blank exists by now, so the last one is found too: " a b " gives first 1, last 3 and a
  // length of 3.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace tarnwick::peers
