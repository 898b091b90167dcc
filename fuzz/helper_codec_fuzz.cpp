// The helper service's wire protocol. A reply line the runner reads, written
// back out with the runner's own escaping, reads as the same reply; a
// failed read leaves the reply untouched. A request the runner accepts to
// send is JSON that a standard reader (nlohmann's) takes, carrying exactly
// the verb, configuration, argument and protocol it was built from. The
// input is read both ways: whole as a reply line, and split at its first
// two zero bytes into verb, configuration and argument of a request.

#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/fuzz_target.h"
#include "runner/helper/helper_codec.h"

namespace {

using namespace tarnwick::runner;

void field(const char* name, const std::string& value, std::string* out) {
  *out += ',';
  EscapeJsonString(name, out);
  *out += ':';
  EscapeJsonString(value, out);
}

std::string written(const HelperReply& r) {
  std::string line = r.ok ? "{\"ok\":true" : "{\"ok\":false";
  field("status", r.status, &line);
  field("data", r.data, &line);
  field("error", r.error, &line);
  field("code", r.code, &line);
  line += ",\"proto\":";
  AppendDecimal(r.proto, &line);
  field("helper", r.helper, &line);
  field("lastExit", r.lastExit, &line);
  field("lastExitMsg", r.lastExitMsg, &line);
  line += '}';
  return line;
}

void checkReply(std::string_view line) {
  HelperReply reply;
  reply.error = "untouched";
  std::string error = "stale";
  const int code = ParseHelperReply(line, &reply, &error);
  if (code != 0) {
    FUZZ_CHECK(reply.error == "untouched");
    FUZZ_CHECK(error == ReplyErrorName(code));
    return;
  }
  FUZZ_CHECK(error.empty());
  HelperReply again;
  FUZZ_CHECK(ParseHelperReply(written(reply), &again, nullptr) == 0);
  FUZZ_CHECK(again == reply);
}

void checkRequest(std::string_view input) {
  HelperCommand command;
  const std::size_t first = input.find('\0');
  command.verb = std::string(input.substr(0, first));
  if (first != std::string_view::npos) {
    const std::string_view rest = input.substr(first + 1);
    const std::size_t second = rest.find('\0');
    command.config = std::string(rest.substr(0, second));
    if (second != std::string_view::npos) command.arg = std::string(rest.substr(second + 1));
  }
  std::string line;
  std::string error;
  if (BuildHelperRequest(command, &line, &error) != 0) {
    FUZZ_CHECK(!error.empty());
    return;
  }
  FUZZ_CHECK(error.empty());
  FUZZ_CHECK(!line.empty() && line.back() == '\n' && line.size() <= kMaxRequestLineBytes);
  const auto json = nlohmann::json::parse(line, nullptr, false);
  FUZZ_CHECK(!json.is_discarded() && json.is_object());
  FUZZ_CHECK(json.value("cmd", std::string()) == command.verb);
  FUZZ_CHECK(json.value("config", std::string()) == command.config);
  FUZZ_CHECK(json.value("arg", std::string()) == command.arg);
  FUZZ_CHECK(json.value("proto", 0) == command.proto);
}

}  // namespace

TARNWICK_FUZZ_ENTRY {
  const std::string_view input = tarnwick::fuzz::bytesOf(data, size);
  checkReply(input);
  checkRequest(input);
  return 0;
}
