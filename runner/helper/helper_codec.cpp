/*
 * Turns a helper command into one line of JSON and one line of JSON back into a reply, and maps
 * the helper's error codes to what the app shows. Building validates first, then escapes each text
 * into the line. Parsing walks the bytes with a cursor that records why it failed, stores the
 * members it knows and skips the others. Both directions report a number plus its text, and a
 * reply is handed over only when the entire line decoded.
 */
#include "runner/helper/helper_codec.h"

#include <array>
#include <limits>

#include "platform/text_util.h"
#include "runner/helper/brand_id.h"

namespace tarnwick::runner {
namespace {

// ---------------------------------------------------------------- verbs ---

constexpr std::array<std::string_view, 10> kHelperVerbs = {
    "version", "start", "stop",   "status",  "switchNode",
    "setMode", "stats", "delays", "urltest", "exitIP",
};

// Decides both whether an argument is required and whether `arg` is written to the line, so the
// two cannot disagree.
bool TakesArg(std::string_view verb) { return verb == "switchNode" || verb == "setMode"; }

// Case is ignored for the check only; `Rule` passes and is sent as written.
bool IsModeWord(std::string_view arg) {
  const std::string lower = platform::LowerAscii(arg);
  return lower == "rule" || lower == "global" || lower == "direct";
}

struct RequestCheck {
  int code;
  const char* text;
};

// Indexed by the code itself, so an entry's position must equal its number.
constexpr RequestCheck kRequestChecks[] = {
    {0, ""},
    {1, "没填指令名"},
    {2, "指令名太长"},
    {3, "不是小助手认识的指令"},
    {4, "协议版本号填错了"},
    {5, "start 必须带配置"},
    {6, "配置太大(上限 3 MiB)"},
    {7, "配置不是合法的 UTF-8"},
    {8, "这条指令不该带配置"},
    {9, "这条指令必须带参数"},
    {10, "参数太长(上限 4096 字节)"},
    {11, "参数不是合法的 UTF-8"},
    {12, "参数里有控制字符"},
    {13, "这条指令不该带参数"},
    {14, "模式只能是 rule / global / direct"},
    {15, "整条报文超过 4 MiB"},
};

// Returns the first rule broken, or 0. The verb comes first because the later rules depend on it.
int ValidateCommand(const HelperCommand& c) {
  if (c.verb.empty()) return 1;
  if (c.verb.size() > kMaxVerbBytes) return 2;
  if (!IsHelperVerb(c.verb)) return 3;
  if (c.proto != kHelperProtocol) return 4;
  const bool isStart = c.verb == "start";
  if (isStart) {
    // Whitespace alone counts as no config, but an accepted config is sent untrimmed.
    if (platform::TrimAsciiWhitespace(c.config).empty()) return 5;
    // Counts raw bytes; growth from escaping is caught later by the limit on the finished line.
    if (c.config.size() > kMaxConfigBytes) return 6;
    if (!platform::IsValidUtf8(c.config)) return 7;
  } else if (!c.config.empty()) {
    return 8;
  }
  if (TakesArg(c.verb)) {
    if (c.arg.empty()) return 9;
  } else if (!c.arg.empty()) {
    return 13;
  }
  // For a verb without an argument `arg` is empty here and passes the three checks below.
  if (c.arg.size() > kMaxArgBytes) return 10;
  if (!platform::IsValidUtf8(c.arg)) return 11;
  // Unsigned, since UTF-8 bytes from 0x80 up could be negative as plain char and fall below 0x20.
  for (unsigned char b : c.arg) {
    if (b < 0x20 || b == 0x7F) return 12;
  }
  if (c.verb == "setMode" && !IsModeWord(c.arg)) return 14;
  return 0;
}

// Writes the comma first, so it serves for the second member onwards; the caller writes the first
// key itself.
void AppendKey(std::string_view key, std::string* out) {
  out->push_back(',');
  EscapeJsonString(key, out);
  out->push_back(':');
}

// --------------------------------------------------------------- reader ---

enum ReplyCode {
  kOk = 0,
  kBlank = 1,
  kTooLarge = 2,
  kSyntax = 3,
  kNotObject = 4,
  kWrongType = 5,
  kTooDeep = 6,
  kTrailing = 7
};

// Bounds the recursion of SkipValue() and SkipContainer(), so a deeply nested reply cannot exhaust
// the stack.
constexpr int kMaxSkipLevel = 32;

// Reader state of one decode. Every read operation returns false after
// setting `error` when it fails.
struct ReplyCursor {
  // The unread range is [pos, end) in the caller's buffer, which must outlive the cursor.
  const char* pos;
  const char* end;
  int error = kOk;

