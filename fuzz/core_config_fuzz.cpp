// The check of the core configuration before fast mode starts the core: one
// hand-written forward pass over text that came through a channel. A second
// reader (nlohmann's) must agree with it: what the check passes is an object
// whose top level holds no key that would open a listener and ends with the
// one loopback "listen"; and an object a standard reader takes (no repeated
// top-level key, nesting within the limit) the check takes too.

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "runner/fastmode/config_check.h"

namespace {

using namespace tarnwick::runner;

constexpr int kPort = 36800;

// Collects the top-level keys and the deepest nesting below the top level.
struct Shape : nlohmann::json_sax<nlohmann::json> {
  int depth = 0;
  int deepest = 0;
  bool topIsObject = false;
  std::vector<std::string> keys;
  std::string lastValue;  // the last top-level string value

  bool open() {
    if (depth == 0) topIsObject = false;
    ++depth;
    deepest = std::max(deepest, depth - 1);
    return true;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t& value) override {
    if (depth == 1) lastValue = value;
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    const bool top = depth == 0;
    open();
    if (top) topIsObject = true;
    return true;
  }
  bool key(string_t& name) override {
    if (depth == 1) {
      keys.push_back(name);
      lastValue.clear();
    }
    return true;
  }
  bool end_object() override {
    --depth;
    return true;
  }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override {
    --depth;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

bool read(std::string_view text, Shape* shape) {
  return nlohmann::json::sax_parse(text.begin(), text.end(), shape) && shape->topIsObject;
}

}  // namespace

TARNWICK_FUZZ_ENTRY {
  const std::string_view text = tarnwick::fuzz::bytesOf(data, size);
  const ConfigCheck check = ValidateCoreConfig(text, kPort);
  FUZZ_CHECK(check.ok == (check.status == ConfigStatus::kOk));
  FUZZ_CHECK(check.ok || (check.pieces.empty() && check.tail.empty()));

  if (check.ok) {
    Shape out;
    if (read(check.text(), &out)) {
      FUZZ_CHECK(!out.keys.empty() && out.keys.back() == "listen");
      FUZZ_CHECK(out.lastValue == ListenAddress(kPort));
      const std::set<std::string> distinct(out.keys.begin(), out.keys.end());
      FUZZ_CHECK(distinct.size() == out.keys.size());
      for (std::size_t i = 0; i + 1 < out.keys.size(); ++i) {
        FUZZ_CHECK(!IsDroppedTopLevelKey(out.keys[i]));
      }
    }
  }

  // nlohmann skips a leading byte-order mark and ends its input at a zero
  // byte; JSON text holds neither.
  Shape in;
  if (!text.starts_with("\xEF\xBB\xBF") && text.find('\0') == std::string_view::npos &&
      read(text, &in)) {
    const std::set<std::string> distinct(in.keys.begin(), in.keys.end());
    if (distinct.size() == in.keys.size() && in.deepest < kConfigMaxDepth) FUZZ_CHECK(check.ok);
  }
  return 0;
}
