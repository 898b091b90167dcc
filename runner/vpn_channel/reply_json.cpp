/*
 * Builds the JSON reply texts by plain concatenation and keeps no state between calls. Free text
 * goes through QuoteJsonText(), while numbers and booleans are appended bare. Text that arrives as
 * ready-made JSON is only checked for its outer braces.
 */
#include "runner/vpn_channel/reply_json.h"

#include "platform/text_util.h"

namespace tarnwick::runner {
namespace {

const char* JsonBool(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string QuoteJsonText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    // Without the cast, a signed char would make bytes from 0x80 up negative, hence below 0x20,
    // and they would be escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20) {
      out.append("\\u00");
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::string FastModeResultJson(const FastModeResult& result) {
  std::string out = std::string("{\"ok\":") + JsonBool(result.ok) +
                    ",\"code\":" + QuoteJsonText(result.code) +
                    ",\"detail\":" + QuoteJsonText(result.detail);
  if (result.port > 0) out += ",\"port\":" + std::to_string(result.port);
  out.push_back('}');
  return out;
}

std::string FastModeStatusJson(const FastModeSnapshot& snapshot) {
  // The port key is always present here, unlike in the result text, and a negative port is written
  // as 0.
  std::string out = std::string("{\"running\":") + JsonBool(snapshot.running) +
                    ",\"port\":" + std::to_string(snapshot.port < 0 ? 0 : snapshot.port) +
                    ",\"proxyIsOurs\":" + JsonBool(snapshot.proxyIsOurs);
  const std::string& kind = snapshot.exitKind;
  // Only these three words get through, and none needs escaping, so the kind is appended as it is.
  if (!snapshot.running && (kind == "killed" || kind == "crashed" || kind == "asked")) {
    out += ",\"exitKind\":\"" + kind + "\"";
  }
  out.push_back('}');
  return out;
}

std::string ConflictsJson(const std::vector<std::string>& lines) {
  std::string out = "[";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += QuoteJsonText(lines[i]);
  }
  out.push_back(']');
  return out;
}

std::string JsonObjectOrEmpty(std::string_view text) {
  std::string trimmed = platform::TrimAscii(text);
  // The size test also keeps front() and back() off an empty string.
  if (trimmed.size() >= 2 && trimmed.front() == '{' && trimmed.back() == '}') return trimmed;
  return "{}";
}

}  // namespace tarnwick::runner
