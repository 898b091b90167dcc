/*
 * Reads and writes the desktop's proxy settings by running a command-line program, and converts
 * strings and string lists to and from GVariant text. A read makes one run, parses its listing
 * line by line into a fresh state and hands that over only if the mode was understood. A write
 * compares the wanted state with the one the caller says is there and makes one run per differing
 * value. Those runs are separate changes, so when one fails the others stay in effect.
 */
#include "platform/linux/gsettings_proxy.h"

#include <cstdint>

#include "platform/linux/run_program.h"
#include "platform/text_util.h"

namespace tarnwick::platform {
namespace {

constexpr std::string_view kSchema = "org.gnome.system.proxy";
// Given to each run, not to a whole write, which can take eleven runs: host and port of four
// endpoints, then three values of the main schema.
constexpr int kGsettingsLimitMs = 3000;

ProgramOptions GsettingsOptions() {
  ProgramOptions options;
  options.limitMs = kGsettingsLimitMs;
  return options;
}

// Reads one quoted string starting at `pos`; advances `pos` past it.
bool ReadQuoted(std::string_view text, std::size_t& pos, std::string* out) {
  // Either quote may open the string and only the same one closes it, so "it's" in double quotes
  // reads as it's.
  if (pos >= text.size() || (text[pos] != '\'' && text[pos] != '"')) return false;
  const char quote = text[pos++];
  // From here on `out` is written directly: after a failure it may hold part of the string, and
  // `pos` has moved.
  out->clear();
  while (pos < text.size()) {
    const char c = text[pos++];
    if (c == quote) return true;
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (pos >= text.size()) return false;
    const char e = text[pos++];
    switch (e) {
      case 'n':
        out->push_back('\n');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 'b':
        out->push_back('\b');
        break;
      case 'f':
        out->push_back('\f');
        break;
      case 'v':
        out->push_back('\v');
        break;
      case 'a':
        out->push_back('\a');
        break;
      case 'u':
      case 'U': {
        const std::size_t digits = e == 'u' ? 4 : 8;
        if (pos + digits > text.size()) return false;
        std::uint32_t cp = 0;
        for (std::size_t i = 0; i < digits; ++i) {
          const char h = text[pos + i];
          int v = -1;
          if (h >= '0' && h <= '9') v = h - '0';
          if (h >= 'a' && h <= 'f') v = h - 'a' + 10;
          if (h >= 'A' && h <= 'F') v = h - 'A' + 10;
          if (v < 0) return false;
          cp = cp * 16 + static_cast<std::uint32_t>(v);
        }
        pos += digits;
        AppendUtf8(*out, cp);
        break;
      }
      default:
        out->push_back(e);
        break;  // \\ \' \" and the rest stand for themselves
    }
  }
  // The text ended before the closing quote.
  return false;
}

void SkipSpaces(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
}

// The result points into `state` and lives no longer than it does. Null means a schema that is
// none of the four endpoints, whose lines the reader skips.
DesktopProxyEndpoint* EndpointOf(DesktopProxyState* state, std::string_view schema) {
  if (schema == "org.gnome.system.proxy.http") return &state->http;
  if (schema == "org.gnome.system.proxy.https") return &state->https;
  if (schema == "org.gnome.system.proxy.ftp") return &state->ftp;
  if (schema == "org.gnome.system.proxy.socks") return &state->socks;
  return nullptr;
}

// The member pointer lets a write pick the same endpoint out of both the wanted and the present
// state.
struct EndpointKeys {
  const char* schema;
  DesktopProxyEndpoint DesktopProxyState::*member;
};

// Writes go through this table while reads go through EndpointOf, so an endpoint added to one is
// needed in the other too.
constexpr EndpointKeys kEndpoints[] = {
    {"org.gnome.system.proxy.http", &DesktopProxyState::http},
    {"org.gnome.system.proxy.https", &DesktopProxyState::https},
    {"org.gnome.system.proxy.ftp", &DesktopProxyState::ftp},
    {"org.gnome.system.proxy.socks", &DesktopProxyState::socks},
};

}  // namespace

std::string GVariantString(std::string_view text) {
  std::string out = "'";
  // The byte must be unsigned: as a signed char, the bytes of UTF-8 characters beyond ASCII would
  // be negative and pass for control characters. Here they are copied unchanged.
  for (unsigned char c : text) {
    if (c == '\'' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('\'');
  return out;
}

std::string GVariantStringArray(const std::vector<std::string>& items) {
  // An empty list has no element to show its type, so the type is written out.
  if (items.empty()) return "@as []";
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += GVariantString(items[i]);
  }
  return out + "]";
}

bool ParseGVariantString(std::string_view text, std::string* out) {
  std::size_t pos = 0;
  SkipSpaces(text, pos);
  if (!ReadQuoted(text, pos, out)) return false;
  SkipSpaces(text, pos);
  // Anything but blanks after the string is a failure, so 'a' 'b' is refused.
  return pos == text.size();
}

bool ParseGVariantStringArray(std::string_view text, std::vector<std::string>* out) {
  std::size_t pos = 0;
  SkipSpaces(text, pos);
  // The type prefix is optional, as lists with elements are written without it.
  if (text.substr(pos, 3) == "@as") {
    pos += 3;
    SkipSpaces(text, pos);
  }
  if (pos >= text.size() || text[pos] != '[') return false;
  ++pos;
  // Collected apart from `out`, which stays as it was if the text turns out malformed.
  std::vector<std::string> items;
  SkipSpaces(text, pos);
  if (pos < text.size() && text[pos] == ']') {
    ++pos;
  } else {
    while (true) {
      SkipSpaces(text, pos);
      std::string item;
      // A string must follow each comma, so ['a',] is refused.
      if (!ReadQuoted(text, pos, &item)) return false;
      items.push_back(std::move(item));
      SkipSpaces(text, pos);
      if (pos < text.size() && text[pos] == ',') {
        ++pos;
        continue;
      }
      if (pos < text.size() && text[pos] == ']') {
        ++pos;
        break;
      }
      return false;
    }
  }
  SkipSpaces(text, pos);
  if (pos != text.size()) return false;
  *out = std::move(items);
  return true;
}

GsettingsProxy::GsettingsProxy(std::string program) : program_(std::move(program)) {}

bool GsettingsProxy::read(DesktopProxyState* state) {
  std::string output;
  if (RunProgramCapture(program_, {"list-recursively", std::string(kSchema)}, &output,
                        GsettingsOptions()) != 0) {
    return false;  // no gsettings, or no such schema
  }
  DesktopProxyState result;
  bool sawMode = false;
  for (const std::string& line : SplitText(output, '\n')) {
    const std::size_t a = line.find(' ');
    // Only the first two spaces split the line, as the value may hold more. In
    // "org.gnome.system.proxy ignore-hosts ['a', 'b']" they are at 22 and 35, and the value starts
    // at 36. With no first space `b` is npos too, and the line is skipped.
    const std::size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (b == std::string::npos) continue;
    const std::string_view schema = std::string_view(line).substr(0, a);
    const std::string_view key = std::string_view(line).substr(a + 1, b - a - 1);
    const std::string_view value = std::string_view(line).substr(b + 1);
    if (schema == kSchema) {
      // Only the mode decides whether the read succeeds; the results of the other parses are not
      // looked at.
      if (key == "mode") sawMode = ParseGVariantString(value, &result.mode);
      if (key == "autoconfig-url") ParseGVariantString(value, &result.autoconfigUrl);
      if (key == "ignore-hosts") ParseGVariantStringArray(value, &result.ignoreHosts);
    } else if (DesktopProxyEndpoint* endpoint = EndpointOf(&result, schema)) {
      if (key == "host") ParseGVariantString(value, &endpoint->host);
      // A port that is no port number (0 to 65535) is not given.
      std::uint32_t port = 0;
      if (key == "port" && ParseDecimalU32(value, &port) && port <= 65535) {
        endpoint->port = static_cast<int>(port);
      }
    }
  }
  // A listing without a readable mode counts as a failed read, and the caller's state is left
  // untouched.
  if (!sawMode) return false;
  *state = std::move(result);
  return true;
}

// `value` must already be GVariant text: strings go through GVariantString first, while a port is
// passed as plain digits. What the program prints is dropped; only exit code 0 counts as success.
bool GsettingsProxy::set(std::string_view schema, std::string_view key, const std::string& value) {
  std::string ignored;
  return RunProgramCapture(program_, {"set", std::string(schema), std::string(key), value},
                           &ignored, GsettingsOptions()) == 0;
}

// `have` is taken at the caller's word and not read again, so a value it wrongly gives as already
// wanted is not written.
bool GsettingsProxy::write(const DesktopProxyState& want, const DesktopProxyState& have) {
  bool ok = true;
  for (const EndpointKeys& keys : kEndpoints) {
    const DesktopProxyEndpoint& w = want.*keys.member;
    const DesktopProxyEndpoint& h = have.*keys.member;
    // The call stands before `&& ok` so that it still runs after an earlier failure; the other way
    // round, the first failure would skip the rest.
    if (w.host != h.host) ok = set(keys.schema, "host", GVariantString(w.host)) && ok;
    if (w.port != h.port) ok = set(keys.schema, "port", std::to_string(w.port)) && ok;
  }
  if (want.ignoreHosts != have.ignoreHosts) {
    ok = set(kSchema, "ignore-hosts", GVariantStringArray(want.ignoreHosts)) && ok;
  }
  if (want.autoconfigUrl != have.autoconfigUrl) {
    ok = set(kSchema, "autoconfig-url", GVariantString(want.autoconfigUrl)) && ok;
  }
  // The mode goes last, so programs that follow it switch to finished values.
  if (want.mode != have.mode) ok = set(kSchema, "mode", GVariantString(want.mode)) && ok;
  return ok;
}

}  // namespace tarnwick::platform