  bool Fail(int code) {
    error = code;
    return false;
  }
  bool AtEnd() const { return pos >= end; }
  // Gives NUL at the end, so callers can compare with an expected character without testing for
  // the end first.
  char Peek() const { return AtEnd() ? '\0' : *pos; }

  void SkipWhitespace() {
    while (!AtEnd() && (*pos == ' ' || *pos == '\t' || *pos == '\n' || *pos == '\r')) ++pos;
  }

  // Unlike the readers, sets no error and does not move on a mismatch, so ReadBool() can try one
  // word after the other.
  bool Literal(std::string_view word) {
    if (static_cast<size_t>(end - pos) < word.size() ||
        std::string_view(pos, word.size()) != word) {
      return false;
    }
    pos += word.size();
    return true;
  }

  bool ReadNull() {
    SkipWhitespace();
    return Literal("null") || Fail(kSyntax);
  }

  bool ReadBool(bool* value) {
    SkipWhitespace();
    if (Literal("true")) {
      *value = true;
      return true;
    }
    if (Literal("false")) {
      *value = false;
      return true;
    }
    return Fail(kWrongType);
  }

  // Takes an optional sign and decimal digits that fit in int32; a fraction or exponent is a wrong
  // type, so 1.0 is refused.
  bool ReadInt(int32_t* value) {
    SkipWhitespace();
    bool negative = false;
    if (Peek() == '-' || Peek() == '+') {
      negative = Peek() == '-';
      ++pos;
    }
    if (AtEnd() || *pos < '0' || *pos > '9') return Fail(kWrongType);
    int64_t magnitude = 0;
    bool overflow = false;
    while (!AtEnd() && *pos >= '0' && *pos <= '9') {
      magnitude = magnitude * 10 + (*pos - '0');
      // Held at 2^32, which is already out of range, so that many more digits cannot overflow the
      // int64: 99999999999 stops at 4294967296 and the flag keeps it refused.
      if (magnitude > int64_t{1} << 32) {
        overflow = true;
        magnitude = int64_t{1} << 32;
      }
      ++pos;
    }
    if (Peek() == '.' || Peek() == 'e' || Peek() == 'E') return Fail(kWrongType);
    const int64_t v = negative ? -magnitude : magnitude;
    if (overflow || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max()) {
      return Fail(kWrongType);
    }
    *value = static_cast<int32_t>(v);
    return true;
  }

  // Moves on only after four valid digits, so a failed read leaves `pos` in place.
  bool ReadHex4(uint32_t* unit) {
    if (end - pos < 4) return Fail(kSyntax);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = pos[i];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return Fail(kSyntax);
      }
    }
    pos += 4;
    *unit = v;
    return true;
  }

