#pragma once

// Blocking socket helpers the stand-in core's servers share: whole writes and
// reads, an HTTP head read up to its blank line, and the two-way relay that
// counts what passes for the controller's "/traffic".

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::peers {

// Sends every byte; false when the peer is gone.
bool SendAll(int fd, std::string_view data);
// Reads exactly `count` bytes; false when the peer closes first.
bool ReadExact(int fd, unsigned char* out, std::size_t count);

// Reads an HTTP head: `head` gets everything before the blank line that ends
// it, `rest` whatever was read past that line. False when the peer closes
// before the blank line or the head grows past `limit` bytes.
bool ReadHttpHead(int fd, std::size_t limit, std::string* head, std::string* rest);

// An HTTP head taken apart: the request line's three words and the header
// fields in order, names as sent, values without surrounding blanks.
struct HttpHead {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> fields;

  // The first field of that name (any case); empty when there is none.
  std::string field(std::string_view lowerName) const;
};

// False when the request line lacks a word; lines without a colon are left
// out of the fields.
bool ParseHttpHead(const std::string& head, HttpHead* out);

// Copies both ways between a client and its target until both sides are
// done, adding what passes to the process's traffic counters.
void Relay(int client, int upstream);

// ASCII lower case, and the text without blanks and tabs at either end.
std::string LowerAscii(std::string text);
std::string TrimBlanks(const std::string& text);

}  // namespace tarnwick::peers