  // Reads the four hex digits after "\u" (already consumed) and writes the
  // code point, pairing a high surrogate with a directly following low one.
  bool ReadUnicodeEscape(std::string* out) {
    uint32_t unit = 0;
    if (!ReadHex4(&unit)) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (end - pos >= 6 && pos[0] == '\\' && pos[1] == 'u') {
        const char* resume = pos;
        pos += 2;
        uint32_t low = 0;
        if (ReadHex4(&low) && low >= 0xDC00 && low <= 0xDFFF) {
          // For D83D then DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          platform::AppendUtf8(*out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          return true;
        }
        // Not a low surrogate: the high one stands alone and decoding goes
        // on at that escape.
        error = kOk;
        pos = resume;
      }
      platform::AppendUtf8(*out, 0xFFFD);
      return true;
    }
    // A low surrogate with no high one before it becomes U+FFFD, since UTF-8 cannot carry it.
    platform::AppendUtf8(*out, unit >= 0xDC00 && unit <= 0xDFFF ? 0xFFFD : unit);
    return true;
  }

  // Appends the decoded text to `out`; with null it still checks the string but keeps nothing,
  // which is how ignored members are skipped.
  bool ReadString(std::string* out) {
    SkipWhitespace();
    if (Peek() != '"') return Fail(kSyntax);
    ++pos;
    while (true) {
      if (AtEnd()) return Fail(kSyntax);
      const unsigned char b = static_cast<unsigned char>(*pos);
      if (b == '"') {
        ++pos;
        return true;
      }
      if (b < 0x20) return Fail(kSyntax);
      if (b != '\\') {
        if (out != nullptr) out->push_back(static_cast<char>(b));
        ++pos;
        continue;
      }
      ++pos;
      if (AtEnd()) return Fail(kSyntax);
      const char e = *pos++;
      char plain = 0;
      switch (e) {
        case '"':
          plain = '"';
          break;
        case '\\':
          plain = '\\';
          break;
        case '/':
          plain = '/';
          break;
        case 'b':
          plain = '\b';
          break;
        case 'f':
          plain = '\f';
          break;
        case 'n':
          plain = '\n';
          break;
        case 'r':
          plain = '\r';
          break;
        case 't':
          plain = '\t';
          break;
        case 'u': {
          std::string scratch;
          if (!ReadUnicodeEscape(out != nullptr ? out : &scratch)) return false;
          // Goes to the next character; the code point is already written, so the push_back of
          // `plain` must not run.
          continue;
        }
        default:
          return Fail(kSyntax);
      }
      if (out != nullptr) out->push_back(plain);
    }
  }

  // Checks and steps over a value whose content is not kept. ReadMember() starts at level 1, so 32
  // nested arrays pass when the innermost is empty, while an element inside it would be level 33
  // and too deep.
  bool SkipValue(int level) {
    if (level > kMaxSkipLevel) return Fail(kTooDeep);
    SkipWhitespace();
    if (AtEnd()) return Fail(kSyntax);
    const char c = *pos;
    if (c == '"') return ReadString(nullptr);
    if (c == '-' || (c >= '0' && c <= '9')) {
      ++pos;
      // The number is passed over, not converted, so its size does not matter.
      while (!AtEnd() && ((*pos >= '0' && *pos <= '9') || *pos == '+' || *pos == '-' ||
                          *pos == '.' || *pos == 'e' || *pos == 'E')) {
        ++pos;
      }
      return true;
    }
    if (c == 't' || c == 'f') {
      bool ignored = false;
      return ReadBool(&ignored);
    }
    if (c == 'n') return ReadNull();
    if (c == '[') return SkipContainer(level, ']', false);
    if (c == '{') return SkipContainer(level, '}', true);
    return Fail(kSyntax);
  }

  bool SkipContainer(int level, char close, bool isObject) {
    ++pos;
    SkipWhitespace();
    if (Peek() == close) {
      ++pos;
      return true;
    }
    while (true) {
      if (isObject) {
        if (!ReadString(nullptr)) return false;
        SkipWhitespace();
        if (Peek() != ':') return Fail(kSyntax);
        ++pos;
      }
      if (!SkipValue(level + 1)) return false;
      SkipWhitespace();
      if (Peek() == ',') {
        // After a comma another element is required, so [1,] fails as syntax.
        ++pos;
        continue;
      }
      if (Peek() == close) {
        ++pos;
        return true;
      }
      return Fail(kSyntax);
    }
  }

  // A value of a listed text field: a string, or null for "unchanged".
  bool ReadTextField(std::string* field) {
    SkipWhitespace();
    const char c = Peek();
    if (c == '"') {
      std::string value;
      if (!ReadString(&value)) return false;
      *field = std::move(value);
      return true;
    }
    if (c == 'n') return ReadNull();
    // The start of a value of some other type is kWrongType; what starts no value at all is
    // kSyntax.
    if (c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == '[' || c == '{') {
      return Fail(kWrongType);
    }
    return Fail(kSyntax);
  }

  // Reads one key and its value. Null leaves the field as it was, and a repeated key overwrites
  // the earlier value, so the last one counts.
  bool ReadMember(HelperReply* r) {
    std::string key;
    if (!ReadString(&key)) return false;
    SkipWhitespace();
    if (Peek() != ':') return Fail(kSyntax);
    ++pos;
    SkipWhitespace();
    const bool isNull = Peek() == 'n';
    if (key == "ok") return isNull ? ReadNull() : ReadBool(&r->ok);
    if (key == "proto") return isNull ? ReadNull() : ReadInt(&r->proto);
    if (key == "status") return ReadTextField(&r->status);
    if (key == "data") return ReadTextField(&r->data);
    if (key == "error") return ReadTextField(&r->error);
    if (key == "code") return ReadTextField(&r->code);
    if (key == "helper") return ReadTextField(&r->helper);
    if (key == "lastExit" || key == "lastExitMsg") {
      std::string* field = key == "lastExit" ? &r->lastExit : &r->lastExitMsg;
      // These two are kept only as strings; another type is skipped below instead of failing the
      // reply as it would for `status`.
      if (Peek() == '"') return ReadTextField(field);
    }
    return SkipValue(1);
  }

  bool ReadObject(HelperReply* r) {
    SkipWhitespace();
    if (Peek() != '{') return Fail(kNotObject);
    ++pos;
    SkipWhitespace();
    if (Peek() == '}') {
      ++pos;
      return true;
    }
    while (true) {
      if (!ReadMember(r)) return false;
      SkipWhitespace();
      if (Peek() == ',') {
        ++pos;
        continue;
      }
      if (Peek() == '}') {
        ++pos;
        return true;
      }
      return Fail(kSyntax);
    }
  }
};

}  // namespace

bool IsHelperVerb(std::string_view verb) {
  for (std::string_view v : kHelperVerbs) {
    if (v == verb) return true;
  }
  return false;
}

// Returns 0 or the number of the failed check. When validation fails `line` is left alone; when
// the finished line is too long it is emptied. With a null `line` only validation runs, so code 15
// cannot come up.
int BuildHelperRequest(const HelperCommand& command, std::string* line, std::string* error) {
  int code = ValidateCommand(command);
  if (code == 0 && line != nullptr) {
    line->clear();
    line->reserve(2 * (command.config.size() + command.arg.size()) + 128);
    line->push_back('{');
    EscapeJsonString("cmd", line);
    line->push_back(':');
    EscapeJsonString(command.verb, line);
    if (command.verb == "start") {
      AppendKey("config", line);
      EscapeJsonString(command.config, line);
    }
    if (TakesArg(command.verb)) {
      AppendKey("arg", line);
      EscapeJsonString(command.arg, line);
    }
    AppendKey("proto", line);
    AppendDecimal(command.proto, line);
    // The one newline in the line: those inside texts were escaped.
    line->append("}\n");
    if (line->size() > kMaxRequestLineBytes) {
      line->clear();
      code = 15;
    }
  }
  if (error != nullptr) *error = kRequestChecks[code].text;
  return code;
}

int ParseHelperReply(std::string_view line, HelperReply* reply, std::string* error) {
  int code = kOk;
  // Decoded apart from the caller's reply, so a fault halfway leaves that one untouched.
  HelperReply decoded;
  if (line.size() > kMaxReplyLineBytes) {
    code = kTooLarge;
  } else {
    const std::string_view trimmed = [&] {
      size_t b = 0;
      size_t e = line.size();
      // Space and 0x09 to 0x0D, which takes off a trailing CR LF and also VT and FF, two bytes
      // JSON does not count as whitespace.
      auto blank = [](char c) { return c == ' ' || (c >= '\x09' && c <= '\x0D'); };
      while (b < e && blank(line[b])) ++b;
      while (e > b && blank(line[e - 1])) --e;
      return line.substr(b, e - b);
    }();
    if (trimmed.empty()) {
      code = kBlank;
    } else {
      ReplyCursor cursor{trimmed.data(), trimmed.data() + trimmed.size()};
      if (!cursor.ReadObject(&decoded)) {
        code = cursor.error;
      } else {
        cursor.SkipWhitespace();
        if (!cursor.AtEnd()) code = kTrailing;
      }
    }
  }
  if (code == kOk && reply != nullptr) *reply = std::move(decoded);
  if (error != nullptr) {
    if (code == kOk) {
      error->clear();
    } else {
      *error = ReplyErrorName(code);
    }
  }
  return code;
}

std::string_view ReplyErrorName(int code) {
  switch (code) {
    case kOk:
      return "没问题";
    case kBlank:
      return "小助手回了个空回复";
    case kTooLarge:
      return "小助手的回复超过 8 MiB";
    case kSyntax:
      return "小助手的回复不是合法 JSON";
    case kNotObject:
      return "小助手的回复不是一个 JSON 对象";
    case kWrongType:
      return "小助手的回复里有字段类型不对";
    case kTooDeep:
      return "小助手的回复嵌套太深";
    case kTrailing:
      return "小助手的回复后面还跟着多余内容";
    default:
      return "未知的解码错误";
  }
}

// Starts from the struct's defaults and sets only what the given code needs. A code not listed
// here asks for the helper's own text, so a new one still has something to show.
HelperErrorInfo ClassifyHelperError(std::string_view code) {
  constexpr std::string_view kAppBugText = "App 发出的指令不合规(这是 App 自己的 bug),已记进日志";
  HelperErrorInfo i;
  if (code == "bad_request" || code == "too_large") {
    i.appBug = true;
    i.userText = kAppBugText;
  } else if (code == "unknown_cmd") {
    i.versionMismatch = true;
    i.userText = "小助手不认识这条指令,多半版本不匹配,正在检查升级";
  } else if (code == "proto_mismatch") {
    i.versionMismatch = true;
    i.userText = "小助手与 App 的版本对不上,正在检查该升级哪一边";
  } else if (code == "busy") {
    i.retryLater = true;
    i.userText = "小助手正在忙(上一件动网络的事还在收尾),请稍后再试";
  } else if (code == "shutting_down") {
    i.retryLater = true;
    i.userText = "小助手正在退出,请稍后再试";
  } else if (code == "canceled" || code == "not_running") {
    i.silent = true;
  } else if (code == "unauthorized") {
    i.userText = "请用当前登录这台电脑桌面的这个用户来运行本程序";
  } else if (code == "foreign_owner") {
    i.userText = "隧道正被这台电脑上的另一个登录用户使用";
  } else if (code == "core_refused") {
    i.useHelperText = true;
  } else if (code == "internal") {
    i.useHelperText = true;
    i.userText = "小助手内部出错了,请把日志回传给我们";
  } else if (code == "core_killed") {
    i.retryLater = true;
    i.userText = "内核被别的程序结束了(多半是另一款加速器在安装或卸载),请再连一次";
  } else if (code == "tun_create_stuck") {
    i.retryLater = true;
    i.userText = "建虚拟网卡卡住了(网卡驱动正忙),请稍后再试;反复出现请重启电脑";
  } else if (code == "core_crashed") {
    i.useHelperText = true;
    i.userText = "内核意外退出了,请把日志回传给我们";
  } else if (code == "tun_address_conflict") {
    i.userText = "虚拟网卡的地址被别的 VPN 占着,请先断开其它 VPN 再连";
  } else {
    i.useHelperText = true;
  }
  return i;
}

// Appends `text` as a quoted JSON string without clearing `out`. UTF-8 bytes pass through
// unchanged, so validity is for the caller to check first.
void EscapeJsonString(std::string_view text, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    switch (b) {
      case '\b':
        out->append("\\b");
        break;
      case '\t':
        out->append("\\t");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\f':
        out->append("\\f");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      default:
        if (b < 0x20) {
          out->append("\\u00");
          out->push_back(kHex[b >> 4]);
          out->push_back(kHex[b & 0x0F]);
        } else {
          out->push_back(c);
        }
    }
  }
  out->push_back('"');
}

void AppendDecimal(int32_t value, std::string* out) { out->append(std::to_string(value)); }

}  // namespace tarnwick::runner
